/*
 * Supplies system random bytes through a replaceable record that starts out, and is reset, to
 * getrandom.
 */
#include "platform/random_source.h"

#include <cassert>
#include <sys/random.h>

static long native_fill(void* buffer, long count) {
  assert(buffer != nullptr && count >= 0);
  // Without GRND_NONBLOCK this could wait early after boot for the kernel's pool.
  ssize_t got = getrandom(buffer, static_cast<size_t>(count), GRND_NONBLOCK);
  return got < 0 ? -1 : static_cast<long>(got);
}

static constexpr random_source_methods native_methods = {native_fill};

constinit random_source_methods random_source = native_methods;

const random_source_methods& random_source_native() { return native_methods; }

void random_source_reset() { random_source = native_methods; }
