// Memory for the memo file and the operations, through the one record
// `allocator`, so that tests can make the n-th allocation fail and see the
// "no memory" path taken.  (The list store keeps its own accounting.)
#pragma once

#include <cstddef>

struct allocator_methods {
  void* (*allocate)(size_t size);  // `size` zero bytes, or nullptr
  void (*release)(void* block);    // a block from `allocate`, or nullptr
};

extern allocator_methods allocator;

// The real services of this system.
const allocator_methods& allocator_native();

// Put the real services back into `allocator`.
void allocator_reset();
