/*
 * Each request is counted under its use and passes that use's fault before it reaches malloc. One
 * live count covers all uses, so a block is freed without naming its use, but must have come from
 * here.
 */
#include "store/store_memory.h"

#include <cassert>
#include <cstdlib>

struct store_memory_fault {
  int32_t skip;   // allocations still to grant before failing
  int32_t count;  // allocations to refuse after that; -1 = all
};

struct store_memory_state {
  store_memory_fault faults[store_use_count];
  int64_t requests[store_use_count];
  int64_t live;
};

constinit static store_memory_state memory = {};

void* store_memory_alloc(int use, size_t bytes) {
  assert(use >= 0 && use < store_use_count);
  assert(bytes > 0);
  ++memory.requests[use];
  store_memory_fault& fault = memory.faults[use];
  // With skip 2 and count 1, two requests go on to malloc, the third gets null and count reaches
  // 0, ending the fault. A count of -1 is not lowered, so it refuses until replaced or removed.
  if (fault.count != 0) {
    if (fault.skip > 0) {
      --fault.skip;
    } else {
      if (fault.count > 0) --fault.count;
      return nullptr;
    }
  }
  void* block = std::malloc(bytes);
  if (block != nullptr) ++memory.live;
  return block;
}

void store_memory_free(void* block) {
  if (block == nullptr) return;
  assert(memory.live > 0);
  --memory.live;
  std::free(block);
}

void store_memory_fail(int use, int32_t skip, int32_t count) {
  assert(use >= 0 && use < store_use_count);
  assert(skip >= 0 && count >= -1);
  memory.faults[use].skip = skip;
  memory.faults[use].count = count;
}

void store_memory_clear_faults() {
  // The request and live counts stay as they are.
  for (store_memory_fault& fault : memory.faults) fault = store_memory_fault{0, 0};
}

int64_t store_memory_live() { return memory.live; }

int64_t store_memory_requests(int use) {
  assert(use >= 0 && use < store_use_count);
  return memory.requests[use];
}
