// Random bytes from the system, through the one record `random_source`, so
// that tests can make the source fail or repeat itself.
#pragma once

struct random_source_methods {
  // Fill `count` bytes without waiting: `count` on success, else -1 (or a
  // short count) when the source has nothing to give now.
  long (*fill)(void* buffer, long count);
};

extern random_source_methods random_source;

// The real services of this system.
const random_source_methods& random_source_native();

// Put the real services back into `random_source`.
void random_source_reset();
