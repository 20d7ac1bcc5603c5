// The program's spine: start-up, the main menu loop and shutdown.
#pragma once

// The whole program in the user's terminal; gives the exit status.
int qj7_main();

// Start-up, the menu and shutdown on the console as it is (headless in
// tests); gives the exit status (255 when the list store cannot be set up).
int qj7_run();

void choose_screen_attributes();
void draw_main_screen();
void run_main_menu();
void shut_down();
