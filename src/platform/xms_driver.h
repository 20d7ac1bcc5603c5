// Extended memory driver services (XMS, reached through the multiplex
// interrupt 2Fh).
//
// The program reaches the driver only through the record `xms_driver`.
// This system has no extended memory driver, so the record normally
// reports none.  Tests switch on the emulated driver, which keeps its blocks
// in ordinary memory and copies with the driver's move record.
#pragma once

#include <cstdint>

// Move record of function 0Bh.  Handle 0 stands for conventional memory:
// the offset is then the address of the bytes (on this platform a full
// pointer, hence the pointer-sized offsets); otherwise it is the byte offset
// inside the block.
struct xms_move {
  uint32_t length;          // even
  uint16_t source_handle;
  uintptr_t source_offset;
  uint16_t dest_handle;
  uintptr_t dest_offset;
};

struct xms_driver_methods {
  // 1 when a driver is installed (installation check 4300h answers 80h and
  // 4310h gave its entry), else 0.
  int (*present)();
  // Function 08h: the largest free block and the total free memory in KB.
  // 0, or -1 when the query fails (which includes a largest block of 0).
  int (*query_free)(uint16_t* largest_kb, uint16_t* total_kb);
  // Function 09h: a block of `kb` KB; its handle, or -1.
  int32_t (*allocate)(uint16_t kb);
  // Function 0Bh: copy as the move record says; 0, or -1.
  int (*move)(const xms_move* move);
  // Function 0Ah: give the block back; 0, or -1.
  int (*free)(int32_t handle);
};

extern xms_driver_methods xms_driver;

// No driver: `present` answers 0 and every other service fails.
void xms_driver_reset();

// Switch on the emulated driver with `free_kb` KB free (all earlier
// emulated blocks are dropped).
void xms_driver_emulate(uint16_t free_kb);

// Emulation controls and read-outs for tests.
// Make the next `count` allocations (or moves) fail.
void xms_driver_fail_allocations(int32_t count);
void xms_driver_fail_moves(int32_t count);
// Blocks currently allocated, and the KB of one block (-1 when the handle
// is not allocated).
int32_t xms_driver_blocks();
int32_t xms_driver_block_kb(int32_t handle);
