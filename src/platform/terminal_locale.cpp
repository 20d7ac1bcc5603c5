/*
 * Applies the environment's locale to the process, then reduces the codeset actually in force to
 * one of three encodings; the fallback choice uses the same name matching.
 */
#include "platform/terminal_locale.h"

#include <langinfo.h>

#include <clocale>
#include <cstdlib>
#include <cstring>

int terminal_locale_encoding_of(const char* codeset) {
  if (codeset == nullptr) return terminal_locale_encoding_other;
  char name[24];
  int length = 0;
  for (const char* p = codeset; *p != '\0'; ++p) {
    // Dropping separators and lowering ASCII letters makes "UTF-8" and "utf8" compare equal.
    if (*p == '-' || *p == '_') continue;
    // Stops at 23 kept characters, leaving room for the terminator.
    if (length == static_cast<int>(sizeof name) - 1) return terminal_locale_encoding_other;
    name[length++] = *p >= 'A' && *p <= 'Z' ? static_cast<char>(*p - 'A' + 'a') : *p;
  }
  name[length] = '\0';
  if (std::strcmp(name, "utf8") == 0) return terminal_locale_encoding_utf8;
  if (std::strcmp(name, "big5") == 0 || std::strcmp(name, "big5hkscs") == 0) return terminal_locale_encoding_big5;
  return terminal_locale_encoding_other;
}

const char* terminal_locale_fallback_character_type(const char* lc_all, const char* lc_ctype, const char* lang) {
  const char* const names[] = {lc_all, lc_ctype, lang};
  for (const char* name : names) {
    // The first non-empty name decides alone: LC_ALL "C" has no dot and gives null even when LANG
    // says UTF-8.
    if (name == nullptr || name[0] == '\0') continue;
    const char* dot = std::strchr(name, '.');
    if (dot == nullptr) return nullptr;
    char codeset[16];
    // Leaves out a modifier: "UTF-8@x" gives length 5.
    size_t length = std::strcspn(dot + 1, "@");
    if (length >= sizeof codeset) return nullptr;
    std::memcpy(codeset, dot + 1, length);
    codeset[length] = '\0';
    return terminal_locale_encoding_of(codeset) == terminal_locale_encoding_utf8 ? "C.UTF-8" : nullptr;
  }
  return nullptr;
}

int terminal_locale_set() {
  if (std::setlocale(LC_ALL, "") == nullptr) {
    const char* fallback =
        terminal_locale_fallback_character_type(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"));
    if (fallback != nullptr) std::setlocale(LC_CTYPE, fallback);
  }
  // Asked after both setlocale calls, so a fallback that failed is not reported as UTF-8.
  return terminal_locale_encoding_of(nl_langinfo(CODESET));
}
