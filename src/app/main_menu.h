// The program's spine: start-up, the main menu loop and shutdown.
#pragma once

// Start-up, the menu and shutdown on the console as it is (headless in
// tests); gives the exit status (255 when the list store cannot be set up).
int qj7_run();

// Everything after the list store's set-up, down to shutdown, on the
// console as it is; gives the exit status.
int qj7_session();

// qj7_session with the memo file `path` (null: none) opened before the
// menu's first key, exactly as if it had been typed into the
// " Open MemoFile " dialog.
int qj7_session_open(const char* path);

void choose_screen_attributes();
void draw_main_screen();
void run_main_menu();
void shut_down();
