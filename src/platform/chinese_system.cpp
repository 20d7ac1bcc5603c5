/*
 * Holds the global table of service functions and swaps it whole between two constant sets: one in
 * which nothing answers, and one in which the user's terminal answers the two CCh queries. The
 * table starts with the first set; chinese_system_use_terminal installs the second when the
 * environment asks for it. The terminal's mode is kept outside the table, shared by the mode
 * query, the switch and the functions that install or reset a set.
 */
#include "platform/chinese_system.h"

#include <cassert>
#include <cstring>

#include "platform/system_environment.h"

// No resident Chinese system and no double-byte DOS here: every service
// goes unanswered and leaves its outputs as they were.
static bool absent_query_cc_information(uint16_t*) { return false; }
static bool absent_query_cc_mode(uint8_t*) { return false; }
static bool absent_read_interrupt_vector(uint8_t, uint16_t*, uint16_t*) { return false; }
static bool absent_read_memory(uint16_t, uint16_t, uint8_t*, uint16_t) { return false; }
static bool absent_query_video_state(uint8_t*) { return false; }
static bool absent_query_91_presence(uint16_t*, uint16_t*) { return false; }
static bool absent_query_91_code(uint16_t*, uint8_t*) { return false; }
static bool absent_query_91_mode(uint16_t*) { return false; }
static bool absent_query_59_presence(uint8_t*) { return false; }
static bool absent_query_64_state(uint8_t*) { return false; }
static void absent_select_5e00() {}
static bool absent_query_6f_code(uint16_t*) { return false; }
static bool absent_query_db80(uint16_t*, uint16_t*) { return false; }
static bool absent_query_dbe0_table(uint8_t*) { return false; }
static bool absent_query_4b82(uint16_t*) { return false; }
static bool absent_query_printer_21(uint16_t*) { return false; }
static bool absent_query_printer_16_mode(uint8_t*) { return false; }
static bool absent_query_dbcs_table(uint16_t*) { return false; }
static bool absent_cc_convert_character(uint8_t, uint16_t, uint16_t*) { return false; }
static bool absent_convert_string_91(uint8_t, const char*, char*, size_t) { return false; }

// The entries are matched to the members by position. A member added to the record needs its entry
// at the same place here, and one left off the end would be a null pointer to call.
static constexpr chinese_system_methods absent_methods = {
    absent_query_cc_information,
    absent_query_cc_mode,
    absent_read_interrupt_vector,
    absent_read_memory,
    absent_query_video_state,
    absent_query_91_presence,
    absent_query_91_code,
    absent_query_91_mode,
    absent_query_59_presence,
    absent_query_64_state,
    absent_select_5e00,
    absent_query_6f_code,
    absent_query_db80,
    absent_query_dbe0_table,
    absent_query_4b82,
    absent_query_printer_21,
    absent_query_printer_16_mode,
    absent_query_dbcs_table,
    absent_cc_convert_character,
    absent_convert_string_91,
};

// Constant-initialised, so it is ready before any other start-up code runs.
constinit chinese_system_methods chinese_system = absent_methods;

const chinese_system_methods& chinese_system_absent() { return absent_methods; }

// The terminal's own state: its mode, Chinese from the start.
struct terminal_system_state {
  bool chinese;
};

// The mode query turns this into bit 1 of BL and keeps the other bits: FFh passed in comes back as
// FDh while true, and as FFh while false.
constinit static terminal_system_state terminal_system = {true};

void chinese_system_reset() {
  chinese_system = absent_methods;
  // Copying the table does not touch the mode, so it has to be put back separately.
  terminal_system.chinese = true;
}

// The information block of a video service CCh system: code type 1.
static bool terminal_query_cc_information(uint16_t* code_type_word) {
  *code_type_word = 1;
  return true;
}

// BL bit 1 clear: Chinese.
static bool terminal_query_cc_mode(uint8_t* bl) {
  *bl = terminal_system.chinese ? static_cast<uint8_t>(*bl & ~0x02) : static_cast<uint8_t>(*bl | 0x02);
  return true;
}

// The terminal answers the CCh video service; every other probe finds
// nothing, as with no system.
static constexpr chinese_system_methods terminal_methods_make() {
  // Starting from the absent set leaves every member not replaced below with a function that can
  // be called and refuses, rather than a null pointer.
  chinese_system_methods m = absent_methods;
  m.query_cc_information = terminal_query_cc_information;
  m.query_cc_mode = terminal_query_cc_mode;
  return m;
}

static constexpr chinese_system_methods terminal_methods = terminal_methods_make();

const chinese_system_methods& chinese_system_terminal() { return terminal_methods; }

// The first of `names` that is set and not empty, or null.
static const char* first_set(const char* (*variable)(const char*), const char* const* names, int count) {
  // The order of `names` is the precedence. An empty value is passed over, so LC_ALL="" with
  // LANG=zh_TW gives "zh_TW".
  for (int i = 0; i < count; ++i) {
    const char* value = variable(names[i]);
    if (value != nullptr && value[0] != '\0') return value;
  }
  return nullptr;
}

static char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether the codeset of locale name `name` is Big5 or Big5-HKSCS.
static bool codeset_is_big5(const char* name) {
  const char* dot = std::strchr(name, '.');
  if (dot == nullptr) return false;
  // Room for 15 characters and the terminator; the longest name compared below, "big5hkscs", has
  // 9.
  char codeset[16];
  int length = 0;
  for (const char* p = dot + 1; *p != '\0' && *p != '@'; ++p) {
    // Separators are dropped before the length is checked, so "zh_HK.Big5-HKSCS@x" is reduced to
    // "big5hkscs". A codeset that still overflows the buffer could match neither name.
    if (*p == '-' || *p == '_') continue;
    if (length == static_cast<int>(sizeof codeset) - 1) return false;
    codeset[length++] = lower_ascii(*p);
  }
  codeset[length] = '\0';
  return std::strcmp(codeset, "big5") == 0 || std::strcmp(codeset, "big5hkscs") == 0;
}

// Whether locale name `name` is Chinese for Taiwan, Hong Kong or Macau.
static bool language_is_traditional_chinese(const char* name) {
  static const char* const regions[] = {"zh_TW", "zh_HK", "zh_MO"};
  for (const char* region : regions) {
    // The character after the five must end the region: "zh_TW.UTF-8" matches, "zh_TWN" does not.
    // Case counts here, unlike in the codeset.
    if (std::strncmp(name, region, 5) == 0 && (name[5] == '\0' || name[5] == '.' || name[5] == '@')) return true;
  }
  return false;
}

bool chinese_system_terminal_wanted(const char* (*variable)(const char* name)) {
  assert(variable != nullptr);
  const char* force = variable("QJ7_CHINESE");
  // Only exactly "1" or "0" settles the matter; with another value, such as "yes", the locale
  // decides.
  if (force != nullptr && std::strcmp(force, "1") == 0) return true;
  if (force != nullptr && std::strcmp(force, "0") == 0) return false;
  static const char* const messages[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  const char* language = first_set(variable, messages, 3);
  if (language != nullptr && language_is_traditional_chinese(language)) return true;
  // A second list, because the language of messages and the character set can be set apart:
  // LC_MESSAGES=en_US with LC_CTYPE=zh_TW.Big5 fails the first test and passes this one. LC_ALL
  // heads both lists, so LC_ALL=C hides a Chinese LANG from both.
  static const char* const character_type[] = {"LC_ALL", "LC_CTYPE", "LANG"};
  const char* ctype = first_set(variable, character_type, 3);
  return ctype != nullptr && codeset_is_big5(ctype);
}

bool chinese_system_use_terminal() {
  // Declining leaves the table and the mode as they were; it does not install the absent set.
  if (!chinese_system_terminal_wanted(system_environment.variable)) return false;
  chinese_system = terminal_methods;
  terminal_system.chinese = true;
  return true;
}

bool chinese_system_terminal_in_use() {
  // Found by comparing the two installed functions instead of keeping a flag, so replacing either
  // of them directly in the table makes this false, while replacing other members does not.
  return chinese_system.query_cc_information == terminal_query_cc_information &&
         chinese_system.query_cc_mode == terminal_query_cc_mode;
}

bool chinese_system_terminal_chinese() { return terminal_system.chinese; }

// Flips the mode whether or not the terminal's set is installed. Nothing is told of the change; it
// shows the next time the mode is asked for.
void chinese_system_terminal_switch() { terminal_system.chinese = !terminal_system.chinese; }
