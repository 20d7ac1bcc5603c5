#include "platform/key_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

// Input of a case: chunks of bytes, where the chunk "<wait>" stands for
// the escape wait running out with no byte coming.
static const char* const wait_mark = "<wait>";

struct decoder_case {
  const char* name;
  std::vector<std::string> input;
  // Key codes in hex, "bell" for a character with no code page 437 byte.
  std::vector<std::string> events;
  bool pending = false;  // bytes are still held as an incomplete sequence
};

static std::string event_name(key_decode_status status, uint16_t key) {
  if (status == key_decode_unmapped) return "bell";
  char text[8];
  std::snprintf(text, sizeof text, "%04X", key);
  return text;
}

static void drain(key_decoder* decoder, bool timed_out, std::vector<std::string>* events) {
  for (;;) {
    uint16_t key = 0;
    key_decode_status status = key_decoder_next(decoder, timed_out, &key);
    if (status == key_decode_empty || status == key_decode_incomplete) return;
    if (status == key_decode_key || status == key_decode_unmapped) events->push_back(event_name(status, key));
  }
}

// Feeds the bytes `step` at a time (0: each chunk whole), decoding after
// every addition as the terminal does.
static std::vector<std::string> decode(const decoder_case& c, size_t step, bool* pending) {
  key_decoder decoder;
  key_decoder_reset(&decoder);
  std::vector<std::string> events;
  for (const std::string& chunk : c.input) {
    if (chunk == wait_mark) {
      drain(&decoder, true, &events);
      continue;
    }
    size_t size = step == 0 ? chunk.size() : step;
    for (size_t at = 0; at < chunk.size(); at += size) {
      std::string piece = chunk.substr(at, size);
      size_t offset = 0;
      while (offset < piece.size()) {
        offset += static_cast<size_t>(key_decoder_add(
            &decoder, reinterpret_cast<const uint8_t*>(piece.data()) + offset, static_cast<int>(piece.size() - offset)));
        drain(&decoder, false, &events);
      }
    }
  }
  *pending = decoder.count > 0;
  return events;
}

static std::string overlong_csi(int digits, char final) { return "\x1b[" + std::string(static_cast<size_t>(digits), '1') + final; }

static const std::vector<decoder_case>& decoder_cases() {
  static const std::vector<decoder_case> cases = {
      // Cursor keys: normal (CSI) and application (SS3) mode, rxvt with
      // Shift (CSI a-d) and Ctrl (SS3 a-d).
      {"csi arrows", {"\x1b[A\x1b[B\x1b[C\x1b[D"}, {"4800", "5000", "4D00", "4B00"}},
      {"ss3 arrows", {"\x1bOA\x1bOB\x1bOC\x1bOD"}, {"4800", "5000", "4D00", "4B00"}},
      {"rxvt shifted and ctrl arrows", {"\x1b[a\x1b[d\x1bOb\x1bOc"}, {"4800", "4B00", "5000", "4D00"}},
      // Home and End of xterm (CSI H/F, SS3 H/F), VT220/Linux/screen
      // (1~ 4~) and rxvt (7~ 8~).
      {"home end xterm", {"\x1b[H\x1b[F\x1bOH\x1bOF"}, {"4700", "4F00", "4700", "4F00"}},
      {"home end vt220", {"\x1b[1~\x1b[4~"}, {"4700", "4F00"}},
      {"home end rxvt", {"\x1b[7~\x1b[8~"}, {"4700", "4F00"}},
      {"editing keypad", {"\x1b[2~\x1b[3~\x1b[5~\x1b[6~"}, {"5200", "5300", "4900", "5100"}},
      // F1 and F2: VT100 SS3 P/Q, rxvt/PuTTY 11~/12~, Linux console [[A/[[B.
      {"f1 f2 vt100", {"\x1bOP\x1bOQ"}, {"3B00", "3C00"}},
      {"f1 f2 rxvt", {"\x1b[11~\x1b[12~"}, {"3B00", "3C00"}},
      {"f1 f2 linux console", {"\x1b[[A\x1b[[B"}, {"3B00", "3C00"}},
      {"shift tab", {"\x1b[Z"}, {"0F00"}},
      {"keypad enter is enter", {"\x1bOM"}, {"1C0D"}},
      // Modifiers are dropped.
      {"xterm modified keys",
       {"\x1b[1;5A\x1b[1;2B\x1b[3;5~\x1b[5;3~\x1b[1;5H\x1b[1;2P\x1b[1;5Q\x1b[1;2Z"},
       {"4800", "5000", "5300", "4900", "4700", "3B00", "3C00", "0F00"}},
      {"ss3 with a modifier", {"\x1bO5C\x1bO2P\x1bO2M"}, {"4D00", "3B00", "1C0D"}},
      {"rxvt modified editing keys", {"\x1b[5^\x1b[3$\x1b[2@\x1b[7$"}, {"4900", "5300", "5200", "4700"}},
      {"meta prefixed sequences", {"\x1b\x1b[A\x1b\x1bOB"}, {"4800", "5000"}},
      // Application keypad with Num Lock: digits and operators with the PC
      // keypad's scan codes.
      {"application keypad", {"\x1bOp\x1bOq\x1bOw\x1bOy\x1bOn\x1bOj\x1bOk\x1bOm\x1bOo"},
       {"5230", "4F31", "4737", "4939", "532E", "372A", "4E2B", "4A2D", "E02F"}},
      // Esc is told apart by the wait.
      {"esc after the wait", {"\x1b", wait_mark}, {"011B"}},
      {"esc before the wait is held", {"\x1b"}, {}, true},
      {"two escs", {"\x1b\x1b", wait_mark}, {"011B", "011B"}},
      {"esc then a later sequence", {"\x1b", wait_mark, "\x1b[B"}, {"011B", "5000"}},
      {"esc then bytes after the wait are keys", {"\x1b", wait_mark, "[A"}, {"011B", "1A5B", "1E41"}},
      {"esc esc then a key", {"\x1b\x1b[A\x1b", wait_mark}, {"4800", "011B"}},
      // Control bytes.
      {"backspace both ways", {"\x7f\x08"}, {"0E08", "0E08"}},
      {"enter both ways", {"\r\n"}, {"1C0D", "1C0D"}},
      {"tab", {"\t"}, {"0F09"}},
      {"line editor ctrl keys", {"\x13\x04\x07\x14\x16"}, {"1F13", "2004", "2207", "1414", "2F16"}},
      {"flow control and signal keys are keys", {"\x11\x13\x03\x1a"}, {"1011", "1F13", "2E03", "2C1A"}},
      {"ctrl space gives nothing", {std::string("\0a", 2)}, {"1E61"}},
      // Printable ASCII with scan codes.
      {"printable ascii", {"aZ5 ~"}, {"1E61", "2C5A", "0635", "3920", "297E"}},
      // UTF-8 through code page 437.
      {"latin letter", {"\xc3\xa9"}, {"0082"}},
      {"box drawing", {"\xe2\x94\x80\xe2\x95\x94"}, {"00C4", "00C9"}},
      {"graphic symbols of the control positions", {"\xe2\x98\xba\xe2\x8c\x82"}, {"0001", "007F"}},
      {"no-break space", {"\xc2\xa0"}, {"00FF"}},
      {"not in code page 437", {"\xe2\x82\xac" "a"}, {"bell", "1E61"}},
      {"four-byte character", {"\xf0\x9f\x98\x80" "a"}, {"bell", "1E61"}},
      {"stray continuation byte", {"\x80" "a"}, {"bell", "1E61"}},
      {"truncated character after the wait", {"\xc3", wait_mark, "a"}, {"bell", "1E61"}},
      {"truncated character before the wait is held", {"\xe2\x94"}, {}, true},
      {"character cut by another byte", {"\xc3" "a"}, {"bell", "1E61"}},
      {"overlong form", {"\xc0\xaf"}, {"bell", "bell"}},
      {"surrogate", {"\xed\xa0\x80"}, {"bell", "bell", "bell"}},
      // Sequences with no key here are swallowed whole.
      {"f5 xterm", {"\x1b[15~x"}, {"2D78"}},
      {"f4 vt100", {"\x1bOSx"}, {"2D78"}},
      {"f5 linux console", {"\x1b[[Ex"}, {"2D78"}},
      {"sgr mouse report", {"\x1b[<0;3;4Mx"}, {"2D78"}},
      {"device attributes reply", {"\x1b[?1;2cx"}, {"2D78"}},
      {"modify other keys", {"\x1b[27;5;13~x"}, {"2D78"}},
      {"alt with a letter", {"\x1bxy"}, {"1579"}},
      {"alt with backspace", {"\x1b\x7fy"}, {"1579"}},
      {"alt with a non-ascii character", {"\x1b\xc3\xa9y"}, {"1579"}},
      {"partial csi after the wait", {"\x1b[1;", wait_mark, "y"}, {"1579"}},
      {"partial csi before the wait is held", {"\x1b[1;"}, {}, true},
      {"partial ss3 after the wait", {"\x1bO", wait_mark, "y"}, {"1579"}},
      {"control byte inside a sequence", {"\x1b[1\r"}, {"1C0D"}},
      {"over-long sequence skipped to its final byte", {overlong_csi(40, '~') + "x"}, {"2D78"}},
      {"very long sequence longer than the buffer", {overlong_csi(200, 'A') + "x"}, {"2D78"}},
  };
  return cases;
}

TEST(KeyDecoder, DecodesEveryCaseWhateverTheReadsAre) {
  for (const decoder_case& c : decoder_cases()) {
    // Whole chunks, then one byte per read, then two: the result must not
    // depend on where reads split the bytes.
    for (size_t step : {size_t{0}, size_t{1}, size_t{2}}) {
      bool pending = false;
      std::vector<std::string> events = decode(c, step, &pending);
      EXPECT_EQ(events, c.events) << c.name << " (read size " << step << ")";
      EXPECT_EQ(pending, c.pending) << c.name << " (read size " << step << ")";
    }
  }
}

TEST(KeyDecoder, IncompleteUntilTheLastByteComes) {
  key_decoder decoder;
  key_decoder_reset(&decoder);
  const std::string bytes = "\x1b[3;5~";
  uint16_t key = 0;
  for (size_t i = 0; i + 1 < bytes.size(); ++i) {
    ASSERT_EQ(key_decoder_add(&decoder, reinterpret_cast<const uint8_t*>(&bytes[i]), 1), 1);
    EXPECT_EQ(key_decoder_next(&decoder, false, &key), key_decode_incomplete) << "after " << i + 1 << " bytes";
  }
  ASSERT_EQ(key_decoder_add(&decoder, reinterpret_cast<const uint8_t*>(&bytes.back()), 1), 1);
  EXPECT_EQ(key_decoder_next(&decoder, false, &key), key_decode_key);
  EXPECT_EQ(key, 0x5300);
  EXPECT_EQ(key_decoder_next(&decoder, false, &key), key_decode_empty);
}

TEST(KeyDecoder, AnyBytesAreTakenAndEndDecoded) {
  // Noise heavy in ESC, '[', 'O', digits and UTF-8 lead bytes: whatever
  // comes, every byte is taken, and after the wait nothing is left.
  const uint8_t alphabet[] = {0x1B, '[', 'O', '1', ';', '5', '~', 'A', 'x', 0xC3, 0xE2, 0x94, 0x80, 0x7F, 0x0D, '<', 'M'};
  uint32_t seed = 12345;
  for (int run = 0; run < 200; ++run) {
    key_decoder decoder;
    key_decoder_reset(&decoder);
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 300; ++i) {
      seed = seed * 1103515245u + 12345u;
      bytes.push_back(alphabet[(seed >> 16) % sizeof alphabet]);
    }
    size_t offset = 0;
    for (int rounds = 0; offset < bytes.size() && rounds < 10000; ++rounds) {
      offset += static_cast<size_t>(
          key_decoder_add(&decoder, bytes.data() + offset, static_cast<int>(std::min<size_t>(7, bytes.size() - offset))));
      uint16_t key = 0;
      key_decode_status status;
      while ((status = key_decoder_next(&decoder, false, &key)) != key_decode_empty && status != key_decode_incomplete) {
        if (status == key_decode_key) {
          EXPECT_NE(key, 0) << "run " << run;
        }
      }
    }
    ASSERT_EQ(offset, bytes.size()) << "the decoder stopped taking bytes in run " << run;
    uint16_t key = 0;
    while (key_decoder_next(&decoder, true, &key) != key_decode_empty) {
    }
    EXPECT_EQ(decoder.count, 0) << "run " << run;
  }
}

struct character_case {
  std::string bytes;
  bool high_bytes_raw;
  std::vector<std::pair<key_decode_status, uint16_t>> keys;
  std::vector<uint32_t> characters;
};

TEST(KeyDecoder, TellsTheCharacterOfEachUtf8SequenceAndPassesHighBytesWhenAsked) {
  const character_case cases[] = {
      // 中 has no code page 437 byte: unmapped, but its character is told.
      {"\xe4\xb8\xad", false, {{key_decode_unmapped, 0}}, {0x4E2D}},
      // é is a code page 437 key, and still tells its character.
      {"\xc3\xa9" "a", false, {{key_decode_key, 0x0082}, {key_decode_key, 0x1E61}}, {0x00E9, 0}},
      // A Big5 terminal: the two bytes of 中 as two keys, ASCII as before.
      {"\xa4\xa4" "a", true, {{key_decode_key, 0x00A4}, {key_decode_key, 0x00A4}, {key_decode_key, 0x1E61}}, {0, 0, 0}},
      {"\x1b[A\xa4\xe5", true, {{key_decode_key, 0x4800}, {key_decode_key, 0x00A4}, {key_decode_key, 0x00E5}}, {0, 0, 0}},
  };
  for (const character_case& c : cases) {
    SCOPED_TRACE(c.bytes);
    key_decoder decoder;
    key_decoder_reset(&decoder);
    decoder.high_bytes_raw = c.high_bytes_raw;
    ASSERT_EQ(key_decoder_add(&decoder, reinterpret_cast<const uint8_t*>(c.bytes.data()), static_cast<int>(c.bytes.size())),
              static_cast<int>(c.bytes.size()));
    for (size_t i = 0; i < c.keys.size(); ++i) {
      uint16_t key = 0xFFFF;
      EXPECT_EQ(key_decoder_next(&decoder, true, &key), c.keys[i].first) << i;
      EXPECT_EQ(key, c.keys[i].second) << i;
      EXPECT_EQ(decoder.character, c.characters[i]) << i;
    }
    uint16_t key = 0;
    EXPECT_EQ(key_decoder_next(&decoder, true, &key), key_decode_empty);
  }
}

TEST(KeyDecoder, TellsCtrlSpaceApartFromOtherSwallowedBytes) {
  key_decoder decoder;
  key_decoder_reset(&decoder);
  const uint8_t bytes[] = {0x00, 0x1B, 'x', 'a'};
  key_decoder_add(&decoder, bytes, 4);
  uint16_t key = 0;
  EXPECT_EQ(key_decoder_next(&decoder, true, &key), key_decode_swallowed);
  EXPECT_TRUE(decoder.ctrl_space);
  EXPECT_EQ(key_decoder_next(&decoder, true, &key), key_decode_swallowed);  // Alt-x
  EXPECT_FALSE(decoder.ctrl_space);
  EXPECT_EQ(key_decoder_next(&decoder, true, &key), key_decode_key);
  EXPECT_FALSE(decoder.ctrl_space);
}
