// "~" at the start of a typed file name.
#include "ops/typed_file_name.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/system_environment.h"

namespace {

// What test_variable reports for HOME, with null standing for unset. It is a borrowed pointer, so
// the string behind it must outlive the expansions, and each test sets it before it expands
// anything.
const char* test_home = nullptr;

const char* test_variable(const char* name) { return std::strcmp(name, "HOME") == 0 ? test_home : nullptr; }

// Two users: ann in /home/ann, root in /.
int test_user_home(const char* user, char* out, size_t size) {
  const char* home = std::strcmp(user, "ann") == 0 ? "/home/ann" : std::strcmp(user, "root") == 0 ? "/" : nullptr;
  // The comparison is >= because the terminating null needs a byte too: "/home/ann" has 9
  // characters and fits only from size 10 up.
  if (home == nullptr || std::strlen(home) >= size) return -1;
  std::strcpy(out, home);
  return 0;
}

class typed_file_name_test : public ::testing::Test {
 protected:
  void SetUp() override {
    system_environment.variable = test_variable;
    system_environment.user_home = test_user_home;
  }
  void TearDown() override { system_environment_reset(); }
};

TEST_F(typed_file_name_test, a_leading_tilde_is_a_home_directory) {
  const struct {
    const char* home;  // HOME, null: unset
    const char* typed;
    const char* expanded;
  } cases[] = {
      {"/home/me", "~/notes.mem", "/home/me/notes.mem"},
      {"/home/me", "~", "/home/me"},
      {"/home/me/", "~/notes.mem", "/home/me/notes.mem"},  // no doubled slash
      {"/", "~/notes.mem", "/notes.mem"},
      {"/home/me", "~/", "/home/me/"},
      {"/home/me", "~ann/book.qj7", "/home/ann/book.qj7"},
      {"/home/me", "~ann", "/home/ann"},
      {"/home/me", "~root/x", "/x"},
      // Left as typed: no such user, no HOME, a tilde elsewhere.
      {"/home/me", "~nobody-here/x", "~nobody-here/x"},
      {nullptr, "~/notes.mem", "~/notes.mem"},
      {"", "~/notes.mem", "~/notes.mem"},
      {"/home/me", "notes~/x", "notes~/x"},
      {"/home/me", "./~/x", "./~/x"},
      {"/home/me", "$HOME/x", "$HOME/x"},
      {"/home/me", "", ""},
  };
  for (const auto& c : cases) {
    // A null home is swapped for text first, since appending a null char pointer to a std::string
    // is undefined.
    SCOPED_TRACE(std::string(c.typed) + " with HOME " + (c.home != nullptr ? c.home : "(unset)"));
    test_home = c.home;
    char out[256];
    EXPECT_STREQ(typed_file_name_expand(c.typed, out, sizeof out), c.expanded);
    // The same case runs through the in-place form, where one buffer is both input and result, so
    // both forms must agree.
    char here[101];
    std::strcpy(here, c.typed);
    typed_file_name_expand_here(here, sizeof here);
    EXPECT_STREQ(here, c.expanded);
  }
}

TEST_F(typed_file_name_test, an_expansion_that_does_not_fit_leaves_the_name_as_typed) {
  // The home is 91 characters and the part after the tilde 23, so the result needs 114 where small
  // holds 100 and a null.
  std::string home = "/" + std::string(90, 'h');
  test_home = home.c_str();
  char small[101];
  std::strcpy(small, "~/a-name-of-twenty-chars");
  typed_file_name_expand_here(small, sizeof small);
  EXPECT_STREQ(small, "~/a-name-of-twenty-chars");
  // Here 91 + 2 characters cannot fit in 16 bytes, and the returned string is the name as typed.
  char out[16];
  EXPECT_STREQ(typed_file_name_expand("~/x", out, sizeof out), "~/x");
  // With room it is expanded.
  char big[256];
  EXPECT_EQ(std::string(typed_file_name_expand("~/a-name-of-twenty-chars", big, sizeof big)),
            home + "/a-name-of-twenty-chars");
}

}  // namespace
