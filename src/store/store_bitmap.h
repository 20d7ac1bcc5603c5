// Usage bitmaps of the backends (block pages and swap file pages).
//
// Bit p is bit (7 - p mod 8) of byte p / 8: page 0 is the most significant
// bit of byte 0 (masks 0x80, 0x40, ..., 0x01 for pages 0..7).
#pragma once

#include <cstdint>

bool store_bitmap_test(const uint8_t* bitmap, int32_t bit);
void store_bitmap_set(uint8_t* bitmap, int32_t bit);
void store_bitmap_clear(uint8_t* bitmap, int32_t bit);

// The first clear bit: bytes in order, skipping bytes equal to 0xFF, and in a
// byte the bits from the most significant.  -1 when the first clear bit is at
// or above `limit` (or there is none in `bytes` bytes).
int32_t store_bitmap_first_clear(const uint8_t* bitmap, int32_t bytes, int32_t limit);

// The same search started at byte `from`, for a caller that knows every byte
// below it to be 0xFF (a search hint): the same answer, without the walk
// over the full bytes.
int32_t store_bitmap_first_clear_from(const uint8_t* bitmap, int32_t from, int32_t bytes, int32_t limit);

// True when no bit of the `bytes` bytes is set.
bool store_bitmap_empty(const uint8_t* bitmap, int32_t bytes);

// Number of set bits.
int32_t store_bitmap_population(const uint8_t* bitmap, int32_t bytes);
