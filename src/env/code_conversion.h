// Conversion of Chinese message texts from Big5 into the character code the
// resident Chinese display system shows (display_env.code_type).
#pragma once

// Rewrite the NUL-terminated Big5 text in place, character by character;
// single bytes (ASCII) stay as they are and the length in bytes is kept.
void convert_for_display(char* text);
