// The window title's text (terminal_title.h), checked without a terminal.
#include "platform/terminal_title.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(TerminalTitle, NamesTheOpenFileWithNoControlCharacters) {
  const struct {
    const char* name;
    bool utf8;
    const char* title;
  } cases[] = {
      {nullptr, true, "qj7memo"},
      {"", true, "qj7memo"},
      {"book.qj7", true, "qj7memo — book.qj7"},
      {"book.qj7", false, "qj7memo - book.qj7"},
      {"/home/u/notes.mem", true, "qj7memo — /home/u/notes.mem"},
      // A name cannot end the title early or start a sequence of its own.
      {"a\x07" "b\x1b]2;x", true, "qj7memo — a•b←]2;x"},
      {"a\x07" "b\x1b]2;x", false, "qj7memo - a?b?]2;x"},
      {"caf\x82", true, "qj7memo — café"},  // code page 437 é
      {"caf\x82\x7f", false, "qj7memo - caf??"},
  };
  for (const auto& c : cases) {
    char title[256];
    int length = terminal_title_text(c.name, c.utf8, title, sizeof title);
    EXPECT_STREQ(title, c.title) << (c.name != nullptr ? c.name : "(none)");
    EXPECT_EQ(length, static_cast<int>(std::strlen(c.title)));
  }
}

TEST(TerminalTitle, ALongNameIsCutOnACharacterBoundary) {
  std::string name(300, '\x82');  // é, two bytes each in UTF-8
  char title[32];
  int length = terminal_title_text(name.c_str(), true, title, sizeof title);
  EXPECT_LT(length, static_cast<int>(sizeof title));
  EXPECT_EQ(static_cast<int>(std::strlen(title)), length);
  // "qj7memo — " is 12 bytes; then whole two-byte characters only.
  EXPECT_EQ((length - 12) % 2, 0);
  EXPECT_EQ(std::string(title, 12), "qj7memo — ");
}
