#include "app/main_menu.h"

int qj7_main() { return 0; }
void choose_screen_attributes() {}
void draw_main_screen() {}
void run_main_menu() {}
void shut_down() {}
