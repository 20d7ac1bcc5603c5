// Printer 1.  This system has no parallel printer; the stand-in reports an
// I/O error (status bit 0x08) until a printer device is configured.  Tests
// may install a status and capture what is sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr uint8_t printer_paper_out = 0x20;
inline constexpr uint8_t printer_io_error = 0x08;
inline constexpr uint8_t printer_selected = 0x10;

struct printer_device {
  uint8_t status;     // the status byte that printer_status reports
  std::string sent;   // every byte sent since the last reset
};

extern printer_device printer;

void printer_reset();
uint8_t printer_status();
void printer_send(const uint8_t* bytes, size_t count);
