#include "env/code_conversion.h"

#include <cassert>

// The conversion tables from Big5 into the other displayed codes (and the
// calls to the resident systems that convert for themselves) are still to
// come.  Until they are, the text is left as it is: Big5 bytes shown under
// such a system come out as the wrong characters, but the length in bytes,
// and so every caller's layout, is already what the conversion will keep.
void convert_for_display(char* text) {
  assert(text != nullptr);
}
