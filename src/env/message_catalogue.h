// The numbered message catalogue: every text the program shows, in English
// (code page 437) and Chinese (Big5), chosen at each fetch by whether the
// resident Chinese system's Chinese mode is on.
#pragma once

#include <cstddef>

inline constexpr int message_count = 74;   // numbers 0 to 73; 73 is empty
inline constexpr int message_buffer_size = 100;

// A fetched text: the caller's own copy, NUL-terminated.
struct message_text {
  char text[message_buffer_size];
};

message_text fetch_message(int number);

// The raw tables (NUL-separated texts back to back) and their sizes.
extern const unsigned char message_table_english[];
extern const size_t message_table_english_size;
extern const unsigned char message_table_chinese[];
extern const size_t message_table_chinese_size;

// Copy text `number` of `table` (with its NUL) into `out` (100 bytes).
void message_catalogue_copy(const unsigned char* table, int number, char* out);
