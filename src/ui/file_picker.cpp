#include "ui/file_picker.h"

#include <cassert>

// The directory listing is still to come: until it does, a pick ends at
// once as if the user had pressed Esc, leaving the buffer as it was.
void pick_file(char* buffer, int mode) {
  assert(buffer != nullptr);
  (void)mode;
}
