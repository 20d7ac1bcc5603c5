#include "ops/record_delete.h"

#include <cassert>
#include <cstring>

#include "env/message_catalogue.h"
#include "memo/memo_file.h"
#include "memo/memo_report.h"
#include "memo/memo_record.h"
#include "ops/content_viewer.h"
#include "store/list_store.h"
#include "ui/console.h"
#include "ui/form.h"
#include "ui/line_editor.h"
#include "ui/message_box.h"
#include "ui/saved_screen.h"
#include "ui/window.h"

// The card: 48 x 7 interior cells, centred; fields of 35 cells from the
// label column + 10; buttons 12 cells wide, 16 columns apart.
static const int card_width = 48;
static const int card_height = 7;
static const int card_field_width = 35;
static const int card_button_width = 12;
static const int card_button_step = 16;
static const int card_button_count = 3;

enum card_button : int { button_view = 0, button_enter = 1, button_cancel = 2 };

// The record on the card, for its buttons.
struct card_state {
  const uint8_t* image;
  int row;
  int column;
};

static int card_button_taken(void* context, int place) {
  const card_state* card = static_cast<const card_state*>(context);
  if (place == button_view) {
    view_record_content(memo_get_i32(card->image + memo_image_first_block));
  } else if (place == button_enter) {
    put_padded("", card->row + 2, card->column + 10, card_field_width);
    put_padded("", card->row + 4, card->column + 10, card_field_width);
  }
  return form_leave;
}

int record_card(const uint8_t* image, int row, int column) {
  assert(image != nullptr);
  char name[memo_name_size + 1];
  char remark[memo_remark_size + 1];
  memo_image_texts(image, name, remark);
  put_padded(name, row + 2, column + 10, card_field_width);
  put_padded(remark, row + 4, column + 10, card_field_width);

  form_place places[card_button_count];
  const int results[card_button_count] = {record_card_viewed, record_card_delete, record_card_leave};
  for (int i = 0; i < card_button_count; ++i) {
    places[i] = {form_button, row + 6, column + card_button_step * i, card_button_width, nullptr, results[i]};
  }
  card_state card = {image, row, column};
  const form buttons = {places, card_button_count, record_card_leave, 1, card_button_taken, nullptr, nullptr, &card};
  return form_run(&buttons);
}

// What the Enter button deleted.
enum card_deletion : int {
  deleted_nothing = 0,   // a name not found, a directory that cannot be read, or a failure (told)
  deleted_shown = 1,     // the entry of the very record shown: the in-memory directory lost its image
  deleted_other = 2,     // another record of a name equal after folding
};

// Delete the record the image names: found again by its name in the file
// (the image holds no entry position).  memo_delete_entry keeps the
// in-memory directory current; *other receives the entry deleted.
static int delete_named_record(const uint8_t* image, memo_entry* other) {
  char name[memo_name_size + 1];
  memo_image_texts(image, name, nullptr);
  const memo_result found = memo_find_record(reinterpret_cast<const uint8_t*>(name));
  if (!memo_report(found) || found.value == 0) return deleted_nothing;
  if (!memo_report(memo_delete_entry(found.value, other))) return deleted_nothing;
  const bool shown = other->first_block == memo_get_i32(image + memo_image_first_block) &&
                     std::memcmp(other->name, image + memo_image_name, memo_name_size) == 0 &&
                     std::memcmp(other->remark, image + memo_image_remark, memo_remark_size) == 0;
  return shown ? deleted_shown : deleted_other;
}

memo_result record_delete_named(const uint8_t* name) {
  assert(name != nullptr && memo.fd != -1);
  const memo_result found = memo_find_record(name);
  if (!memo_ok(found) || found.value == 0) return found;
  memo_result deleted = memo_delete_entry(found.value);
  if (memo_ok(deleted)) deleted.value = 1;
  return deleted;
}

void delete_memo_records() {
  assert(memo.fd != -1);
  int top = (screen.screen_rows - card_height) / 2;
  int left = (screen.screen_columns - card_width) / 2;

  saved_screen_restore(screen.main_screen_save, 0);
  // The stack is counted with 32 bits: a 16-bit count would turn negative
  // past 32767 records and read as "No Record".
  int32_t n = memo_record_count();
  if (n <= 0) {
    show_error(message_no_record);
    return;
  }

  draw_box(top, left, card_width, card_height, static_cast<uint8_t>(screen.attr_dialog));
  put_message(top - 1, left + 1, message_menu_delete);
  put_message(top, left + 2, message_memo_file_label);
  put_message(top + 2, left + 2, message_record_label);
  put_message(top + 4, left + 2, message_remark_label);
  put_message(top + 6, left + 2, message_view_button);
  put_message(top + 6, left + 2 + card_button_step, message_enter_button);
  put_message(top + 6, left + 2 + 2 * card_button_step, message_cancel_button);
  put_message(top + card_height, left + 17, message_picker_help);
  put_padded(memo.path != nullptr ? memo.path : "", top, left + 12, card_field_width);

  int32_t i = 0;
  while (i < n) {
    uint8_t image[memo_image_size];
    if (memo_directory_image(i, image) != 0) {
      // The list store cannot give the record back: leave the card rather
      // than show stale text or ask again without end.  The list is then
      // built again from the file.
      show_error(message_no_list_memory);
      memo_directory_mark_stale();
      break;
    }
    int v = record_card(image, top, left + 2);
    if (v == record_card_leave) break;
    if (v == record_card_viewed) continue;
    if (v == key_up) {
      if (i > 0) {
        --i;
      } else {
        beep();
      }
      continue;
    }
    if (v == key_down) {
      if (i < n - 1) {
        ++i;
      } else {
        beep();
      }
      continue;
    }
    // The Enter button: gone from the file at once, and from the stack.
    memo_entry other;
    const int held = memo_record_count();
    const int deleted = delete_named_record(image, &other);
    const bool followed = memo_record_count() < held;   // the in-memory directory lost the deleted image
    if (deleted != deleted_shown || !followed) {
      // The stack loses the shown image all the same, and nothing else
      // until the user leaves; the directory is then loaded again, which
      // brings back what the file holds.
      if (deleted == deleted_other && followed) {
        uint8_t kept[memo_image_size];
        memo_put_i32(kept + memo_image_first_block, other.first_block);
        std::memcpy(kept + memo_image_name, other.name, memo_name_size);
        kept[memo_image_space] = ' ';
        std::memcpy(kept + memo_image_remark, other.remark, memo_remark_size);
        kept[memo_image_end] = 0;
        memo_directory_insert(memo.directory_list, kept);
      }
      list_delete(memo.directory_list, i);
      memo_directory_mark_stale();
    }
    --n;
    if (n <= 0) {
      show_error(message_no_record);
      break;
    }
    if (i >= n) i = n - 1;
  }

  // The in-memory directory has followed every deletion; it is built
  // again from the file only when one could not be followed.  The notice
  // is shown either way.
  uint16_t position = 0;
  uint16_t shape = 0;
  int16_t notice = show_notice(message_working, &position, &shape);
  if (!memo_directory_is_current()) memo_report(memo_load_directory());
  if (notice != -1) {
    saved_screen_restore(notice, 1);
    restore_cursor(position, shape);
  }
}
