// " Display MemoFile Information ": the facts of the open memo file, the
// current directory and the free disk space in one window, then the records
// one at a time with their share of the file.  Nothing is changed.
#pragma once

// The menu entry.  Runs only while a memo file is open.  The window stays
// on the screen when it returns; the menu restores its own screen.
void show_memo_information();
