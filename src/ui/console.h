// Console operations and the screen state.
//
// Small, unchecked cell operations over the text buffer of the console
// device: callers keep their coordinates on the screen.  Writes that would
// run past the last cell of the buffer are dropped rather than written
// outside it.
#pragma once

#include <cstdint>

#include "platform/key_codes.h"

// Text buffer segments; screen_buffer names the one in use, which also
// selects the edit-cursor shapes.
inline constexpr uint16_t colour_text_buffer = 0xB800;
inline constexpr uint16_t mono_text_buffer = 0xB000;

struct screen_state {
  int16_t screen_rows = 25;
  int16_t screen_columns = 80;
  uint16_t screen_buffer = colour_text_buffer;
  uint16_t attr_screen = 0x1F;
  uint16_t attr_bar = 0x3E;
  uint16_t attr_dialog = 0x70;
  uint16_t attr_message = 0x4E;
  int16_t main_screen_save = -1;  // saved-screen handle of the blank background, or -1
  int16_t menu_left = 18;
  int16_t picker_sort_key = 17;
  int16_t bar_row = 0;            // the highlight bar; bar_width 0 means none
  int16_t bar_col = 0;
  int16_t bar_width = 0;
};

extern screen_state screen;

// Screen state as at program start: 25 x 80, colour buffer and attributes,
// no saved screen, no bar.
void screen_state_reset();

uint16_t read_key();
void beep();
// Show what has been drawn now, without waiting for the next key read:
// for progress lines drawn while work goes on.
void show_screen_now();
void clear_screen();
void paint_attributes(int row, int column, int count, uint8_t attribute);
void put_text(int row, int column, const char* text);
// put_text of catalogue message `message`, fetched in the language in force.
void put_message(int row, int column, int message);
void get_cursor(uint16_t* position, uint16_t* shape);
void restore_cursor(uint16_t position, uint16_t shape);
void hide_cursor();
void set_cursor(int row, int column);
void set_edit_cursor(int insert);
int get_video_mode();
// Printer 1: when its status shows paper out or an I/O error, -1 and
// nothing sent; else the text and CR LF, and 0 once sent (-1 when the
// printer did not take it in time).  Lines go out within a print run:
int print_line(const char* text);
// Begin a run (the device is opened; the spooler starts an empty job whose
// text is read as Big5 while Chinese is active, else as code page 437).
void print_run_begin();
// The run's lines are all sent: the spooler is handed the job.  0, or -1
// when it refused it (the job is kept: calling again submits the same job).
int print_run_finish();
// End the run: a job not handed over is given up, the device closed.
void print_run_end();
