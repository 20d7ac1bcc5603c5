// The three standard descriptors.  A program started with one of them
// closed (`>&-`, `2>&-`, `<&-`) would hand that number to the next file it
// opens, and its own output would then go into that file: a memo file
// opened as descriptor 1 would be written over by `ls`.
#pragma once

// Open /dev/null (for reading as 0, for writing as 1 and 2) in the place of
// every one of 0, 1, 2 that is closed.  Call before anything else opens a
// file.  False when one could not be had (the program must not go on).
bool standard_streams_fill();
