/*
 * Provides the expanded memory services in two forms: one that reports no manager, in place at
 * start, and an emulation held in ordinary memory. ems_driver_emulate resets the shared state,
 * sizes the frame and then switches the record over. A caller then allocates a block, maps its
 * logical pages into frame windows and works on the window bytes. Those bytes reach the block only
 * when a later map reuses the window, so block and frame can differ meanwhile.
 */
#include "platform/ems_driver.h"

#include <cassert>
#include <cstring>
#include <vector>


// The emulated manager.  Handle h names blocks[h - 1]; a freed handle is
// reused by the next allocation, lowest first, as managers do.
struct ems_block {
  bool used;
  int32_t pages;
  std::vector<uint8_t> bytes;  // pages * ems_page_bytes
};

struct ems_emulation_state {
  char name[8];
  int32_t free_pages;
  std::vector<ems_block> blocks;
  std::vector<uint8_t> frame;           // ems_frame_pages * ems_page_bytes
  int32_t mapped_handle[ems_frame_pages];  // 0 = nothing mapped there
  int32_t mapped_page[ems_frame_pages];
  int32_t failing_allocations;
  int32_t failing_maps;
};

constinit static ems_emulation_state emulation = {};

static int absent_present() { return 0; }
static uint8_t* absent_page_frame() { return nullptr; }
static int32_t absent_free_pages() { return -1; }
static int32_t absent_allocate(int32_t) { return -1; }
static int absent_map(int32_t, int32_t, int32_t) { return -1; }
static int absent_deallocate(int32_t) { return -1; }

static constexpr ems_driver_methods absent_methods = {
    absent_present, absent_page_frame, absent_free_pages,
    absent_allocate, absent_map,       absent_deallocate,
};

// Checks the used flag as well as the range, because freed entries stay in the list to keep the
// positions, and so the handles, of the others.
static ems_block* emulated_block(int32_t handle) {
  if (handle < 1 || handle > static_cast<int32_t>(emulation.blocks.size())) return nullptr;
  ems_block* block = &emulation.blocks[static_cast<size_t>(handle - 1)];
  return block->used ? block : nullptr;
}

static int emulated_present() {
  return std::memcmp(emulation.name, "EMMXXXX0", 8) == 0 ? 1 : 0;
}

static uint8_t* emulated_page_frame() { return emulation.frame.data(); }

static int32_t emulated_free_pages() { return emulation.free_pages; }

static int32_t emulated_allocate(int32_t pages) {
  // A planned failure is taken before the request is checked, so an invalid request uses one up
  // too.
  if (emulation.failing_allocations > 0) {
    --emulation.failing_allocations;
    return -1;
  }
  if (pages <= 0 || pages > emulation.free_pages) return -1;
  size_t index = 0;
  while (index < emulation.blocks.size() && emulation.blocks[index].used) ++index;
  if (index == emulation.blocks.size()) emulation.blocks.push_back(ems_block{});
  // Taken only after push_back, which may move the vector's elements and leave earlier references
  // dangling.
  ems_block& block = emulation.blocks[index];
  block.used = true;
  block.pages = pages;
  block.bytes.assign(static_cast<size_t>(pages) * ems_page_bytes, 0);
  emulation.free_pages -= pages;
  return static_cast<int32_t>(index) + 1;
}

static int emulated_map(int32_t handle, int32_t logical, int32_t physical) {
  if (emulation.failing_maps > 0) {
    --emulation.failing_maps;
    return -1;
  }
  ems_block* block = emulated_block(handle);
  if (block == nullptr || logical < 0 || logical >= block->pages) return -1;
  if (physical < 0 || physical >= ems_frame_pages) return -1;
  uint8_t* window = emulation.frame.data() + static_cast<size_t>(physical) * ems_page_bytes;
  // What the window showed goes back to its page before the new page is shown.
  ems_block* shown = emulated_block(emulation.mapped_handle[physical]);
  // Null when nothing is mapped here. The stored page needs no new range check: it was checked
  // when mapped, and a block keeps its page count while allocated.
  if (shown != nullptr) {
    std::memcpy(shown->bytes.data() + static_cast<size_t>(emulation.mapped_page[physical]) * ems_page_bytes,
                window, ems_page_bytes);
  }
  // Follows the write-back, so mapping a page again into the window that already shows it keeps
  // the changes made there.
  std::memcpy(window, block->bytes.data() + static_cast<size_t>(logical) * ems_page_bytes, ems_page_bytes);
  emulation.mapped_handle[physical] = handle;
  emulation.mapped_page[physical] = logical;
  return 0;
}

static int emulated_deallocate(int32_t handle) {
  ems_block* block = emulated_block(handle);
  if (block == nullptr) return -1;
  // Handles are reused, so a window still naming this one would later write its old bytes into the
  // next block given the same number.
  for (int32_t physical = 0; physical < ems_frame_pages; ++physical) {
    if (emulation.mapped_handle[physical] == handle) emulation.mapped_handle[physical] = 0;
  }
  emulation.free_pages += block->pages;
  block->used = false;
  block->pages = 0;
  block->bytes.clear();
  block->bytes.shrink_to_fit();
  return 0;
}

static constexpr ems_driver_methods emulated_methods = {
    emulated_present, emulated_page_frame, emulated_free_pages,
    emulated_allocate, emulated_map,       emulated_deallocate,
};

constinit ems_driver_methods ems_driver = absent_methods;

void ems_driver_reset() {
  ems_driver = absent_methods;
  emulation.blocks.clear();
  emulation.frame.clear();
  emulation.free_pages = 0;
  emulation.failing_allocations = 0;
  emulation.failing_maps = 0;
}

void ems_driver_emulate(int32_t free_pages) {
  assert(free_pages >= 0);
  // Must come first, since it zeroes the free page count and empties the frame, both set up below.
  ems_driver_reset();
  std::memcpy(emulation.name, "EMMXXXX0", 8);
  emulation.free_pages = free_pages;
  emulation.frame.assign(static_cast<size_t>(ems_frame_pages) * ems_page_bytes, 0);
  for (int32_t physical = 0; physical < ems_frame_pages; ++physical) {
    emulation.mapped_handle[physical] = 0;
    emulation.mapped_page[physical] = 0;
  }
  ems_driver = emulated_methods;
}

// ems_driver_emulate writes the default name, so a different one has to be set after it. `present`
// then answers 0, while the other emulated services go on working.
void ems_driver_set_name(const char name[8]) {
  assert(name != nullptr);
  std::memcpy(emulation.name, name, 8);
}

void ems_driver_fail_allocations(int32_t count) {
  assert(count >= 0);
  emulation.failing_allocations = count;
}

void ems_driver_fail_maps(int32_t count) {
  assert(count >= 0);
  emulation.failing_maps = count;
}

int32_t ems_driver_blocks() {
  int32_t used = 0;
  for (const ems_block& block : emulation.blocks) used += block.used ? 1 : 0;
  return used;
}

int32_t ems_driver_block_pages(int32_t handle) {
  const ems_block* block = emulated_block(handle);
  return block == nullptr ? -1 : block->pages;
}
