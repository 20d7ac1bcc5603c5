// The program's spine: start-up, the main menu loop and shutdown.
#pragma once

// The whole program; gives the exit status.
int qj7_main();

void choose_screen_attributes();
void draw_main_screen();
void run_main_menu();
void shut_down();
