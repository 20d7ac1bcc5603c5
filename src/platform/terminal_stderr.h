// Standard error while the screen is the program's.  It goes to a
// temporary file instead of the terminal, where a message (a failed
// assertion) would be drawn over the screen and then lost with the
// alternate screen; it is copied to the real standard error once the
// terminal is restored.
#pragma once

// Points standard error at a temporary file ($TMPDIR, else /tmp; unnamed,
// or removed at once) when it is a terminal; leaves it alone when it is
// not, or when no file can be made.
void terminal_stderr_hold();

// Standard error back where it was, with what was written to it
// meanwhile; nothing when it is not held.  Async-signal-safe: the fatal
// signal handlers call it once the terminal is put back.
void terminal_stderr_release();
