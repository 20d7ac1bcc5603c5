#include "ops/memo_open_flow.h"

#include <cassert>
#include <cstring>

#include "env/message_catalogue.h"
#include "memo/memo_file.h"
#include "memo/memo_report.h"
#include "ops/typed_file_name.h"
#include "platform/file_io.h"
#include "ui/console.h"
#include "ui/message_box.h"
#include "ui/saved_screen.h"
#include "ui/window.h"

void memo_open_or_create(const char* path) {
  assert(path != nullptr);
  char expanded[4096];
  path = typed_file_name_expand(path, expanded, sizeof expanded);
  if (std::strlen(path) >= static_cast<size_t>(memo_path_size)) {
    show_error(message_cannot_open);
    return;
  }
  int tag = memo_check_tag(path);
  if (tag == 0) {
    show_error(message_not_memo_file);
    return;
  }
  if (tag == -1) {
    // Only a name that does not exist is a new file: one that exists but
    // cannot be read must not be emptied by the create.
    if (file_io.kind(path) != file_kind_missing) {
      show_error(message_cannot_open);
      return;
    }
    if (ask_yes_no(message_open_new_file) != 1) return;
    if (!memo_report(memo_create(path))) return;
  }
  uint16_t position = 0;
  uint16_t shape = 0;
  int16_t notice = show_notice(message_working, &position, &shape);
  // Its messages come while the notice still stands, as the work does.
  const memo_result opened = memo_open(path);
  memo_report(opened);
  if (memo_ok(opened)) std::memcpy(memo.path, path, std::strlen(path) + 1);
  if (notice != -1) {
    saved_screen_restore(notice, 1);
    restore_cursor(position, shape);
  }
}
