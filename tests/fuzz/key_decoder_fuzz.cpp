// The key decoder on raw terminal bytes.  The first byte of the input
// chooses how the rest arrives: in pieces of 1 to 16 bytes, with or without
// the escape wait running out between them.  Checked:
//  - every call makes progress or says why not, and a full or timed-out
//    decoder always resolves (no byte sequence stalls it);
//  - the bytes waiting never exceed the capacity;
//  - bytes below 0x80 without Esc decode one by one: Backspace for DEL and
//    BS, Enter for CR and LF, nothing for NUL, ascii_key_code's key else.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "platform/ascii_keys.h"
#include "platform/key_decoder.h"

// Bytes below 0x80 other than Esc stand alone: each gives its key, or none.
static bool plain_byte(uint8_t b) { return b != 0x1B && b < 0x80; }

static void plain_key(uint8_t b, std::vector<uint16_t>* keys) {
  switch (b) {
    case 0x7F: case 0x08: keys->push_back(ascii_key_code(0x08)); return;  // Backspace
    case 0x0D: case 0x0A: keys->push_back(ascii_key_code(0x0D)); return;  // Enter
    case 0x00: return;                                                    // Ctrl-Space: no key
    default: keys->push_back(ascii_key_code(b)); return;
  }
}

// Decode everything waiting; give the keys.  With `timed_out` an incomplete
// start must resolve too.
static void drain(key_decoder* decoder, bool timed_out, std::vector<uint16_t>* keys) {
  for (int guard = 0;; ++guard) {
    fuzz_require(guard <= 4 * key_decoder_capacity + 4, "the decoder stalls");
    const int before = decoder->count;
    uint16_t key = 0;
    const key_decode_status status = key_decoder_next(decoder, timed_out, &key);
    fuzz_require(decoder->count >= 0 && decoder->count <= key_decoder_capacity, "bytes waiting out of range");
    if (status == key_decode_empty) {
      fuzz_require(before == 0, "empty reported with bytes waiting");
      return;
    }
    if (status == key_decode_incomplete) {
      fuzz_require(!timed_out && before < key_decoder_capacity, "incomplete after the wait ran out or when full");
      fuzz_require(decoder->count == before, "incomplete but bytes consumed");
      return;
    }
    fuzz_require(decoder->count < before, "a key or a swallowed sequence consumed no byte");
    if (status == key_decode_key) keys->push_back(key);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const uint8_t* bytes = data + 1;
  const size_t n = size - 1;

  key_decoder decoder;
  key_decoder_reset(&decoder);
  std::vector<uint16_t> keys;
  size_t at = 0;
  size_t piece = 1 + (mode & 0x0F);
  while (at < n) {
    const size_t want = n - at < piece ? n - at : piece;
    const int taken = key_decoder_add(&decoder, bytes + at, static_cast<int>(want));
    fuzz_require(taken >= 0 && static_cast<size_t>(taken) <= want, "add took more than offered");
    fuzz_require(decoder.count <= key_decoder_capacity, "bytes waiting above the capacity");
    if (taken == 0) fuzz_require(decoder.count == key_decoder_capacity, "nothing taken by a decoder with room");
    at += static_cast<size_t>(taken);
    drain(&decoder, (mode & 0x10) != 0 && (at & 1) != 0, &keys);
    piece = 1 + ((piece * 7 + mode) & 0x0F);
  }
  drain(&decoder, true, &keys);
  fuzz_require(decoder.count == 0, "bytes left after the wait ran out");

  bool plain = true;
  for (size_t i = 0; i < n; ++i) plain = plain && plain_byte(bytes[i]);
  if (plain) {
    std::vector<uint16_t> expected;
    for (size_t i = 0; i < n; ++i) plain_key(bytes[i], &expected);
    fuzz_require(keys == expected, "plain bytes decoded to other keys");
  }
  return 0;
}
