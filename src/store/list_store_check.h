// Consistency check of the list store's tables, for tests and for hunting
// faults: the numbered invariants of store_state.h (among them the slots'
// page numbers, the prefix sums, the cursors and the search hints), the
// backends' bitmaps, and the record chain of every resident page.
#pragma once

// Null when every invariant holds; otherwise a text naming the first one
// found broken (valid until the next call).
const char* list_store_check_invariants();

// Forget the text of the last problem found.
void list_store_check_reset();
