#include "platform/terminal_title.h"

#include <cassert>
#include <cstdio>
#include <cstring>

#include "platform/cp437.h"
#include "platform/terminal_caps.h"
#include "platform/terminal_shared.h"

// The sequences that start and end a title (both empty when the terminal
// takes none), the title last sent, and whether the user's title was
// given back for a stop, to be pushed and covered again after it.
struct terminal_title_state {
  char start[32];
  char end[8];
  char sent[512];
  bool given_back;
};

constinit static terminal_title_state terminal_title = {};

// Appends one code point as UTF-8 when it fits in `size` with a zero after.
static bool terminal_title_append_utf8(uint32_t code_point, char* out, int* length, int size) {
  char bytes[3];
  const int count = cp437_utf8(code_point, bytes);
  if (*length + count >= size) return false;
  std::memcpy(out + *length, bytes, static_cast<size_t>(count));
  *length += count;
  return true;
}

int terminal_title_text(const char* name, bool utf8, char* out, int size) {
  assert(out != nullptr && size > 0);
  int length = 0;
  out[0] = '\0';
  const char* const program = "qj7memo";
  for (const char* p = program; *p != '\0'; ++p) {
    if (!terminal_title_append_utf8(static_cast<uint8_t>(*p), out, &length, size)) break;
  }
  if (name != nullptr && name[0] != '\0') {
    // " — " in UTF-8, " - " elsewhere.
    const uint32_t dash = utf8 ? 0x2014 : '-';
    bool fits = terminal_title_append_utf8(' ', out, &length, size) &&
                terminal_title_append_utf8(dash, out, &length, size) &&
                terminal_title_append_utf8(' ', out, &length, size);
    for (const char* p = name; fits && *p != '\0'; ++p) {
      uint8_t byte = static_cast<uint8_t>(*p);
      uint32_t shown = byte;
      if (byte < 0x20 || byte > 0x7E) shown = utf8 ? cp437_glyph(byte) : '?';
      // 0x00 never occurs here, and 0x7F's glyph (a house) is printable.
      fits = terminal_title_append_utf8(shown, out, &length, size);
    }
  }
  out[length] = '\0';
  return length;
}

// Sends a title: the start sequence, the text, the end sequence.
static void terminal_title_send(const char* text) {
  std::fputs(terminal_title.start, stdout);
  std::fputs(text, stdout);
  std::fputs(terminal_title.end, stdout);
  std::fflush(stdout);
}

void terminal_title_start() {
  terminal_title.start[0] = '\0';
  terminal_title.end[0] = '\0';
  terminal_title.sent[0] = '\0';
  terminal_title.given_back = false;
  terminal_shared.title_pushed = false;
  const char* start = terminal_caps_string("tsl");
  const char* end = terminal_caps_string("fsl");
  if (start != nullptr && end != nullptr) {
    int n = terminal_caps_without_padding(start, terminal_title.start, sizeof terminal_title.start - 1);
    terminal_title.start[n] = '\0';
    n = terminal_caps_without_padding(end, terminal_title.end, sizeof terminal_title.end - 1);
    terminal_title.end[n] = '\0';
  } else if (terminal_caps_flag("XT")) {
    std::strcpy(terminal_title.start, "\033]2;");
    std::strcpy(terminal_title.end, "\007");
  } else {
    return;
  }
  terminal_caps_send(terminal_title_push);
  terminal_shared.title_pushed = true;
  terminal_title_show(nullptr);
}

void terminal_title_show(const char* name) {
  if (!terminal_shared.open || !terminal_shared.title_pushed) return;
  char text[sizeof terminal_title.sent];
  terminal_title_text(name, terminal_shared.utf8, text, sizeof text);
  if (std::strcmp(text, terminal_title.sent) == 0) return;
  std::strcpy(terminal_title.sent, text);
  terminal_title_send(text);
}

void terminal_title_restore() {
  if (!terminal_shared.title_pushed) return;
  terminal_caps_send(terminal_title_pop);
  terminal_shared.title_pushed = false;
}

void terminal_title_give_back() {
  terminal_title.given_back = terminal_shared.title_pushed;
  terminal_title_restore();
}

void terminal_title_take_again() {
  if (!terminal_title.given_back) return;
  terminal_title.given_back = false;
  // The user's title as it is now: it may have changed while stopped.
  terminal_caps_send(terminal_title_push);
  terminal_shared.title_pushed = true;
  terminal_title_send(terminal_title.sent);
}
