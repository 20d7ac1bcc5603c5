// The whole program's state at once.  Every module keeps its state in one
// record and every system service sits behind one platform record; this
// puts all of them back to their initial state, as at program start, so
// that one test cannot leave anything behind for the next.
#pragma once

// Close the memo file (memo_close), shut the list store down, and put
// every platform record back to the real services of this system and every
// module record back to its initial state.  Safe whether or not the store
// runs; a store left suspended stays allocated but is no longer used.
void program_state_reset();
