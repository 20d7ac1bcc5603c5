// Shared pieces of the fuzz targets: a private scratch folder, a console
// that answers every wait with Esc up to a bound, and the failure that ends
// the run as a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Make a private folder under $TMPDIR (or /tmp) and point TEMP at it, once
// per process.  Its path.  The current directory stays: libFuzzer reads the
// corpus by the names it was given while the run goes on.
const char* fuzz_scratch_enter();

// `name` in the private folder.
std::string fuzz_scratch_path(const char* name);

// Abort with `what` when `holds` is false: libFuzzer counts the abort as a
// finding and keeps the input.
void fuzz_require(bool holds, const char* what);

// The headless console with the screen at program start.  When the
// operation waits for a key and none is queued, `answer` is queued (Esc by
// default); after `limit` such answers the operation is taken to hang and
// the run aborts.
void fuzz_console_start(uint16_t answer, long limit);

// Answers given since fuzz_console_start.
long fuzz_console_answers();

// Write `size` bytes to the file `name` (created or emptied).
void fuzz_write_file(const char* name, const uint8_t* data, size_t size);
