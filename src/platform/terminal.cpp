#include "platform/terminal.h"

// Wide-character curses; the macro forms of the curses calls (clear, erase,
// move ...) are left out so that no name here is quietly a macro.
#define NCURSES_WIDECHAR 1
#define NCURSES_NOMACROS 1
#if __has_include(<ncursesw/curses.h>)
#include <ncursesw/curses.h>
#else
#include <curses.h>
#endif

#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "platform/ascii_keys.h"
#include "platform/chinese_system.h"
#include "platform/console_device.h"
#include "platform/cp437.h"
#include "platform/key_decoder.h"
#include "platform/leftover_files.h"
#include "platform/row_window.h"

// ---- Pure mapping ---------------------------------------------------------

int terminal_curses_colour(int pc_colour) {
  assert(pc_colour >= 0 && pc_colour <= 15);
  // PC bits: 1 blue, 2 green, 4 red, 8 bright.  Curses: 1 red, 2 green,
  // 4 blue, 8 bright.
  return ((pc_colour & 1) << 2) | (pc_colour & 2) | ((pc_colour & 4) >> 2) | (pc_colour & 8);
}

terminal_style terminal_style_of(uint8_t attribute, int colours, int video_mode) {
  assert(colours == terminal_no_colours || colours == terminal_8_colours || colours == terminal_16_colours);
  terminal_style style = {-1, -1, false, false, false, false, false, false};
  int foreground = attribute & 0x0F;
  int background = (attribute >> 4) & 0x0F;
  if (colours == terminal_no_colours || video_mode != 3) {
    // The monochrome adapter: only "is there a background", "which
    // foreground" and the two high bits mean anything.
    int ink = foreground & 7;
    int paper = background & 7;
    if (ink == 0 && paper == 0) {
      style.invisible = true;
      return style;
    }
    if (ink == 0) style.reverse = true;
    if (ink == 1 && paper == 0) style.underline = true;
    style.bold = (foreground & 8) != 0;
    style.blink = (background & 8) != 0;
    return style;
  }
  if (colours >= terminal_16_colours) {
    style.foreground = static_cast<int16_t>(terminal_curses_colour(foreground));
    style.background = static_cast<int16_t>(terminal_curses_colour(background));
  } else {
    // Eight colours: a bright foreground is the base colour in bold (which
    // most such terminals draw brighter); a bright background has no
    // equivalent that does not blink and is shown as its base colour.
    style.foreground = static_cast<int16_t>(terminal_curses_colour(foreground & 7));
    style.background = static_cast<int16_t>(terminal_curses_colour(background & 7));
    style.bold = (foreground & 8) != 0;
    if (style.bold && style.foreground == 0 && style.background == 0) {
      // Dark grey on black.  Eight-colour terminals have 63 colour pairs
      // for 64 combinations; this one is shown as dim grey on black so that
      // black on black never needs a pair.
      style.foreground = 7;
      style.bold = false;
      style.dim = true;
    }
  }
  // Text in its own background colour cannot be seen: a blank shows the
  // same, and needs no colour pair of its own.
  if (style.foreground == style.background && !style.bold) style.invisible = true;
  return style;
}

int terminal_video_mode_for(int colours) { return colours == terminal_no_colours ? 7 : 3; }

// The VT100 line-drawing letter standing for a byte where the locale cannot
// show the code page 437 glyph; 0 when there is none.  Double and mixed
// lines become single ones.
static char terminal_line_drawing_of(uint8_t byte) {
  switch (byte) {
    case 0xC4: case 0xCD: return 'q';  // ─ ═
    case 0xB3: case 0xBA: return 'x';  // │ ║
    case 0xDA: case 0xC9: case 0xD5: case 0xD6: return 'l';  // ┌ ╔ ╒ ╓
    case 0xBF: case 0xBB: case 0xB8: case 0xB7: return 'k';  // ┐ ╗ ╕ ╖
    case 0xC0: case 0xC8: case 0xD4: case 0xD3: return 'm';  // └ ╚ ╘ ╙
    case 0xD9: case 0xBC: case 0xBE: case 0xBD: return 'j';  // ┘ ╝ ╛ ╜
    case 0xC3: case 0xCC: case 0xC6: case 0xC7: return 't';  // ├ ╠ ╞ ╟
    case 0xB4: case 0xB9: case 0xB5: case 0xB6: return 'u';  // ┤ ╣ ╡ ╢
    case 0xC2: case 0xCB: case 0xD1: case 0xD2: return 'w';  // ┬ ╦ ╤ ╥
    case 0xC1: case 0xCA: case 0xCF: case 0xD0: return 'v';  // ┴ ╩ ╧ ╨
    case 0xC5: case 0xCE: case 0xD8: case 0xD7: return 'n';  // ┼ ╬ ╪ ╫
    case 0xB0: case 0xB1: case 0xB2: return 'a';             // ░ ▒ ▓
    case 0xDB: case 0xDC: case 0xDD: case 0xDE: case 0xDF: return '0';  // █ ▄ ▌ ▐ ▀
    case 0x18: case 0x1E: return '-';  // ↑ ▲
    case 0x19: case 0x1F: return '.';  // ↓ ▼
    case 0x1A: case 0x10: return '+';  // → ►
    case 0x1B: case 0x11: return ',';  // ← ◄
    case 0x04: return '`';             // ♦
    case 0xF8: return 'f';             // °
    case 0xF1: return 'g';             // ±
    case 0x07: case 0xF9: case 0xFA: return '~';  // • ∙ ·
    case 0xF3: return 'y';             // ≤
    case 0xF2: return 'z';             // ≥
    case 0xE3: return '{';             // π
    case 0x9C: return '}';             // £
    default: return 0;
  }
}

terminal_glyph terminal_glyph_of(uint8_t byte, bool utf8) {
  if (utf8) return {cp437_glyph(byte), 0};
  if (byte >= 0x20 && byte <= 0x7E) return {byte, 0};
  if (byte == 0x00) return {' ', 0};
  char letter = terminal_line_drawing_of(byte);
  if (letter != 0) return {static_cast<uint32_t>(letter), letter};
  return {'?', 0};
}

int terminal_cursor_kind(uint16_t shape) {
  int first = (shape >> 8) & 0xFF;
  int last = shape & 0xFF;
  if ((first & 0x20) != 0) return terminal_cursor_hidden;
  first &= 0x1F;
  last &= 0x1F;
  // A first line after the last wraps round the cell (the CGA draws two
  // pieces): call it a block.
  if (first > last || last - first + 1 >= 5) return terminal_cursor_block;
  return terminal_cursor_underline;
}

int terminal_escape_wait_for(const char* escdelay) {
  if (escdelay == nullptr || escdelay[0] == '\0') return terminal_default_escape_wait_ms;
  long wait = 0;
  for (const char* p = escdelay; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return terminal_default_escape_wait_ms;
    if (wait < terminal_longest_escape_wait_ms) wait = wait * 10 + (*p - '0');
  }
  return wait > terminal_longest_escape_wait_ms ? terminal_longest_escape_wait_ms : static_cast<int>(wait);
}

static bool terminal_starts_with(const char* text, const char* start) {
  return std::strncmp(text, start, std::strlen(start)) == 0;
}

const char* terminal_fallback_type(const char* type) {
  if (type == nullptr || type[0] == '\0') return nullptr;
  // Emulators that describe themselves as xterm-compatible with colours to
  // spare, under their own names.
  static const char* const xterm_like[] = {"xterm", "kitty", "alacritty", "foot", "wezterm", "ghostty", "contour",
                                           "rio", "vte", "gnome", "konsole", "iterm", "mintty", "st-", "putty"};
  const bool many_colours = std::strstr(type, "256") != nullptr || std::strstr(type, "direct") != nullptr ||
                            std::strstr(type, "truecolor") != nullptr;
  if (terminal_starts_with(type, "tmux") || terminal_starts_with(type, "screen")) {
    return many_colours || terminal_starts_with(type, "tmux") ? "screen-256color" : "screen";
  }
  if (terminal_starts_with(type, "rxvt") || terminal_starts_with(type, "urxvt")) {
    return many_colours ? "rxvt-unicode-256color" : "rxvt";
  }
  if (terminal_starts_with(type, "linux")) return "linux";
  if (std::strstr(type, "kitty") != nullptr) return "xterm-256color";
  for (const char* family : xterm_like) {
    if (terminal_starts_with(type, family)) return "xterm-256color";
  }
  if (terminal_starts_with(type, "vt2") || terminal_starts_with(type, "vt3") || terminal_starts_with(type, "vt4") ||
      terminal_starts_with(type, "vt5")) {
    return "vt220";
  }
  if (terminal_starts_with(type, "vt1")) return "vt100";
  if (many_colours) return "xterm-256color";
  return nullptr;
}

// Appends one code point as UTF-8 when it fits in `size` with a zero after.
static bool terminal_append_utf8(uint32_t code_point, char* out, int* length, int size) {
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
    if (!terminal_append_utf8(static_cast<uint8_t>(*p), out, &length, size)) break;
  }
  if (name != nullptr && name[0] != '\0') {
    bool fits = utf8 ? terminal_append_utf8(' ', out, &length, size) && terminal_append_utf8(0x2014, out, &length, size) &&
                           terminal_append_utf8(' ', out, &length, size)
                     : terminal_append_utf8(' ', out, &length, size) && terminal_append_utf8('-', out, &length, size) &&
                           terminal_append_utf8(' ', out, &length, size);
    for (const char* p = name; fits && *p != '\0'; ++p) {
      uint8_t byte = static_cast<uint8_t>(*p);
      uint32_t shown = byte;
      if (byte < 0x20 || byte > 0x7E) shown = utf8 ? cp437_glyph(byte) : '?';
      // 0x00 never occurs here, and 0x7F's glyph (a house) is printable.
      fits = terminal_append_utf8(shown, out, &length, size);
    }
  }
  out[length] = '\0';
  return length;
}

// ---- Big5 ------------------------------------------------------------------

int terminal_encoding_of(const char* codeset) {
  if (codeset == nullptr) return terminal_encoding_other;
  char name[24];
  int length = 0;
  for (const char* p = codeset; *p != '\0'; ++p) {
    if (*p == '-' || *p == '_') continue;
    if (length == static_cast<int>(sizeof name) - 1) return terminal_encoding_other;
    name[length++] = *p >= 'A' && *p <= 'Z' ? static_cast<char>(*p - 'A' + 'a') : *p;
  }
  name[length] = '\0';
  if (std::strcmp(name, "utf8") == 0) return terminal_encoding_utf8;
  if (std::strcmp(name, "big5") == 0 || std::strcmp(name, "big5hkscs") == 0) return terminal_encoding_big5;
  return terminal_encoding_other;
}

// The two converters, opened on first use and kept for the run: Big5 to
// UTF-32 and back.  BIG5-HKSCS, for its Hong Kong and ETEN characters
// (docs/chinese.md).
struct terminal_big5_state {
  bool opened;
  iconv_t to_unicode;
  iconv_t from_unicode;
};

constinit static terminal_big5_state terminal_big5 = {false, nullptr, nullptr};

static const iconv_t terminal_no_converter = reinterpret_cast<iconv_t>(-1);

static void terminal_big5_open() {
  if (terminal_big5.opened) return;
  terminal_big5.opened = true;
  terminal_big5.to_unicode = iconv_open("UTF-32LE", "BIG5-HKSCS");
  terminal_big5.from_unicode = iconv_open("BIG5-HKSCS", "UTF-32LE");
}

// Runs `converter` over `in` (`in_size` bytes) into `out`, then flushes
// its state so that nothing waits for a following character; gives the
// bytes written, or -1.
static int terminal_convert(iconv_t converter, const char* in, size_t in_size, char* out, size_t out_size) {
  if (converter == terminal_no_converter) return -1;
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  char* source = const_cast<char*>(in);
  char* target = out;
  size_t source_left = in_size;
  size_t target_left = out_size;
  if (iconv(converter, &source, &source_left, &target, &target_left) == static_cast<size_t>(-1)) return -1;
  if (iconv(converter, nullptr, nullptr, &target, &target_left) == static_cast<size_t>(-1)) return -1;
  if (source_left != 0) return -1;
  return static_cast<int>(out_size - target_left);
}

bool terminal_big5_character(uint8_t lead, uint8_t trail, uint32_t* code_point) {
  assert(code_point != nullptr);
  if (lead < 0x81 || lead > 0xFE) return false;
  if (!((trail >= 0x40 && trail <= 0x7E) || (trail >= 0xA1 && trail <= 0xFE))) return false;
  terminal_big5_open();
  const char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
  char out[16];
  // A pair that stands for a letter with a combining mark (two characters)
  // is not one character here.
  if (terminal_convert(terminal_big5.to_unicode, in, 2, out, sizeof out) != 4) return false;
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(out[i]);
  *code_point = value;
  return true;
}

bool terminal_big5_code(uint32_t code_point, uint8_t out[2]) {
  assert(out != nullptr);
  if (code_point < 0x80 || code_point > 0x10FFFF) return false;
  terminal_big5_open();
  char in[4];
  for (int i = 0; i < 4; ++i) in[i] = static_cast<char>(code_point >> (8 * i) & 0xFF);
  char bytes[8];
  if (terminal_convert(terminal_big5.from_unicode, in, 4, bytes, sizeof bytes) != 2) return false;
  out[0] = static_cast<uint8_t>(bytes[0]);
  out[1] = static_cast<uint8_t>(bytes[1]);
  return out[0] >= 0x81;
}

// Whether a terminal shows `code_point` two cells wide: the East Asian wide
// and fullwidth blocks.  Everything else that Big5 holds (box drawing,
// Greek, Cyrillic, the ambiguous symbols) a terminal shows one cell wide.
static bool terminal_is_wide(uint32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0x33FF) ||
         (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
         (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

// What fills the right cell of a pair whose character is one cell wide: a
// line piece with an arm to the right goes on as its line, so that the
// top and bottom of a frame stay unbroken; anything else is followed by a
// blank.
static uint32_t terminal_right_fill(uint32_t c) {
  switch (c) {
    case 0x2500: case 0x250C: case 0x2514: case 0x251C: case 0x252C: case 0x2534: case 0x253C:
    case 0x256D: case 0x2570:
      return 0x2500;  // ─
    case 0x2550: case 0x2554: case 0x255A: case 0x2560: case 0x2566: case 0x2569: case 0x256C:
    case 0x2552: case 0x2558: case 0x255E: case 0x2564: case 0x2567: case 0x256A:
      return 0x2550;  // ═
    case 0x2581: return 0x2581;  // ▁
    case 0x2594: return 0x2594;  // ▔
    default: return ' ';
  }
}

// The line that leads into a frame piece drawn in the right cell of its
// pair (its arms point left), or 0 for a piece drawn in the left cell.
static uint32_t terminal_left_fill(uint32_t c) {
  switch (c) {
    case 0x2510: case 0x2518: case 0x2524: case 0x256E: case 0x256F: return 0x2500;  // ┐ ┘ ┤ ╮ ╯
    case 0x2557: case 0x255D: case 0x2563: case 0x2555: case 0x255B: case 0x2561: return 0x2550;  // ╗ ╝ ╣ ...
    case 0x2595: return ' ';  // ▕ sits at the right edge
    default: return 0;
  }
}

// Whether code point `c` is a vertical line, which stands at either side.
static bool terminal_is_vertical(uint32_t c) { return c == 0x2502 || c == 0x2551; }

void terminal_vertical_sides(const uint8_t* screen, const uint8_t* pairs, int rows, int columns, int row, bool* right) {
  assert(screen != nullptr && pairs != nullptr && right != nullptr && row >= 0 && row < rows && columns > 0);
  for (int column = 0; column < columns; ++column) {
    right[column] = false;
    if (column + 1 >= columns) continue;
    const uint8_t* own = screen + 2 * (row * columns + column);
    uint32_t own_code_point = 0;
    if (pairs[row * columns + column] != console_cell_lead || own[0] < 0x81 ||
        !terminal_big5_character(own[0], own[2], &own_code_point) ||
        !terminal_is_vertical(own_code_point)) {
      continue;
    }
    // Up the column, then down it, past the vertical pieces to the first
    // other piece: a corner or tee with its arm to the left ends a frame's
    // right side.
    static const int steps[2] = {-1, 1};
    for (int step : steps) {
      bool decided = false;
      for (int r = row + step; r >= 0 && r < rows; r += step) {
        const uint8_t* pair = screen + 2 * (r * columns + column);
        uint32_t c = 0;
        if (pairs[r * columns + column] != console_cell_lead || !terminal_big5_character(pair[0], pair[2], &c)) break;
        if (terminal_is_vertical(c)) continue;
        right[column] = terminal_left_fill(c) != 0;
        decided = true;
        break;
      }
      if (decided) break;
    }
  }
}

void terminal_shown_row(const uint8_t* cells, const uint8_t* pairs, int count, bool chinese, int encoding,
                        const bool* vertical_right, terminal_shown_cell* out) {
  assert(cells != nullptr && pairs != nullptr && out != nullptr && count >= 0);
  const bool utf8 = encoding == terminal_encoding_utf8;
  for (int column = 0; column < count; ++column) {
    const uint8_t byte = cells[2 * column];
    const uint8_t attribute = cells[2 * column + 1];
    if (!chinese || byte < 0x80) {
      const terminal_glyph glyph = terminal_glyph_of(byte, utf8);
      out[column] = {glyph.code_point, glyph.line_drawing, attribute, 1};
      continue;
    }
    // Only cells written as one character are shown as one: a lead whose
    // second byte was overwritten is not joined with the byte there now.
    uint32_t code_point = 0;
    if (pairs[column] == console_cell_lead && column + 1 < count &&
        terminal_big5_character(byte, cells[2 * column + 2], &code_point)) {
      if (encoding == terminal_encoding_other) {
        out[column] = {terminal_placeholder, 0, attribute, 1};
        out[column + 1] = {terminal_placeholder, 0, attribute, 1};
      } else if (encoding == terminal_encoding_big5 || terminal_is_wide(code_point)) {
        // A Big5 terminal shows every pair two cells wide, as its bytes.
        out[column] = {code_point, 0, attribute, 2};
        out[column + 1] = {0, 0, attribute, 0};
      } else if (terminal_left_fill(code_point) != 0 ||
                 (terminal_is_vertical(code_point) && vertical_right != nullptr && vertical_right[column])) {
        // A piece of a frame's right side: in the right cell, where a
        // frame of single cells has it.
        const uint32_t fill = terminal_left_fill(code_point);
        out[column] = {fill != 0 ? fill : ' ', 0, attribute, 1};
        out[column + 1] = {code_point, 0, attribute, 1};
      } else {
        out[column] = {code_point, 0, attribute, 1};
        out[column + 1] = {terminal_right_fill(code_point), 0, attribute, 1};
      }
      ++column;
      continue;
    }
    out[column] = {terminal_placeholder, 0, attribute, 1};
  }
}

int terminal_chinese_keys(uint32_t code_point, uint16_t keys[2]) {
  assert(keys != nullptr);
  uint8_t bytes[2];
  if (!terminal_big5_code(code_point, bytes)) return 0;
  keys[0] = bytes[0];
  keys[1] = bytes[1];
  return 2;
}

// ---- The terminal ---------------------------------------------------------

// Signals after which the terminal is put back and the list store's files
// removed: the first twelve end the program (each whose default action ends
// a process), the rest are crashes.  Each is raised again with its default
// action once the terminal is restored.
static const int terminal_fatal_signals[] = {SIGTERM, SIGHUP,  SIGINT,    SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE,
                                             SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGSEGV, SIGABRT,
                                             SIGBUS,  SIGFPE};
static constexpr int terminal_fatal_signal_count = sizeof terminal_fatal_signals / sizeof terminal_fatal_signals[0];

struct terminal_state {
  bool open;
  SCREEN* screen;
  bool utf8;
  int encoding;  // terminal_encoding_utf8, _big5 or _other
  int colours;
  // Terminal modes at start, put back by the signal handlers (endwin does
  // it on the normal way out).
  struct termios saved_modes;
  bool have_saved_modes;
  // The cells last sent, by terminal row (row 0 holds screen row
  // top_row), and whether the next flush must send them all.
  uint8_t shadow[console_cells * 2];
  uint8_t shadow_pairs[console_cells];  // the pair marks sent, in Chinese mode
  bool repaint;
  int top_row;
  int sent_cursor_kind;  // -1: not sent yet
  int rows;
  int columns;
  bool too_small;
  key_decoder decoder;
  // SIGWINCH writes a byte here to wake the wait for input.
  int wake_pipe[2];
  volatile sig_atomic_t resized;
  // Colour pairs by curses foreground and background, allocated on first
  // use; 0 is not allocated yet.
  short pairs[16][16];
  int next_pair;
  // Keypad transmit (application) mode on and off.
  const char* keypad_transmit;
  const char* keypad_local;
  // Set on SIGCONT: curses has put its own modes back after a stop, and
  // keypad transmit mode must be sent again.
  volatile sig_atomic_t resumed;
  // Cursor style sequence (DECSCUSR) when the terminal has one, and the
  // terminal's own default shape (DECSCUSR 0), sent at the end once a
  // style was sent: the user's configured shape, not a fixed one.
  const char* cursor_style;
  char cursor_style_default[32];
  bool cursor_style_sent;
  // How long an ESC waits for the rest of a key sequence (ESCDELAY).
  int escape_wait_ms;
  // Window title: the sequences that start and end one (empty when the
  // terminal has no title), whether the user's title was saved on the
  // terminal's title stack, and the title last sent.
  char title_start[32];
  char title_end[8];
  bool title_pushed;
  char title_sent[512];
  // What Esc or Ctrl-C on the too-small notice calls.
  void (*leave)();
  // What the signal handlers write to undo the terminal's modes: cancel any
  // sequence cut short, attributes and colours off, cursor visible, keypad
  // back to normal, leave the alternate screen; the default cursor shape
  // and the title pop follow when a shape was sent and a title saved.
  char restore_bytes[512];
  int restore_length;
  struct sigaction old_fatal[terminal_fatal_signal_count];
  struct sigaction old_winch;
  struct sigaction old_cont;
  // While the screen is ours, standard error goes to a temporary file
  // (held_stderr) instead of the terminal, where a message (a failed
  // assertion) would be drawn over the screen and then lost with the
  // alternate screen; it is copied to the real standard error (saved_stderr)
  // once the terminal is restored.
  int held_stderr;
  int saved_stderr;
  bool exit_hook_registered;
};

constinit static terminal_state terminal = {};

static void terminal_wait_for_keys();
static void terminal_bell();
static void terminal_show_title(const char* name);

static const console_driver terminal_driver = {terminal_wait_for_keys, terminal_bell, terminal_flush, terminal_show_title};

// The xterm title stack: save the icon and window titles, and put them back.
static const char terminal_title_push[] = "\033[22;0t";
static const char terminal_title_pop[] = "\033[23;0t";

// A string capability, or nullptr when the terminal lacks it.
static const char* terminal_capability(const char* name) {
  char* value = tigetstr(name);
  if (value == nullptr || value == reinterpret_cast<char*>(-1) || value[0] == '\0') return nullptr;
  return value;
}

// Copies a capability without its padding ($<5>), which only tputs
// understands and which the terminal would show as text; gives the length.
static int terminal_without_padding(const char* text, char* out, int size) {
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

// Sends a capability now, after whatever curses has sent (curses flushes
// its own buffer at the end of every doupdate).  Used for what curses does
// not manage itself: keypad transmit mode and the cursor style.
static void terminal_send(const char* capability) {
  if (capability == nullptr) return;
  char bytes[256];
  int length = terminal_without_padding(capability, bytes, sizeof bytes);
  std::fwrite(bytes, 1, static_cast<size_t>(length), stdout);
  std::fflush(stdout);
}

static void terminal_append_restore(const char* text) {
  if (text == nullptr) return;
  int room = static_cast<int>(sizeof terminal.restore_bytes) - terminal.restore_length;
  terminal.restore_length += terminal_without_padding(text, terminal.restore_bytes + terminal.restore_length, room);
}

static void terminal_build_restore_bytes() {
  terminal.restore_length = 0;
  terminal_append_restore("\030");  // CAN: abandon a sequence cut short
  terminal_append_restore(terminal_capability("sgr0"));
  terminal_append_restore(terminal_capability("op"));
  terminal_append_restore(terminal_capability("cnorm"));
  terminal_append_restore(terminal.keypad_local);
  terminal_append_restore(terminal_capability("rmcup"));
}

static void terminal_hold_stderr() {
  terminal.held_stderr = -1;
  terminal.saved_stderr = -1;
  if (!isatty(STDERR_FILENO)) return;
  // An unnamed file in the temporary directory ($TMPDIR; /tmp when that is
  // unset or cannot take one), or a named one removed at once where the
  // file system has no unnamed files.
  const char* system_temp = std::getenv("TMPDIR");
  const char* folders[2] = {system_temp != nullptr && *system_temp != '\0' ? system_temp : "/tmp", "/tmp"};
  int held = -1;
  for (int i = 0; i < 2 && held < 0; ++i) {
    held = open(folders[i], O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (held >= 0) break;
    char name[4096];
    if (std::snprintf(name, sizeof name, "%s/qj7memo-stderr-XXXXXX", folders[i]) >= static_cast<int>(sizeof name)) continue;
    held = mkstemp(name);
    if (held >= 0) unlink(name);
  }
  if (held < 0) return;
  int saved = dup(STDERR_FILENO);
  if (saved < 0 || dup2(held, STDERR_FILENO) < 0) {
    close(held);
    if (saved >= 0) close(saved);
    return;
  }
  terminal.held_stderr = held;
  terminal.saved_stderr = saved;
}

// Async-signal-safe: standard error back to the terminal, with what was
// written to it meanwhile.
static void terminal_release_stderr() {
  if (terminal.held_stderr < 0) return;
  dup2(terminal.saved_stderr, STDERR_FILENO);
  lseek(terminal.held_stderr, 0, SEEK_SET);
  char bytes[1024];
  ssize_t n;
  while ((n = read(terminal.held_stderr, bytes, sizeof bytes)) > 0) {
    ssize_t ignored = write(STDERR_FILENO, bytes, static_cast<size_t>(n));
    (void)ignored;
  }
  close(terminal.held_stderr);
  close(terminal.saved_stderr);
  terminal.held_stderr = -1;
  terminal.saved_stderr = -1;
}

// Async-signal-safe: writes the restore bytes and puts the modes back.
static void terminal_write_all(const char* bytes, size_t length) {
  size_t written = 0;
  while (written < length) {
    ssize_t n = write(STDOUT_FILENO, bytes + written, length - written);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    written += static_cast<size_t>(n);
  }
}

static void terminal_restore_from_signal() {
  if (!terminal.open) return;
  terminal_write_all(terminal.restore_bytes, static_cast<size_t>(terminal.restore_length));
  if (terminal.cursor_style_sent) {
    terminal_write_all(terminal.cursor_style_default, std::strlen(terminal.cursor_style_default));
  }
  if (terminal.title_pushed) terminal_write_all(terminal_title_pop, std::strlen(terminal_title_pop));
  if (terminal.have_saved_modes) tcsetattr(STDIN_FILENO, TCSANOW, &terminal.saved_modes);
  terminal.open = false;
  terminal_release_stderr();
}

static void terminal_fatal_signal(int signal_number) {
  terminal_restore_from_signal();
  leftover_files_remove_all();
  // SA_RESETHAND has put back the default action and SA_NODEFER lets it
  // act now: the program ends by this signal.
  raise(signal_number);
}

static void terminal_wake() {
  if (terminal.wake_pipe[1] >= 0) {
    char byte = 'w';
    ssize_t ignored = write(terminal.wake_pipe[1], &byte, 1);
    (void)ignored;
  }
}

static void terminal_window_changed(int) {
  int saved = errno;
  terminal.resized = 1;
  terminal_wake();
  errno = saved;
}

static void terminal_continued(int) {
  int saved = errno;
  terminal.resumed = 1;
  terminal_wake();
  errno = saved;
}

// The dispositions from before curses started are in old_fatal,
// old_winch and old_cont.
static void terminal_install_signals() {
  for (int i = 0; i < terminal_fatal_signal_count; ++i) {
    int s = terminal_fatal_signals[i];
    // A signal the caller chose to ignore (nohup) stays ignored.
    if (terminal.old_fatal[i].sa_handler == SIG_IGN) continue;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = terminal_fatal_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigaction(s, &action, nullptr);
  }
  struct sigaction wake;
  std::memset(&wake, 0, sizeof wake);
  sigemptyset(&wake.sa_mask);
  wake.sa_flags = SA_RESTART;
  wake.sa_handler = terminal_window_changed;
  sigaction(SIGWINCH, &wake, nullptr);
  wake.sa_handler = terminal_continued;
  sigaction(SIGCONT, &wake, nullptr);
}

static void terminal_remove_signals() {
  for (int i = 0; i < terminal_fatal_signal_count; ++i) sigaction(terminal_fatal_signals[i], &terminal.old_fatal[i], nullptr);
  sigaction(SIGWINCH, &terminal.old_winch, nullptr);
  sigaction(SIGCONT, &terminal.old_cont, nullptr);
}

static short terminal_pair(int foreground, int background) {
  assert(foreground >= 0 && foreground < 16 && background >= 0 && background < 16);
  short& pair = terminal.pairs[foreground][background];
  if (pair == 0 && terminal.next_pair < COLOR_PAIRS && terminal.next_pair <= 0x7FFF) {
    if (init_pair(static_cast<short>(terminal.next_pair), static_cast<short>(foreground), static_cast<short>(background)) == OK) {
      pair = static_cast<short>(terminal.next_pair++);
    }
  }
  // Out of pairs: the terminal's own colours.
  return pair;
}

// Writes one character in one cell (or two, for a wide one) in the look
// of `attribute`.
static void terminal_draw_glyph(int row, int column, terminal_glyph glyph, uint8_t attribute) {
  terminal_style style = terminal_style_of(attribute, terminal.colours, console.video_mode);
  attr_t attrs = A_NORMAL;
  if (style.bold) attrs |= A_BOLD;
  if (style.underline) attrs |= A_UNDERLINE;
  if (style.reverse) attrs |= A_REVERSE;
  if (style.blink) attrs |= A_BLINK;
  if (style.dim) attrs |= A_DIM;
  short pair = 0;
  if (style.foreground >= 0) {
    // A blank is drawn with a foreground other than the background.
    int foreground = style.invisible ? (style.background == 7 ? 0 : 7) : style.foreground;
    pair = terminal_pair(foreground, style.background);
  }
  wchar_t text[2] = {static_cast<wchar_t>(glyph.code_point), L'\0'};
  if (style.invisible) {
    text[0] = L' ';
  } else if (glyph.line_drawing != 0) {
    text[0] = static_cast<wchar_t>(glyph.line_drawing);
    attrs |= A_ALTCHARSET;
  }
  cchar_t cell;
  setcchar(&cell, text, attrs, pair, nullptr);
  // The bottom right cell cannot move the cursor on; curses still shows it
  // and reports an error, which means nothing here.
  mvwadd_wch(stdscr, row, column, &cell);
}

static void terminal_draw_cell(int row, int column, uint8_t byte, uint8_t attribute) {
  terminal_draw_glyph(row, column, terminal_glyph_of(byte, terminal.utf8), attribute);
}

// Whether the terminal shows Big5 pairs now: it is the resident Chinese
// system, in its Chinese mode.
static bool terminal_shows_chinese() { return chinese_system_terminal_in_use() && chinese_system_terminal_chinese(); }

// Whether the locale writes `code_point` as exactly the bytes lead, trail:
// in a Big5 terminal a pair goes out as it is stored, or not as itself.
static bool terminal_writes_as(uint32_t code_point, uint8_t lead, uint8_t trail) {
  char bytes[MB_LEN_MAX];
  std::mbstate_t state{};
  const size_t length = std::wcrtomb(bytes, static_cast<wchar_t>(code_point), &state);
  return length == 2 && static_cast<uint8_t>(bytes[0]) == lead && static_cast<uint8_t>(bytes[1]) == trail;
}

// Draws a whole row of cells with their Big5 pairs.  A character whose
// width the locale sees otherwise than terminal_shown_row (an old
// character table), or that a Big5 locale would not write as its own two
// bytes, is shown as placeholders, so that every later cell stays in its
// column.
static void terminal_draw_chinese_row(int row, int screen_row) {
  const uint8_t* cells = console.cells + 2 * screen_row * console_columns;
  const uint8_t* pairs = console.pairs + screen_row * console_columns;
  bool right[console_columns];
  terminal_vertical_sides(console.cells, console.pairs, console_rows, console_columns, screen_row, right);
  terminal_shown_cell shown[console_columns];
  terminal_shown_row(cells, pairs, console_columns, true, terminal.encoding, right, shown);
  for (int column = 0; column < console_columns; ++column) {
    const terminal_shown_cell& cell = shown[column];
    if (cell.width == 0) continue;
    terminal_glyph glyph = {cell.code_point, cell.line_drawing};
    if (cell.width == 2 && terminal_style_of(cell.attribute, terminal.colours, console.video_mode).invisible) {
      // A blank for each half.
      terminal_draw_glyph(row, column, {' ', 0}, cell.attribute);
      terminal_draw_glyph(row, column + 1, {' ', 0}, cell.attribute);
      ++column;
      continue;
    }
    if (cell.line_drawing == 0 && cell.code_point >= 0x80) {
      bool drawable = wcwidth(static_cast<wchar_t>(cell.code_point)) == cell.width;
      if (drawable && terminal.encoding == terminal_encoding_big5 && cell.width == 2) {
        drawable = terminal_writes_as(cell.code_point, cells[2 * column], cells[2 * column + 2]);
      }
      if (!drawable) glyph = {terminal_placeholder, 0};
      if (!drawable && cell.width == 2) {
        terminal_draw_glyph(row, column, glyph, cell.attribute);
        terminal_draw_glyph(row, column + 1, glyph, cell.attribute);
        ++column;
        continue;
      }
    }
    terminal_draw_glyph(row, column, glyph, cell.attribute);
    if (cell.width == 2) ++column;
  }
}

static void terminal_show_cursor_kind(int kind) {
  if (kind == terminal.sent_cursor_kind) return;
  terminal.sent_cursor_kind = kind;
  if (kind == terminal_cursor_hidden) {
    curs_set(0);
    return;
  }
  if (terminal.cursor_style != nullptr) {
    curs_set(1);
    // DECSCUSR 2 steady block, 4 steady underline.
    terminal_send(tiparm(terminal.cursor_style, kind == terminal_cursor_block ? 2 : 4));
    terminal.cursor_style_sent = true;
    return;
  }
  if (kind == terminal_cursor_block && curs_set(2) != ERR) return;
  curs_set(1);
}

// Lines of the notice shown while the terminal is too small, clipped to
// its width.
static void terminal_draw_small_notice() {
  werase(stdscr);
  char lines[4][64];
  std::snprintf(lines[0], sizeof lines[0], "Terminal too small: %d x %d.", terminal.columns, terminal.rows);
  std::snprintf(lines[1], sizeof lines[1], "qj7memo needs at least 80 x %d.", row_window_fewest_rows);
  std::snprintf(lines[2], sizeof lines[2], "Please enlarge the window.");
  std::snprintf(lines[3], sizeof lines[3], "Esc or Ctrl-C ends qj7memo.");
  for (int i = 0; i < 4 && i < terminal.rows; ++i) mvwaddnstr(stdscr, i, 0, lines[i], terminal.columns);
  terminal_show_cursor_kind(terminal_cursor_hidden);
  wnoutrefresh(stdscr);
  doupdate();
}

// The cursor's screen row, within the screen.
static int terminal_screen_cursor_row() {
  int row = console.cursor_position >> 8;
  return row >= console_rows ? console_rows - 1 : row;
}

// How many screen rows the terminal shows: all 25, or 24 on a terminal of
// 24 rows.
static int terminal_shown_rows() { return terminal.rows < console_rows ? terminal.rows : console_rows; }

// The terminal row that shows the cursor.
static int terminal_cursor_row() {
  int row = terminal_screen_cursor_row() - terminal.top_row;
  if (row < 0) return 0;
  return row >= terminal_shown_rows() ? terminal_shown_rows() - 1 : row;
}

// Chooses the screen rows to show (row_window.h) and gives curses the cells
// that differ from what each terminal row shows now.  When the window moves
// by a row, every terminal row takes the screen row above or below its
// last one, and only the cells where the two differ are sent: the blank
// background around the windows stays as it is.
static void terminal_send_rows() {
  bool cursor_visible = terminal_cursor_kind(console.cursor_shape) != terminal_cursor_hidden;
  terminal.top_row = row_window_top(console.cells, terminal.rows, cursor_visible ? terminal_screen_cursor_row() : -1);
  int shown = terminal_shown_rows();
  const bool chinese = terminal_shows_chinese();
  for (int row = 0; row < shown; ++row) {
    const uint8_t* cells = console.cells + 2 * (row + terminal.top_row) * console_columns;
    uint8_t* sent = terminal.shadow + 2 * row * console_columns;
    if (chinese) {
      // A changed byte or mark can join or part a pair with its
      // neighbours: the row is drawn again whole.
      const size_t row_bytes = 2 * console_columns;
      const uint8_t* pairs = console.pairs + (row + terminal.top_row) * console_columns;
      uint8_t* sent_pairs = terminal.shadow_pairs + row * console_columns;
      if (terminal.repaint || std::memcmp(sent, cells, row_bytes) != 0 ||
          std::memcmp(sent_pairs, pairs, console_columns) != 0) {
        terminal_draw_chinese_row(row, row + terminal.top_row);
        std::memcpy(sent, cells, row_bytes);
        std::memcpy(sent_pairs, pairs, console_columns);
      }
      continue;
    }
    for (int column = 0; column < console_columns; ++column) {
      uint8_t byte = cells[2 * column];
      uint8_t attribute = cells[2 * column + 1];
      if (!terminal.repaint && sent[2 * column] == byte && sent[2 * column + 1] == attribute) continue;
      terminal_draw_cell(row, column, byte, attribute);
      sent[2 * column] = byte;
      sent[2 * column + 1] = attribute;
    }
  }
  terminal.repaint = false;
}

static void terminal_flush_now() {
  if (terminal.too_small) {
    terminal_draw_small_notice();
    return;
  }
  terminal_send_rows();
  terminal_show_cursor_kind(terminal_cursor_kind(console.cursor_shape));
  int row = terminal_cursor_row();
  int column = console.cursor_position & 0xFF;
  if (column >= console_columns) column = console_columns - 1;
  wmove(stdscr, row, column);
  wnoutrefresh(stdscr);
  doupdate();
}

// Takes the terminal's size now and arranges a full repaint.
static void terminal_take_size() {
  struct winsize size;
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    if (size.ws_row != LINES || size.ws_col != COLS) resizeterm(size.ws_row, size.ws_col);
  }
  terminal.rows = LINES;
  terminal.columns = COLS;
  // A terminal one row short shows 24 rows of the screen (row_window.h).
  terminal.too_small = terminal.rows < row_window_fewest_rows || terminal.columns < console_columns;
  werase(stdscr);
  clearok(curscr, TRUE);
  terminal.repaint = true;
  terminal.sent_cursor_kind = -1;
}

// The terminal has gone (end of input, or an error reading it): put it
// back as far as it can be and end as a hangup would.
static void terminal_hang_up() {
  terminal_close();
  signal(SIGHUP, SIG_DFL);
  raise(SIGHUP);
  std::_Exit(128 + SIGHUP);
}

// Esc and Ctrl-C on the too-small notice end the program; every other key
// is dropped.
static void terminal_notice_key(uint16_t key) {
  if (key != 0x011B && key != ascii_key_code(0x03)) return;
  if (terminal.leave != nullptr) terminal.leave();
  leftover_files_remove_all();
  terminal_close();
  std::exit(0);
}

// What the terminal takes itself, as the resident Chinese system, from the
// unit just decoded: Ctrl-Space switches its language and repaints the
// whole screen in the new one; in its Chinese mode a typed character
// becomes the key codes of its Big5 bytes, or a beep when it has none.
// False for every other unit, and for all while it is not the resident
// system.
static bool terminal_chinese_key(key_decode_status status) {
  if (!chinese_system_terminal_in_use()) return false;
  if (terminal.decoder.ctrl_space) {
    chinese_system_terminal_switch();
    terminal.repaint = true;
    return true;
  }
  if (!chinese_system_terminal_chinese() || terminal.decoder.character < 0x80) return false;
  if (status != key_decode_key && status != key_decode_unmapped) return false;
  uint16_t keys[2];
  if (terminal_chinese_keys(terminal.decoder.character, keys) != 2) {
    terminal_bell();
    return true;
  }
  // Both halves or neither: half a character would join the next byte.
  if (console.key_count + 2 > console_key_queue_size) {
    terminal_bell();
    return true;
  }
  console_device_push_key(keys[0]);
  console_device_push_key(keys[1]);
  return true;
}

// Hands decoded keys to the console; while the terminal is too small they
// are dropped, but for the notice's own keys.
static void terminal_decode(bool timed_out) {
  // A Big5 terminal sends a character's two bytes as they are.
  terminal.decoder.high_bytes_raw = terminal.encoding == terminal_encoding_big5 && terminal_shows_chinese();
  for (;;) {
    uint16_t key = 0;
    key_decode_status status = key_decoder_next(&terminal.decoder, timed_out, &key);
    if (status == key_decode_empty || status == key_decode_incomplete) return;
    if (terminal.too_small) {
      if (status == key_decode_key) terminal_notice_key(key);
      continue;
    }
    if (terminal_chinese_key(status)) continue;
    if (status == key_decode_key) {
      if (!console_device_push_key(key)) terminal_bell();
    } else if (status == key_decode_unmapped) {
      terminal_bell();
    }
  }
}

static void terminal_wait_for_keys() {
  assert(terminal.open);
  for (;;) {
    bool resumed = terminal.resumed != 0;
    if (resumed) {
      terminal.resumed = 0;
      terminal.resized = 1;
    }
    if (terminal.resized) {
      terminal.resized = 0;
      terminal_take_size();
    }
    terminal_flush_now();
    if (resumed) terminal_send(terminal.keypad_transmit);
    struct pollfd fds[2];
    fds[0].fd = STDIN_FILENO;
    fds[0].events = POLLIN;
    fds[0].revents = 0;
    fds[1].fd = terminal.wake_pipe[0];
    fds[1].events = POLLIN;
    fds[1].revents = 0;
    int timeout = terminal.decoder.count > 0 ? terminal.escape_wait_ms : -1;
    int ready = poll(fds, 2, timeout);
    if (ready < 0) continue;  // interrupted by a signal
    if (ready == 0) {
      terminal_decode(true);
    } else {
      if ((fds[1].revents & POLLIN) != 0) {
        char drain[64];
        while (read(terminal.wake_pipe[0], drain, sizeof drain) > 0) {
        }
      }
      if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        uint8_t bytes[64];
        ssize_t n = read(STDIN_FILENO, bytes, sizeof bytes);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) terminal_hang_up();
        for (int offset = 0; n > 0 && offset < n;) {
          offset += key_decoder_add(&terminal.decoder, bytes + offset, static_cast<int>(n) - offset);
          terminal_decode(false);
        }
      }
    }
    if (console.key_count > 0) return;
  }
}

static void terminal_bell() {
  if (terminal.open) beep();
}

static void terminal_close_at_exit() { terminal_close(); }

void terminal_set_leave(void (*leave)()) { terminal.leave = leave; }

// Sends a title: the start sequence, the text, the end sequence.
static void terminal_send_title(const char* text) {
  std::fputs(terminal.title_start, stdout);
  std::fputs(text, stdout);
  std::fputs(terminal.title_end, stdout);
  std::fflush(stdout);
}

// Terminals that take a title: those whose entry has a status line that is
// the title (tsl, with fsl to end it) or that are marked as taking xterm's
// title sequence (XT).  The user's title goes on the title stack first.
static void terminal_start_title() {
  terminal.title_start[0] = '\0';
  terminal.title_end[0] = '\0';
  terminal.title_sent[0] = '\0';
  terminal.title_pushed = false;
  const char* start = terminal_capability("tsl");
  const char* end = terminal_capability("fsl");
  if (start != nullptr && end != nullptr) {
    int n = terminal_without_padding(start, terminal.title_start, sizeof terminal.title_start - 1);
    terminal.title_start[n] = '\0';
    n = terminal_without_padding(end, terminal.title_end, sizeof terminal.title_end - 1);
    terminal.title_end[n] = '\0';
  } else if (tigetflag("XT") > 0) {
    std::strcpy(terminal.title_start, "\033]2;");
    std::strcpy(terminal.title_end, "\007");
  } else {
    return;
  }
  terminal_send(terminal_title_push);
  terminal.title_pushed = true;
  terminal_show_title(nullptr);
}

static void terminal_show_title(const char* name) {
  if (!terminal.open || !terminal.title_pushed) return;
  char text[sizeof terminal.title_sent];
  terminal_title_text(name, terminal.utf8, text, sizeof text);
  if (std::strcmp(text, terminal.title_sent) == 0) return;
  std::strcpy(terminal.title_sent, text);
  terminal_send_title(text);
}

static void terminal_restore_title() {
  if (!terminal.title_pushed) return;
  terminal_send(terminal_title_pop);
  terminal.title_pushed = false;
}

// A terminal type to suggest in a refusal: the first of a few common ones
// that this system has an entry for.
static const char* terminal_suggested_type() {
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

// Starts curses on `type` (TERM; null when unset), or, when terminfo has no
// entry for it, on the nearest entry of its family, saying so in one line.
// False after one line on standard error saying why and which TERM to try.
static bool terminal_start_curses(const char* type) {
  terminal.screen = nullptr;
  if (type != nullptr && type[0] != '\0') terminal.screen = newterm(type, stdout, stdin);
  if (terminal.screen == nullptr) {
    const char* fallback = terminal_fallback_type(type);
    if (fallback != nullptr) terminal.screen = newterm(fallback, stdout, stdin);
    if (terminal.screen != nullptr) {
      std::fprintf(stderr, "qj7memo: no terminfo entry for TERM=%s; using %s\n", type, fallback);
    } else if (type == nullptr || type[0] == '\0') {
      std::fprintf(stderr, "qj7memo cannot use this terminal (TERM is not set); try TERM=%s\n", terminal_suggested_type());
      return false;
    } else {
      std::fprintf(stderr, "qj7memo cannot use this terminal (TERM=%s): no terminfo entry for it; try TERM=%s\n", type,
                   terminal_suggested_type());
      return false;
    }
  }
  set_term(terminal.screen);
  if (terminal_capability("cup") == nullptr) {
    endwin();
    delscreen(terminal.screen);
    terminal.screen = nullptr;
    std::fprintf(stderr, "qj7memo cannot use this terminal (TERM=%s): it cannot place the cursor; try TERM=%s\n",
                 type != nullptr ? type : "", terminal_suggested_type());
    return false;
  }
  return true;
}

const char* terminal_fallback_character_type(const char* lc_all, const char* lc_ctype, const char* lang) {
  const char* const names[] = {lc_all, lc_ctype, lang};
  for (const char* name : names) {
    if (name == nullptr || name[0] == '\0') continue;
    const char* dot = std::strchr(name, '.');
    if (dot == nullptr) return nullptr;
    char codeset[16];
    size_t length = std::strcspn(dot + 1, "@");
    if (length >= sizeof codeset) return nullptr;
    std::memcpy(codeset, dot + 1, length);
    codeset[length] = '\0';
    return terminal_encoding_of(codeset) == terminal_encoding_utf8 ? "C.UTF-8" : nullptr;
  }
  return nullptr;
}

// The locale from the environment.  A locale that is named but not
// installed (zh_TW.UTF-8 often is not) leaves the C locale; when its name
// says UTF-8 the character type is C.UTF-8's, so that the terminal's UTF-8
// is still written and read as such.
static void terminal_set_locale() {
  if (std::setlocale(LC_ALL, "") != nullptr) return;
  const char* fallback = terminal_fallback_character_type(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"));
  if (fallback != nullptr) std::setlocale(LC_CTYPE, fallback);
}

int terminal_open() {
  if (terminal.open) return 0;
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    std::fputs("qj7memo needs a terminal: standard input and output must both be a terminal\n", stderr);
    return -1;
  }
  terminal_set_locale();
  terminal.encoding = terminal_encoding_of(nl_langinfo(CODESET));
  terminal.utf8 = terminal.encoding == terminal_encoding_utf8;
  terminal.have_saved_modes = tcgetattr(STDIN_FILENO, &terminal.saved_modes) == 0;

  // Dispositions before curses puts in its own, to be put back at the end.
  for (int i = 0; i < terminal_fatal_signal_count; ++i) sigaction(terminal_fatal_signals[i], nullptr, &terminal.old_fatal[i]);
  sigaction(SIGWINCH, nullptr, &terminal.old_winch);
  sigaction(SIGCONT, nullptr, &terminal.old_cont);

  const char* type = std::getenv("TERM");
  if (!terminal_start_curses(type)) return -1;
  // raw rather than cbreak: Ctrl-C, Ctrl-Z, Ctrl-S and Ctrl-Q are keys.
  raw();
  noecho();
  nonl();
  meta(stdscr, TRUE);
  intrflush(stdscr, FALSE);
  // The bytes are decoded here, not by curses.
  keypad(stdscr, FALSE);
  typeahead(-1);
  scrollok(stdscr, FALSE);
  leaveok(stdscr, FALSE);

  terminal.colours = terminal_no_colours;
  if (has_colors() && start_color() == OK && COLORS >= 8) {
    terminal.colours = COLORS >= 16 ? terminal_16_colours : terminal_8_colours;
    // Without this curses takes the terminal's own colours to be white on
    // black and sends "default" for PC black, which is wrong on a terminal
    // with a light background.  Pair 0 (the notice, the area beyond 80 x 25)
    // is the terminal's own colours.
    use_default_colors();
  }
  std::memset(terminal.pairs, 0, sizeof terminal.pairs);
  terminal.next_pair = 1;
  console.video_mode = terminal_video_mode_for(terminal.colours);

  terminal.cursor_style = terminal_capability("Ss");
  terminal.cursor_style_default[0] = '\0';
  if (terminal.cursor_style != nullptr) {
    int n = terminal_without_padding(tiparm(terminal.cursor_style, 0), terminal.cursor_style_default,
                                     sizeof terminal.cursor_style_default - 1);
    terminal.cursor_style_default[n] = '\0';
  }
  terminal.cursor_style_sent = false;
  terminal.escape_wait_ms = terminal_escape_wait_for(std::getenv("ESCDELAY"));
  // Application keypad mode, so that keypad Enter sends ESC O M rather
  // than a plain CR.
  terminal.keypad_transmit = terminal_capability("smkx");
  terminal.keypad_local = terminal_capability("rmkx");
  terminal_build_restore_bytes();

  terminal.wake_pipe[0] = -1;
  terminal.wake_pipe[1] = -1;
  if (pipe(terminal.wake_pipe) == 0) {
    for (int fd : terminal.wake_pipe) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
  terminal.resized = 0;
  terminal.resumed = 0;
  key_decoder_reset(&terminal.decoder);
  terminal.sent_cursor_kind = -1;
  terminal_hold_stderr();
  terminal.open = true;
  terminal_install_signals();
  if (!terminal.exit_hook_registered) {
    std::atexit(terminal_close_at_exit);
    terminal.exit_hook_registered = true;
  }
  // The first update enters the alternate screen and sets curses' modes
  // (keypad transmit off among them); keypad transmit goes on after it.
  terminal_take_size();
  wnoutrefresh(stdscr);
  doupdate();
  terminal_send(terminal.keypad_transmit);
  terminal_start_title();
  console_device_attach(&terminal_driver);
  return 0;
}

void terminal_close() {
  if (!terminal.open) return;
  if (!terminal.too_small) terminal_flush_now();
  console_device_attach(nullptr);
  terminal_remove_signals();
  wattrset(stdscr, A_NORMAL);
  if (terminal.cursor_style_sent) terminal_send(terminal.cursor_style_default);
  terminal_send(terminal.keypad_local);
  terminal_restore_title();
  curs_set(1);
  endwin();
  delscreen(terminal.screen);
  terminal.screen = nullptr;
  for (int& fd : terminal.wake_pipe) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  terminal.open = false;
  std::fflush(stdout);
  std::fflush(stderr);
  terminal_release_stderr();
}

void terminal_flush() {
  if (!terminal.open) return;
  if (terminal.resized) {
    terminal.resized = 0;
    terminal_take_size();
  }
  terminal_flush_now();
}
