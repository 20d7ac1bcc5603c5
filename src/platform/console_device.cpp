/*
 * Keeps the screen bytes, their pair marks, the key queue and the attached driver in one global
 * record that other code may also write directly. The mark functions keep both halves of a pair in
 * agreement whenever one is overwritten. Keys pass through a ring buffer; a read that finds it
 * empty hands control to the driver, which pushes keys before the read goes on. Without a driver,
 * such a read ends the program unless the exhaustion handler leaves some other way.
 */
#include "platform/console_device.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static void console_device_default_exhausted() {
  std::fputs("qj7memo: a key was read after the key script was used up\n", stderr);
  std::abort();
}

// Power-on state, built at compile time: the console is in it before main
// runs, so that every test program sees a blank screen even without reset.
static constexpr console_device console_power_on() {
  // Zeroing everything first makes each pair mark single, since that mark is 0, and the title
  // empty.
  console_device c{};
  for (int i = 0; i < console_cells; ++i) {
    c.cells[2 * i] = ' ';
    c.cells[2 * i + 1] = 0x07;
  }
  c.cursor_position = 0;
  c.cursor_shape = console_initial_cursor_shape;
  c.video_mode = 3;
  c.beep_count = 0;
  c.key_head = 0;
  c.key_count = 0;
  c.driver = nullptr;
  c.keys_exhausted = console_device_default_exhausted;
  return c;
}

constinit console_device console = console_power_on();

void console_device_reset() { console = console_power_on(); }

// The other half of the pair `cell` belongs to becomes single; `cell`
// itself is left for the caller to mark.
static void console_device_part(int cell) {
  // Looking one cell ahead stays inside the row because a lead is never put in the last column.
  if (console.pairs[cell] == console_cell_lead) {
    console.pairs[cell + 1] = console_cell_single;
  } else if (console.pairs[cell] == console_cell_trail) {
    console.pairs[cell - 1] = console_cell_single;
  }
}

void console_device_mark_single(int cell) {
  assert(cell >= 0 && cell < console_cells);
  console_device_part(cell);
  console.pairs[cell] = console_cell_single;
}

void console_device_mark_pair(int cell) {
  // The remainder test refuses a pair that would run into the next row: cell 79 gives 80 % 80 = 0.
  assert(cell >= 0 && cell + 1 < console_cells && (cell + 1) % console_columns != 0);
  // Both cells are parted before either is marked. A pair put on cells 5 and 6, over pairs 4-5 and
  // 6-7, thus leaves 4 and 7 single.
  console_device_part(cell);
  console_device_part(cell + 1);
  console.pairs[cell] = console_cell_lead;
  console.pairs[cell + 1] = console_cell_trail;
}

void console_device_clear_pairs() { std::memset(console.pairs, console_cell_single, sizeof console.pairs); }

void console_device_row_pairs(int row, uint8_t* bits) {
  assert(row >= 0 && row < console_rows && bits != nullptr);
  std::memset(bits, 0, console_row_pair_bytes);
  const uint8_t* marks = console.pairs + row * console_columns;
  for (int column = 0; column < console_columns; ++column) {
    // Column 10 goes to bit 2 of byte 1. Trails are not stored, as each follows from its lead.
    if (marks[column] == console_cell_lead) bits[column / 8] = static_cast<uint8_t>(bits[column / 8] | 1 << (column % 8));
  }
}

void console_device_set_row_pairs(int row, const uint8_t* bits) {
  assert(row >= 0 && row < console_rows && bits != nullptr);
  uint8_t* marks = console.pairs + row * console_columns;
  for (int column = 0; column < console_columns; ++column) {
    const bool starts = (bits[column / 8] >> (column % 8) & 1) != 0;
    if (starts && column + 1 < console_columns) {
      marks[column] = console_cell_lead;
      marks[column + 1] = console_cell_trail;
      // Steps over the trail just written; otherwise the next pass would mark that cell again.
      ++column;
    } else {
      marks[column] = console_cell_single;
    }
  }
}

bool console_device_push_key(uint16_t key) {
  if (console.key_count >= console_key_queue_size) return false;
  // The free slot wraps round: head 250 with 10 keys waiting gives 260 % 256 = 4.
  console.keys[(console.key_head + console.key_count) % console_key_queue_size] = key;
  ++console.key_count;
  return true;
}

uint16_t console_device_read_key() {
  // A loop, so a driver that returns without having pushed a key is asked again.
  while (console.key_count == 0) {
    if (console.driver != nullptr) {
      console.driver->wait_for_keys();
    } else {
      if (console.keys_exhausted != nullptr) console.keys_exhausted();
      // Reached only if the handler returned; aborting here keeps the loop from spinning on an
      // empty queue.
      console_device_default_exhausted();
    }
  }
  uint16_t key = console.keys[console.key_head];
  console.key_head = (console.key_head + 1) % console_key_queue_size;
  --console.key_count;
  return key;
}

void console_device_bell() {
  ++console.beep_count;
  if (console.driver != nullptr && console.driver->bell != nullptr) console.driver->bell();
}

void console_device_flush() {
  if (console.driver != nullptr && console.driver->flush != nullptr) console.driver->flush();
}

// Only the pointer is kept, so the driver record must outlive its attachment.
void console_device_attach(const console_driver* driver) { console.driver = driver; }

void console_device_set_title(const char* name) {
  if (name == nullptr) name = "";
  // Compares just the 255 bytes that can be stored, so a long name is not taken as changed each
  // time merely because its kept copy was cut.
  if (std::strncmp(console.title, name, sizeof console.title - 1) == 0) return;
  std::snprintf(console.title, sizeof console.title, "%s", name);
  if (console.driver != nullptr && console.driver->show_title != nullptr) {
    console.driver->show_title(console.title[0] != '\0' ? console.title : nullptr);
  }
}
