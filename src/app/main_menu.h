// The program's spine: start-up, the main menu loop and shutdown.
#pragma once

// Start-up, the menu and shutdown on the console as it is (headless in
// tests); gives the exit status (255 when the list store cannot be set up).
int qj7_run();

// Everything after the list store's set-up, down to shutdown, on the
// console as it is; gives the exit status.
int qj7_session();

void choose_screen_attributes();
void draw_main_screen();
void run_main_menu();
void shut_down();
