// The terminfo entry used when TERM has none (terminal_caps.h), checked
// without a terminal.
#include "platform/terminal_caps.h"

#include <gtest/gtest.h>

// Runs a table of TERM values through terminal_caps_fallback_type and compares the names returned:
// "vt220-am" falls back to "vt220", the unfamiliar "someterm-256color" to "xterm-256color", while
// "dumb", an empty type and a null one must give null.
TEST(TerminalFallback, TypesWithoutAnEntryGetTheirFamilysEntry) {
  const struct {
    const char* type;
    const char* fallback;  // null: none
  } cases[] = {
      {"xterm-kitty", "xterm-256color"},
      {"alacritty", "xterm-256color"},
      {"alacritty-direct", "xterm-256color"},
      {"foot", "xterm-256color"},
      {"foot-extra", "xterm-256color"},
      {"wezterm", "xterm-256color"},
      {"xterm-ghostty", "xterm-256color"},
      {"tmux-256color", "screen-256color"},
      {"tmux", "screen-256color"},
      {"screen.xterm-new", "screen"},
      {"screen-256color-bce", "screen-256color"},
      {"rxvt-unicode-256color", "rxvt-unicode-256color"},
      {"rxvt-unicode", "rxvt"},
      {"linux-16color", "linux"},
      {"vt220-am", "vt220"},
      {"vt102", "vt100"},
      {"someterm-256color", "xterm-256color"},
      {"qj7-no-such-terminal", nullptr},
      {"dumb", nullptr},
      {"", nullptr},
      {nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const char* got = terminal_caps_fallback_type(c.type);
    // The label keeps a null type apart from the empty string, which is a case of its own.
    SCOPED_TRACE(c.type != nullptr ? c.type : "(unset)");
    if (c.fallback == nullptr) {
      // The message is evaluated only on failure, when got is not null.
      EXPECT_EQ(got, nullptr) << got;
    } else {
      // A null here ends the whole test, skipping the later cases; a wrong name below is recorded
      // and the loop goes on.
      ASSERT_NE(got, nullptr);
      EXPECT_STREQ(got, c.fallback);
    }
  }
}
