// Conversion of Chinese message texts from Big5 into the character code the
// resident Chinese display system shows (display_env.code_type).
//
// Codes 2, 3 and 5 are reached by table look-up through the common code, a
// 16-bit character number; code 4 is the common code itself; codes 6 and 8
// are produced by the resident system; 1 and 7 are Big5 and stay as stored.
// FFFFh stands for "no character" at every step and is written as FF FF.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint16_t no_character = 0xFFFF;

// Size of the destination of convert_for_display, and the largest text
// (with its NUL) it takes: a resident system that converts the whole text
// need not keep its length, so it is given this much room and no more.
inline constexpr size_t conversion_buffer_size = 100;

// One record of a range table: values start .. start + count - 1 map onto
// target .. target + count - 1.  Records are sorted by start and do not
// overlap; a record of three FFFFh closes the table.
struct code_range {
  uint16_t start;
  uint16_t count;
  uint16_t target;
};

inline constexpr size_t code_conversion_table1_records = 7;    // 6 and the sentinel
inline constexpr size_t code_conversion_table2_records = 115;  // 114 and the sentinel
inline constexpr size_t code_conversion_table3_records = 99;   // 98 and the sentinel

// Big5 index -> common code.
extern const code_range code_conversion_table1[code_conversion_table1_records];
// Common code -> position in the type 2 code (188 trail values per lead).
extern const code_range code_conversion_table2[code_conversion_table2_records];
// Common code -> position in the 94 x 188 grid of CNS 11643 planes 2 and 1.
extern const code_range code_conversion_table3[code_conversion_table3_records];

// Look `value` up in `table`: target + (value - start) of the record with
// the largest start not above value, or FFFFh when value lies outside it.
uint16_t code_conversion_lookup(const code_range* table, uint16_t value);

uint16_t big5_to_common(uint8_t lead, uint8_t trail);
uint16_t common_to_type2(uint16_t common);
uint16_t common_to_type3(uint16_t common);
uint16_t common_to_type5(uint16_t common);

// Convert the NUL-terminated Big5 text `source` into `destination`
// (conversion_buffer_size bytes; it may be `source` itself) for the
// detected system.  Single bytes (ASCII)
// are copied; each double-byte character is replaced by its two bytes in
// the displayed code, so the length in bytes is kept.
void convert_for_display(const char* source, char* destination);
