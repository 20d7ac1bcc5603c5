#include "app/main_menu.h"

int main() { return qj7_main(); }
