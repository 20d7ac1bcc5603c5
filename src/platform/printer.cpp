#include "platform/printer.h"

#include <cassert>

constinit printer_device printer = {printer_io_error, {}};

void printer_reset() {
  printer.status = printer_io_error;
  printer.sent.clear();
}


uint8_t printer_status() { return printer.status; }

void printer_send(const uint8_t* bytes, size_t count) {
  assert(bytes != nullptr || count == 0);
  printer.sent.append(reinterpret_cast<const char*>(bytes), count);
}
