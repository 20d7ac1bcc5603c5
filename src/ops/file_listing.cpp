/*
 * Judges a name by its upper-cased last path component first, so the memo tag is checked only for
 * names that pass the type tests.
 */
#include "ops/file_listing.h"

#include <cassert>
#include <cctype>
#include <cstring>
#include <string>

#include "memo/memo_file.h"

// The refused file types, compared without regard to letter case.
static const char* const refused_types[] = {".EXE", ".COM", ".LIB", ".OBJ", ".WB$",
                                            ".NDX", ".NTX", ".DBF", ".WKU"};

// Upper-case copy of the last path component of `name`.
static std::string file_listing_upper_leaf(const char* name) {
  const char* slash = std::strrchr(name, '/');
  std::string leaf = slash != nullptr ? slash + 1 : name;
  // The cast keeps bytes above 127 from reaching toupper as negative values, which is undefined.
  for (char& c : leaf) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return leaf;
}

int is_listable_file(const char* name, int mode) {
  assert(name != nullptr);
  const std::string leaf = file_listing_upper_leaf(name);
  for (const char* type : refused_types) {
    // Matches anywhere in the name: "a.exe.txt" is refused too.
    if (leaf.find(type) != std::string::npos) return -1;
  }
  if (leaf.find(".SYS") != std::string::npos && leaf.find("CONFIG.SYS") == std::string::npos) return -1;
  if (mode == 0 && memo_check_tag(name) == 1) return -1;
  // A tag result of -1, as for a missing file, is refused here but passes mode 0.
  if (mode == 1 && memo_check_tag(name) != 1) return -1;
  return 0;
}

file_picker_filter file_listing_filter(int mode) {
  return file_picker_filter{is_listable_file, mode, memo.sort_descending != 0};
}
