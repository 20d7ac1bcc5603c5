// Expanded memory manager services (LIM EMS: interrupt 67h).
//
// The program reaches the manager only through the record `ems_driver`.
// This system has no expanded memory manager, so the record normally
// reports none.  Tests switch on the emulated manager, which keeps its
// 16 KB pages in ordinary memory and shows them through a page frame of
// four physical pages exactly as a bank-switched manager would: a mapped
// page is copied into its frame window, and written back when another
// page is mapped into that window.
#pragma once

#include <cstdint>

inline constexpr int32_t ems_page_bytes = 16384;
inline constexpr int32_t ems_frame_pages = 4;

struct ems_driver_methods {
  // 1 when a manager answers: its device name is "EMMXXXX0" and its status
  // (function 40h) is 0; otherwise 0.
  int (*present)();
  // Address of the page frame (function 41h); physical page n starts at
  // n * ems_page_bytes.
  uint8_t* (*page_frame)();
  // Unallocated 16 KB pages (function 42h), or -1 when the query fails.
  int32_t (*free_pages)();
  // Allocate a block of `pages` pages (function 43h): its handle, or -1.
  int32_t (*allocate)(int32_t pages);
  // Make logical page `logical` of block `handle` visible at physical page
  // `physical` of the frame (function 44h): 0, or -1.
  int (*map)(int32_t handle, int32_t logical, int32_t physical);
  // Give the block back (function 45h): 0, or -1.
  int (*deallocate)(int32_t handle);
};

extern ems_driver_methods ems_driver;

// No manager: `present` answers 0 and every other service fails.
void ems_driver_reset();

// Switch on the emulated manager with `free_pages` free 16 KB pages (all
// earlier emulated blocks are dropped).
void ems_driver_emulate(int32_t free_pages);

// Emulation controls and read-outs for tests.
// The device name the emulated manager shows (8 bytes, not terminated).
void ems_driver_set_name(const char name[8]);
// Make the next `count` allocations (or maps) fail.
void ems_driver_fail_allocations(int32_t count);
void ems_driver_fail_maps(int32_t count);
// Blocks currently allocated, and the number of pages of one block (-1 when
// the handle is not allocated).
int32_t ems_driver_blocks();
int32_t ems_driver_block_pages(int32_t handle);
