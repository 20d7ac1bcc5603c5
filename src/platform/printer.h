// Printer 1: a local printer device or the system's print spooler, chosen
// once at start-up from QJ7_PRINTER (docs/printer.md).
//
// A print run is begun, takes lines, and is finished:
//   - device: the character device is opened for writing without blocking
//     and without becoming the controlling terminal; its status comes from
//     the kernel's printer status call; each line goes out raw with CR LF,
//     and a write that does not complete within `write_timeout_ms` counts
//     as not ready;
//   - spooler: the lines are collected into one text job (UTF-8, converted
//     from code page 437, or from Big5 while Chinese is active; CR LF line
//     ends) that is handed to the spooler's client `lp` when the run is
//     finished, started with an argument vector and never through a shell.
//
// The operating-system calls that tests replace sit in `printer_services`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The status byte that printer_status gives, as the PC's printer service
// gave it.
inline constexpr uint8_t printer_paper_out = 0x20;
inline constexpr uint8_t printer_io_error = 0x08;
inline constexpr uint8_t printer_selected = 0x10;

// Bits of the Linux printer driver's status byte (LPGETSTATUS): paper out
// is active high, the error line active low.
inline constexpr int printer_lp_paper_out = 0x20;   // LP_POUTPA
inline constexpr int printer_lp_no_error = 0x08;    // LP_PERRORP
inline constexpr int printer_lp_selected = 0x10;    // LP_PSELECD

enum printer_kind : int {
  printer_none = 0,     // nothing to print on: every line is refused
  printer_device = 1,   // a character device (/dev/lp0, /dev/usb/lp0)
  printer_spooler = 2,  // the print spooler, a named queue or its default
};

// How the bytes of a run's lines are read when they become a spooler job.
enum printer_text_code : int {
  printer_text_cp437 = 0,
  printer_text_big5 = 1,
};

// How long a device write may take before the printer counts as not ready,
// and how long the spooler's client may take over a job.
inline constexpr int printer_write_timeout_ms = 3000;
inline constexpr int printer_client_timeout_ms = 15000;

struct printer_services {
  // The kernel's printer status call on the open device: 0 with the
  // driver's status byte in *lp_status, or -1 when the device does not
  // support it (a terminal, a pipe) or the call failed.
  int (*device_status)(int fd, int* lp_status);
  // Run the spooler's client: spooler_client_run (spooler_client.h).
  int (*run_client)(const char* const* arguments, const std::string& input, std::string* output, int timeout_ms);
};

extern printer_services printer_system;

// The real services of this system.
const printer_services& printer_services_native();

struct printer_state {
  int kind;                // a printer_kind
  std::string target;      // the device's path, or the queue's name ("" for the spooler's default)
  int write_timeout_ms;    // device writes
  int client_timeout_ms;   // the spooler's client
  // The run in progress.
  bool in_run;
  int text_code;           // a printer_text_code
  int fd;                  // the open device, or -1
  std::string job;         // the spooler job collected so far
};

extern printer_state printer;

// No printer, no run, the real services and the default timeouts.
void printer_reset();

// Choose the printer from a QJ7_PRINTER value: a path names a character
// device; "spool:" the spooler's default destination, "spool:NAME" that
// queue.  Null (unset): the spooler's default destination when its client
// names one, else /dev/lp0 when it can be opened for writing, else none.
// A value that names nothing usable gives no printer.
void printer_choose(const char* setting);
// printer_choose with QJ7_PRINTER as the environment gives it.
void printer_choose_from_environment();

// Begin a print run whose lines are text in `text_code`.  A device is
// opened now; when it cannot be, the status reports an error and the open
// is tried again at the next status.
void printer_begin(int text_code);
// The status byte: paper out or I/O error as the device reports them (a
// device without the status call reads as ready); the spooler is always
// ready while it collects; no printer reports an I/O error.
uint8_t printer_status();
// Send one line of `count` bytes followed by CR LF: 0, or -1 when the
// device did not take it within the timeout (or there is no printer).
int printer_print_line(const uint8_t* bytes, size_t count);
// End the run.  The spooler is handed the whole job (when it holds a
// line): 0 when accepted, -1 when refused or the client failed or is
// missing; the job is then kept, and printer_finish may be called again
// to submit the same job.  A device is closed.  0 when there is no run.
int printer_finish();
// Drop the run: a job not handed over is given up, the device is closed.
void printer_abandon();

// The UTF-8 text of `count` bytes of a line in `text_code` (code page 437
// glyphs; Big5 pairs through iconv, any byte iconv refuses as its code
// page 437 glyph).
std::string printer_line_text(const uint8_t* bytes, size_t count, int text_code);
