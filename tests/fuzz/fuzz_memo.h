// Shared start of the targets that work on memo files (memo_reader,
// text_import).
#pragma once

// Once per process: the private scratch folder entered (fuzz_scratch_enter),
// the list store set up as the program sets it up, and the memo layer's
// reports shown as the program shows them, in error boxes on the headless
// console (a target answers them with fuzz_console_start).
void fuzz_memo_start();
