// Searching a list kept sorted by a key of its entries' bytes: where a new
// entry goes.  Used for the memo directory and for the file picker's rows.
#pragma once

#include <cstdint>

// Position before which `entry` (zero-terminated, at least key_offset +
// key_length bytes readable) goes in `list`, kept sorted by the bytes
// key_offset..key_offset+key_length-1, ascending or (descending true)
// descending; -1 means append.  An entry equal to a stored one lands
// directly after an equal entry.  A stored entry whose text ends before
// the key counts as smaller.  A failed fetch gives -1.
int32_t list_find_insert_position(int16_t list, const uint8_t* entry, int key_offset, int key_length,
                                  bool descending);

// Compare a[offset..offset+length-1] with b[...] as unsigned bytes (zero
// bytes included): -1, 0 or 1.
int compare_key_bytes(const uint8_t* a, const uint8_t* b, int offset, int length);
