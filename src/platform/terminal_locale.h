// The terminal front end's locale: set from the environment at start, and
// the character set it writes (UTF-8, Big5 or another), which chooses how
// the cells' bytes are shown (terminal_rows.h) and how typed bytes are
// read (terminal_input.h).
//
// terminal_locale_encoding_of and terminal_locale_fallback_character_type
// are pure, and tested from tables.
#pragma once

// The character set the terminal's locale writes.
inline constexpr int terminal_locale_encoding_other = 0;
inline constexpr int terminal_locale_encoding_utf8 = 1;
inline constexpr int terminal_locale_encoding_big5 = 2;

// The encoding for the character set name nl_langinfo(CODESET) gives.
int terminal_locale_encoding_of(const char* codeset);

// The locale for the character type when setlocale(LC_ALL, "") fails (the
// named locale is not installed): "C.UTF-8" when the first set of the
// three names (LC_ALL, LC_CTYPE, LANG; an empty one counts as unset) says
// UTF-8 as its codeset, else null (the C locale stays).
const char* terminal_locale_fallback_character_type(const char* lc_all, const char* lc_ctype, const char* lang);

// Sets the locale from the environment.  A locale that is named but not
// installed (zh_TW.UTF-8 often is not) leaves the C locale; when its name
// says UTF-8 the character type is C.UTF-8's, so that the terminal's UTF-8
// is still written and read as such.  Gives the encoding the locale now
// writes (terminal_locale_encoding_*).
int terminal_locale_set();
