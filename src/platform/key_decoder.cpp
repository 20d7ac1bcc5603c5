#include "platform/key_decoder.h"

#include <cassert>
#include <cstring>

#include "platform/ascii_keys.h"
#include "platform/cp437.h"

// One decoding step over the waiting bytes.
struct key_decoder_step {
  key_decode_status status;
  uint16_t key;
  int used;       // bytes consumed (0 when incomplete)
  bool overlong;  // a control sequence was cut short: skip to its final byte
  uint32_t character = 0;  // the Unicode character of a whole UTF-8 sequence
};

static constexpr uint8_t esc = 0x1B;

// PC key codes (the values of the key_ constants of the console operations,
// which sit above this layer).
static constexpr uint16_t code_esc = 0x011B;
static constexpr uint16_t code_backspace = 0x0E08;
static constexpr uint16_t code_tab = 0x0F09;
static constexpr uint16_t code_shift_tab = 0x0F00;
static constexpr uint16_t code_enter = 0x1C0D;
static constexpr uint16_t code_f1 = 0x3B00;
static constexpr uint16_t code_f2 = 0x3C00;
static constexpr uint16_t code_home = 0x4700;
static constexpr uint16_t code_up = 0x4800;
static constexpr uint16_t code_pgup = 0x4900;
static constexpr uint16_t code_left = 0x4B00;
static constexpr uint16_t code_right = 0x4D00;
static constexpr uint16_t code_end = 0x4F00;
static constexpr uint16_t code_down = 0x5000;
static constexpr uint16_t code_pgdn = 0x5100;
static constexpr uint16_t code_ins = 0x5200;
static constexpr uint16_t code_del = 0x5300;
// Keypad Enter (ESC O M in the keypad's application mode) is Enter: every
// place that takes Enter takes it, as on terminals without that mode, where
// the key sends a plain CR.
static constexpr uint16_t code_keypad_enter = 0x1C0D;

static key_decoder_step step_key(uint16_t key, int used) { return {key_decode_key, key, used, false}; }
static key_decoder_step step_swallowed(int used) { return {key_decode_swallowed, 0, used, false}; }
static key_decoder_step step_unmapped(int used) { return {key_decode_unmapped, 0, used, false}; }
static key_decoder_step step_incomplete() { return {key_decode_incomplete, 0, 0, false}; }

static bool is_parameter_byte(uint8_t c) { return c >= 0x30 && c <= 0x3F; }
static bool is_intermediate_byte(uint8_t c) { return c >= 0x20 && c <= 0x2F; }
static bool is_final_byte(uint8_t c) { return c >= 0x40 && c <= 0x7E; }

// Arrow keys by final byte; rxvt sends lower case with Shift (CSI) or Ctrl
// (SS3) held.
static uint16_t arrow_key(uint8_t final) {
  switch (final) {
    case 'A': case 'a': return code_up;
    case 'B': case 'b': return code_down;
    case 'C': case 'c': return code_right;
    case 'D': case 'd': return code_left;
    default: return 0;
  }
}

// Keys of the form CSI n ~ (and rxvt's CSI n ^ / n $ / n @ with Ctrl,
// Shift, both): VT220 editing keypad and function keys.
static uint16_t tilde_key(int number) {
  switch (number) {
    case 1: case 7: return code_home;  // 1 VT220/Linux/screen, 7 rxvt
    case 2: return code_ins;
    case 3: return code_del;
    case 4: case 8: return code_end;   // 4 VT220/Linux/screen, 8 rxvt
    case 5: return code_pgup;
    case 6: return code_pgdn;
    case 11: return code_f1;           // rxvt, PuTTY, old xterm
    case 12: return code_f2;
    default: return 0;
  }
}

// Application-mode numeric keypad (ESC O p ... ESC O y and friends), given
// the codes a PC keyboard gives for the keypad with Num Lock on.
static uint16_t keypad_key(uint8_t final) {
  switch (final) {
    case 'p': return 0x5230;  // 0
    case 'q': return 0x4F31;  // 1
    case 'r': return 0x5032;  // 2
    case 's': return 0x5133;  // 3
    case 't': return 0x4B34;  // 4
    case 'u': return 0x4C35;  // 5
    case 'v': return 0x4D36;  // 6
    case 'w': return 0x4737;  // 7
    case 'x': return 0x4838;  // 8
    case 'y': return 0x4939;  // 9
    case 'n': return 0x532E;  // .
    case 'j': return 0x372A;  // *
    case 'm': return 0x4A2D;  // -
    case 'k': return 0x4E2B;  // +
    case 'o': return 0xE02F;  // /
    case 'l': return ascii_key_code(',');
    case 'X': return ascii_key_code('=');
    case 'I': return code_tab;
    case 'M': return code_keypad_enter;
    default: return 0;
  }
}

// The first number of a parameter string ("1;5" gives 1, "" gives 0).
static int first_parameter(const uint8_t* bytes, int count) {
  int value = 0;
  for (int i = 0; i < count && bytes[i] >= '0' && bytes[i] <= '9'; ++i) {
    if (value < 1000) value = value * 10 + (bytes[i] - '0');
  }
  return value;
}

static key_decoder_step decode_unit(const uint8_t* b, int n, bool timed_out);

// Scans the parameter and intermediate bytes of a sequence whose
// parameters start at b[start]; gives the index of its final byte, or -1
// when the bytes end first.  rxvt ends Shift-modified editing keys with
// '$', which counts as final here.
static int find_final(const uint8_t* b, int n, int start) {
  int i = start;
  while (i < n && is_parameter_byte(b[i])) ++i;
  if (i < n && b[i] == '$' && i > start) return i;
  while (i < n && is_intermediate_byte(b[i])) ++i;
  return i < n ? i : -1;
}

// The end of the bytes came before a final byte: wait, or give up.
static key_decoder_step unfinished_sequence(int n, bool timed_out) {
  if (n >= key_decoder_longest_sequence) return {key_decode_swallowed, 0, n, true};
  if (timed_out) return step_swallowed(n);
  return step_incomplete();
}

// ESC [ ...
static key_decoder_step decode_csi(const uint8_t* b, int n, bool timed_out) {
  assert(n >= 2 && b[0] == esc && b[1] == '[');
  if (n == 2) return timed_out ? step_swallowed(2) : step_incomplete();
  if (b[2] == '[') {
    // Linux console function keys: ESC [ [ A (F1) ... ESC [ [ E (F5).
    if (n == 3) return timed_out ? step_swallowed(3) : step_incomplete();
    if (!is_final_byte(b[3])) return step_swallowed(3);
    if (b[3] == 'A') return step_key(code_f1, 4);
    if (b[3] == 'B') return step_key(code_f2, 4);
    return step_swallowed(4);
  }
  int final_at = find_final(b, n, 2);
  if (final_at < 0) return unfinished_sequence(n, timed_out);
  uint8_t final = b[final_at];
  int used = final_at + 1;
  if (!is_final_byte(final) && final != '$') {
    // A control byte inside the sequence: drop what came before it and
    // decode the byte itself afresh.
    return step_swallowed(final_at);
  }
  const uint8_t* parameters = b + 2;
  int parameter_count = final_at - 2;
  // Private parameters (CSI < ..., CSI ? ...) are reports, not keys.
  if (parameter_count > 0 && parameters[0] >= 0x3C) return step_swallowed(used);
  uint16_t key = 0;
  switch (final) {
    case '~': case '^': case '$': case '@':
      key = tilde_key(first_parameter(parameters, parameter_count));
      break;
    case 'H': key = code_home; break;
    case 'F': key = code_end; break;
    case 'Z': key = code_shift_tab; break;
    case 'P': key = code_f1; break;   // xterm F1 with modifiers: CSI 1;2P
    case 'Q': key = code_f2; break;
    default: key = arrow_key(final); break;
  }
  return key != 0 ? step_key(key, used) : step_swallowed(used);
}

// ESC O ...
static key_decoder_step decode_ss3(const uint8_t* b, int n, bool timed_out) {
  assert(n >= 2 && b[0] == esc && b[1] == 'O');
  if (n == 2) return timed_out ? step_swallowed(2) : step_incomplete();
  int i = 2;
  // Some terminals put a modifier between O and the final: ESC O 5 A.
  while (i < n && is_parameter_byte(b[i])) ++i;
  if (i == n) return unfinished_sequence(n, timed_out);
  uint8_t final = b[i];
  if (!is_final_byte(final)) return step_swallowed(i);
  uint16_t key = 0;
  switch (final) {
    case 'H': key = code_home; break;
    case 'F': key = code_end; break;
    case 'P': key = code_f1; break;
    case 'Q': key = code_f2; break;
    default:
      key = arrow_key(final);
      if (key == 0) key = keypad_key(final);
      break;
  }
  return key != 0 ? step_key(key, i + 1) : step_swallowed(i + 1);
}

static key_decoder_step decode_escape(const uint8_t* b, int n, bool timed_out) {
  assert(n >= 1 && b[0] == esc);
  if (n == 1) return timed_out ? step_key(code_esc, 1) : step_incomplete();
  if (b[1] == '[') return decode_csi(b, n, timed_out);
  if (b[1] == 'O') return decode_ss3(b, n, timed_out);
  if (b[1] == esc) {
    // ESC ESC [ ... is a key sequence with Meta held; ESC ESC followed by
    // anything else is Esc pressed and then the rest.
    if (n == 2) return timed_out ? step_key(code_esc, 1) : step_incomplete();
    if (b[2] == '[' || b[2] == 'O') {
      key_decoder_step inner = decode_unit(b + 1, n - 1, timed_out);
      if (inner.status == key_decode_incomplete) return inner;
      inner.used += 1;
      return inner;
    }
    return step_key(code_esc, 1);
  }
  // Alt (Meta) with a key: decode the key and drop it, so that Alt-x is
  // neither Esc nor x.
  key_decoder_step inner = decode_unit(b + 1, n - 1, timed_out);
  if (inner.status == key_decode_incomplete) return inner;
  inner.status = key_decode_swallowed;
  inner.key = 0;
  inner.used += 1;
  return inner;
}

// A UTF-8 character starting at b[0] (0x80 or above).
static key_decoder_step decode_utf8(const uint8_t* b, int n, bool timed_out) {
  uint8_t lead = b[0];
  int length;
  uint32_t code_point;
  // Allowed range of the second byte, which rules out overlong forms,
  // surrogates and code points past U+10FFFF.
  uint8_t second_low = 0x80;
  uint8_t second_high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code_point = lead & 0x0F;
    if (lead == 0xE0) second_low = 0xA0;
    if (lead == 0xED) second_high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code_point = lead & 0x07;
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;
  } else {
    return step_unmapped(1);  // a stray continuation byte or an invalid lead
  }
  for (int i = 1; i < length; ++i) {
    if (i >= n) return timed_out ? step_unmapped(n) : step_incomplete();
    uint8_t low = i == 1 ? second_low : 0x80;
    uint8_t high = i == 1 ? second_high : 0xBF;
    // A byte that does not continue the character is decoded afresh.
    if (b[i] < low || b[i] > high) return step_unmapped(i);
    code_point = (code_point << 6) | (b[i] & 0x3F);
  }
  int byte = cp437_byte_of(code_point);
  key_decoder_step step = byte < 0 ? step_unmapped(length) : step_key(static_cast<uint16_t>(byte), length);
  step.character = code_point;
  return step;
}

static key_decoder_step decode_unit(const uint8_t* b, int n, bool timed_out) {
  assert(n >= 1);
  uint8_t c = b[0];
  if (c == esc) return decode_escape(b, n, timed_out);
  if (c >= 0x80) return decode_utf8(b, n, timed_out);
  switch (c) {
    case 0x7F: case 0x08: return step_key(code_backspace, 1);
    case 0x0D: case 0x0A: return step_key(code_enter, 1);
    case 0x09: return step_key(code_tab, 1);
    case 0x00: return step_swallowed(1);  // Ctrl-Space: no PC key code
    default: return step_key(ascii_key_code(c), 1);
  }
}

void key_decoder_reset(key_decoder* decoder) {
  assert(decoder != nullptr);
  std::memset(decoder, 0, sizeof *decoder);
}

int key_decoder_add(key_decoder* decoder, const uint8_t* bytes, int count) {
  assert(decoder != nullptr && count >= 0 && (bytes != nullptr || count == 0));
  int room = key_decoder_capacity - decoder->count;
  int taken = count < room ? count : room;
  std::memcpy(decoder->bytes + decoder->count, bytes, static_cast<size_t>(taken));
  decoder->count += taken;
  return taken;
}

static void key_decoder_consume(key_decoder* decoder, int used) {
  assert(used >= 0 && used <= decoder->count);
  std::memmove(decoder->bytes, decoder->bytes + used, static_cast<size_t>(decoder->count - used));
  decoder->count -= used;
}

key_decode_status key_decoder_next(key_decoder* decoder, bool timed_out, uint16_t* key) {
  assert(decoder != nullptr && key != nullptr);
  *key = 0;
  decoder->character = 0;
  decoder->ctrl_space = false;
  if (decoder->skipping) {
    // The tail of an over-long sequence: its parameter bytes, then its
    // final byte.  Any other byte ends it without being dropped.
    int used = 0;
    while (used < decoder->count && decoder->skipping) {
      uint8_t c = decoder->bytes[used];
      if (is_parameter_byte(c) || is_intermediate_byte(c)) {
        ++used;
      } else {
        if (is_final_byte(c)) ++used;
        decoder->skipping = false;
      }
    }
    key_decoder_consume(decoder, used);
    if (used > 0) return key_decode_swallowed;
  }
  if (decoder->count == 0) return key_decode_empty;
  if (decoder->high_bytes_raw && decoder->bytes[0] >= 0x80) {
    // A byte of a double-byte character from a terminal that writes them
    // as they are: the byte alone.
    *key = ascii_key_code(decoder->bytes[0]);
    key_decoder_consume(decoder, 1);
    return key_decode_key;
  }
  bool resolve = timed_out || decoder->count == key_decoder_capacity;
  key_decoder_step step = decode_unit(decoder->bytes, decoder->count, resolve);
  if (step.status == key_decode_incomplete) return key_decode_incomplete;
  assert(step.used >= 1);
  decoder->ctrl_space = step.status == key_decode_swallowed && step.used == 1 && decoder->bytes[0] == 0x00;
  key_decoder_consume(decoder, step.used);
  if (step.overlong) decoder->skipping = true;
  decoder->character = step.character;
  *key = step.key;
  return step.status;
}
