#include "platform/terminal_caps.h"

#include <cstdio>
#include <cstring>

#include "platform/terminal_curses.h"
#include "platform/terminal_shared.h"

// The curses screen on the terminal, from terminal_caps_start to
// terminal_caps_end; null otherwise.
constinit static SCREEN* terminal_caps_screen = nullptr;

static bool terminal_caps_starts_with(const char* text, const char* start) {
  return std::strncmp(text, start, std::strlen(start)) == 0;
}

const char* terminal_caps_fallback_type(const char* type) {
  if (type == nullptr || type[0] == '\0') return nullptr;
  // Emulators that describe themselves as xterm-compatible with colours to
  // spare, under their own names.
  static const char* const xterm_like[] = {"xterm", "kitty", "alacritty", "foot", "wezterm", "ghostty", "contour",
                                           "rio", "vte", "gnome", "konsole", "iterm", "mintty", "st-", "putty"};
  const bool many_colours = std::strstr(type, "256") != nullptr || std::strstr(type, "direct") != nullptr ||
                            std::strstr(type, "truecolor") != nullptr;
  if (terminal_caps_starts_with(type, "tmux") || terminal_caps_starts_with(type, "screen")) {
    return many_colours || terminal_caps_starts_with(type, "tmux") ? "screen-256color" : "screen";
  }
  if (terminal_caps_starts_with(type, "rxvt") || terminal_caps_starts_with(type, "urxvt")) {
    return many_colours ? "rxvt-unicode-256color" : "rxvt";
  }
  if (terminal_caps_starts_with(type, "linux")) return "linux";
  if (std::strstr(type, "kitty") != nullptr) return "xterm-256color";
  for (const char* family : xterm_like) {
    if (terminal_caps_starts_with(type, family)) return "xterm-256color";
  }
  if (terminal_caps_starts_with(type, "vt2") || terminal_caps_starts_with(type, "vt3") ||
      terminal_caps_starts_with(type, "vt4") || terminal_caps_starts_with(type, "vt5")) {
    return "vt220";
  }
  if (terminal_caps_starts_with(type, "vt1")) return "vt100";
  if (many_colours) return "xterm-256color";
  return nullptr;
}

const char* terminal_caps_string(const char* name) {
  char* value = tigetstr(name);
  if (value == nullptr || value == reinterpret_cast<char*>(-1) || value[0] == '\0') return nullptr;
  return value;
}

bool terminal_caps_flag(const char* name) { return tigetflag(name) > 0; }

int terminal_caps_without_padding(const char* text, char* out, int size) {
  int length = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (p[0] == '$' && p[1] == '<') {
      const char* close = std::strchr(p, '>');
      if (close != nullptr) {
        p = close;
        continue;
      }
    }
    if (length < size) out[length++] = *p;
  }
  return length;
}

void terminal_caps_send(const char* capability) {
  if (capability == nullptr) return;
  char bytes[256];
  int length = terminal_caps_without_padding(capability, bytes, sizeof bytes);
  std::fwrite(bytes, 1, static_cast<size_t>(length), stdout);
  std::fflush(stdout);
}

// A terminal type to suggest in a refusal: the first of a few common ones
// that this system has an entry for.
static const char* terminal_caps_suggested_type() {
  static const char* const types[] = {"xterm-256color", "xterm", "vt100"};
  std::FILE* sink = std::fopen("/dev/null", "w");
  if (sink == nullptr) return types[0];
  const char* found = types[0];
  for (const char* type : types) {
    // Starting curses on it, towards nothing, is the test for an entry.
    SCREEN* trial = newterm(type, sink, stdin);
    if (trial == nullptr) continue;
    delscreen(trial);
    found = type;
    break;
  }
  std::fclose(sink);
  return found;
}

// Curses on `type`'s entry or its family's; false after the line that
// says there is neither.
static bool terminal_caps_find_entry(const char* type) {
  if (type != nullptr && type[0] != '\0') terminal_caps_screen = newterm(type, stdout, stdin);
  if (terminal_caps_screen != nullptr) return true;
  const char* fallback = terminal_caps_fallback_type(type);
  if (fallback != nullptr) terminal_caps_screen = newterm(fallback, stdout, stdin);
  if (terminal_caps_screen != nullptr) {
    std::fprintf(stderr, "qj7memo: no terminfo entry for TERM=%s; using %s\n", type, fallback);
    return true;
  }
  if (type == nullptr || type[0] == '\0') {
    std::fprintf(stderr, "qj7memo cannot use this terminal (TERM is not set); try TERM=%s\n",
                 terminal_caps_suggested_type());
  } else {
    std::fprintf(stderr, "qj7memo cannot use this terminal (TERM=%s): no terminfo entry for it; try TERM=%s\n", type,
                 terminal_caps_suggested_type());
  }
  return false;
}

// The capabilities sent outside curses (terminal_shared.h).
static void terminal_caps_look_up() {
  terminal_shared.cursor_style = terminal_caps_string("Ss");
  terminal_shared.cursor_style_default[0] = '\0';
  if (terminal_shared.cursor_style != nullptr) {
    // DECSCUSR 0: the terminal's own default shape, the one its user chose.
    const char* shape = tiparm(terminal_shared.cursor_style, 0);
    int n = terminal_caps_without_padding(shape, terminal_shared.cursor_style_default,
                                          sizeof terminal_shared.cursor_style_default - 1);
    terminal_shared.cursor_style_default[n] = '\0';
  }
  // Application keypad mode, so that keypad Enter sends ESC O M rather
  // than a plain CR.
  terminal_shared.keypad_transmit = terminal_caps_string("smkx");
  terminal_shared.keypad_local = terminal_caps_string("rmkx");
}

bool terminal_caps_start(const char* type) {
  terminal_caps_screen = nullptr;
  if (!terminal_caps_find_entry(type)) return false;
  set_term(terminal_caps_screen);
  if (terminal_caps_string("cup") == nullptr) {
    endwin();
    delscreen(terminal_caps_screen);
    terminal_caps_screen = nullptr;
    std::fprintf(stderr, "qj7memo cannot use this terminal (TERM=%s): it cannot place the cursor; try TERM=%s\n",
                 type != nullptr ? type : "", terminal_caps_suggested_type());
    return false;
  }
  terminal_caps_look_up();
  return true;
}

void terminal_caps_end() {
  delscreen(terminal_caps_screen);
  terminal_caps_screen = nullptr;
}
