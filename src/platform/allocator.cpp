/*
 * Backs the replaceable allocation record with calloc and free; the constant copy stays intact, so
 * a reset can undo any replacement.
 */
#include "platform/allocator.h"

#include <cstdlib>

static void* native_allocate(size_t size) { return std::calloc(size, 1); }

static void native_release(void* block) { std::free(block); }

static constexpr allocator_methods native_methods = {native_allocate, native_release};

constinit allocator_methods allocator = native_methods;

const allocator_methods& allocator_native() { return native_methods; }

void allocator_reset() { allocator = native_methods; }
