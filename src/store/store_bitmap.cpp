/*
 * The single-bit calls share one mask helper and the other calls walk whole bytes, both counting
 * from the top bit, so a position found clear can go straight to set. The caller owns the bytes
 * and keeps `bit` inside them, as the single-bit calls take no length.
 */
#include "store/store_bitmap.h"

#include <cassert>

// Bit 10 gives 0x80 >> 2 = 0x20, used on byte 1.
static uint8_t bit_mask(int32_t bit) { return static_cast<uint8_t>(0x80u >> (bit % 8)); }

bool store_bitmap_test(const uint8_t* bitmap, int32_t bit) {
  assert(bitmap != nullptr && bit >= 0);
  return (bitmap[bit / 8] & bit_mask(bit)) != 0;
}

void store_bitmap_set(uint8_t* bitmap, int32_t bit) {
  assert(bitmap != nullptr && bit >= 0);
  bitmap[bit / 8] = static_cast<uint8_t>(bitmap[bit / 8] | bit_mask(bit));
}

void store_bitmap_clear(uint8_t* bitmap, int32_t bit) {
  assert(bitmap != nullptr && bit >= 0);
  bitmap[bit / 8] = static_cast<uint8_t>(bitmap[bit / 8] & ~bit_mask(bit));
}

int32_t store_bitmap_first_clear(const uint8_t* bitmap, int32_t bytes, int32_t limit) {
  return store_bitmap_first_clear_from(bitmap, 0, bytes, limit);
}

int32_t store_bitmap_first_clear_from(const uint8_t* bitmap, int32_t from, int32_t bytes, int32_t limit) {
  assert(bitmap != nullptr && bytes >= 0 && from >= 0);
  for (int32_t byte = from; byte < bytes; ++byte) {
    if (bitmap[byte] == 0xFF) continue;
    for (int32_t bit = 0; bit < 8; ++bit) {
      if ((bitmap[byte] & (0x80u >> bit)) != 0) continue;
      int32_t p = byte * 8 + bit;
      // Later clear bits are higher still, so the first one settles the answer: byte 1 = 0xF0
      // gives 12, which limit 12 turns into -1.
      return p < limit ? p : -1;
    }
  }
  return -1;
}

bool store_bitmap_empty(const uint8_t* bitmap, int32_t bytes) {
  assert(bitmap != nullptr && bytes >= 0);
  for (int32_t byte = 0; byte < bytes; ++byte) {
    if (bitmap[byte] != 0) return false;
  }
  return true;
}

int32_t store_bitmap_population(const uint8_t* bitmap, int32_t bytes) {
  assert(bitmap != nullptr && bytes >= 0);
  int32_t set = 0;
  for (int32_t byte = 0; byte < bytes; ++byte) {
    // Each step drops the lowest set bit: 0xA0, 0x80, 0 counts two.
    for (uint8_t b = bitmap[byte]; b != 0; b = static_cast<uint8_t>(b & (b - 1))) ++set;
  }
  return set;
}
