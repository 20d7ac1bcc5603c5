// Finding a list position without summing page counts: prefix sums of the
// page counts kept as a Fenwick tree over the page table's elements
// (store.page_prefix, one int32 per element: 4 bytes a page, 400 KB for a
// table of 100,000 pages), and a few cursors that remember where a
// recent position of a list was, so that the positions next to it are found
// at once.  Both are derived from the page table and can be built again
// from it; without the tree (it could not be allocated) positions are found
// by summing the counts as before, with the same results.
#pragma once

#include <cstdint>

// Make the tree for store.page_capacity elements from the counts of the
// elements in use, and forget every cursor.  When the tree cannot be had
// the store goes on without it.
void page_index_make();

// Free the tree and forget every cursor.
void page_index_destroy();

// The page count of element r changed by `delta`.
void page_index_count_changed(int32_t r, int32_t delta);

// Element r was opened (elements r.. moved one place up) or elements
// r .. r + n - 1 were removed (the later ones moved n places down): mend the
// tree from r on and move the cursors and the slots' page numbers with
// their pages.
void page_index_opened(int32_t r);
void page_index_closed(int32_t r, int32_t n);

// The list changed other than at its end: its cursor no longer holds.
void page_index_forget(int16_t list);

// One entry was appended at the end of the list.
void page_index_appended(int16_t list);

// Position P of list L (0 <= P < entry_count) -> page-table index r and
// index k in that page, as a walk over the page counts would find it: from
// the first page forward when P is below half the entry count, else from the
// last page backward.  `keep` remembers the place in the list's cursor.
// 0, or -1 with status -1 when no page of the run holds P.
int page_index_locate(int16_t list, int32_t position, int32_t* r, int32_t* k, bool keep);

// Read-outs for the checks: the sum of page_count over elements 0..n-1 by
// the tree (-1 without a tree).
int64_t page_index_prefix(int32_t n);
