/*
 * Sends the lines of a print run either straight to a character device or into a text job that the
 * spooler's client receives at the end. printer_choose stores the choice in the global `printer`
 * record; printer_begin, printer_print_line and printer_finish then work on that record, and
 * printer_abandon lets go of the run's descriptor and job. The status call and the client run go
 * through the replaceable `printer_system`, while opening, writing and polling the device use the
 * system directly. The record has no lock, so calls must not overlap.
 */
#include "platform/printer.h"

#include <cassert>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <iconv.h>
#include <linux/lp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/cp437.h"
#include "platform/spooler_client.h"
#include "platform/system_environment.h"

// The header repeats these kernel values so that its users need no linux/lp.h; a mismatch stops
// the build.
static_assert(printer_lp_paper_out == LP_POUTPA && printer_lp_no_error == LP_PERRORP &&
              printer_lp_selected == LP_PSELECD);

// ---------------------------------------------------------------------------
// The operating-system services.

static int native_device_status(int fd, int* lp_status) {
  assert(lp_status != nullptr);
  int status = 0;
  if (::ioctl(fd, LPGETSTATUS, &status) != 0) return -1;
  *lp_status = status;
  return 0;
}

static constexpr printer_services native_services = {native_device_status, spooler_client_run};

constinit printer_services printer_system = native_services;

const printer_services& printer_services_native() { return native_services; }

// ---------------------------------------------------------------------------
// The printer chosen and the run.

constinit printer_state printer = {printer_none, {}, printer_write_timeout_ms, printer_client_timeout_ms,
                                   false, printer_text_cp437, -1, {}};

static void printer_close_device() {
  if (printer.fd >= 0) ::close(printer.fd);
  printer.fd = -1;
}

void printer_reset() {
  printer_close_device();
  printer_system = native_services;
  printer.kind = printer_none;
  printer.target.clear();
  printer.write_timeout_ms = printer_write_timeout_ms;
  printer.client_timeout_ms = printer_client_timeout_ms;
  printer.in_run = false;
  printer.text_code = printer_text_cp437;
  printer.job.clear();
}

// Opening a printer device never waits for it and never makes it the
// controlling terminal.
static int printer_open_device(const char* path) {
  // O_NONBLOCK matters beyond the open: it makes a full device answer EAGAIN, which
  // printer_write_device needs to keep its timeout.
  return ::open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

static bool printer_is_character_device(const char* path) {
  struct stat st{};
  return ::stat(path, &st) == 0 && S_ISCHR(st.st_mode);
}

// A queue name as the spooler spells them: printable, no blank, '/' or '#'.
static bool printer_queue_name_usable(const char* name) {
  // An empty name passes, which is what lets "spool:" stand for the default destination. Bytes
  // from 0x80 up pass too.
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(name); *c != 0; ++c) {
    if (*c <= 0x20 || *c == 0x7F || *c == '/' || *c == '#') return false;
  }
  return true;
}

// How long the start-up may wait for the spooler's client to name its
// default destination.
static const int printer_probe_timeout_ms = 3000;

// The spooler's default destination as its client names it.
static bool printer_spooler_default(std::string* name) {
  static const char* const arguments[] = {"lpstat", "-d", nullptr};
  std::string answer;
  if (printer_system.run_client(arguments, std::string(), &answer, printer_probe_timeout_ms) != 0) return false;
  static const char prefix[] = "system default destination: ";
  // The English wording can be relied on because spooler_client_run sets LC_ALL=C. "system default
  // destination: laser" and a newline yields "laser".
  if (answer.compare(0, sizeof prefix - 1, prefix) != 0) return false;
  std::string found = answer.substr(sizeof prefix - 1);
  while (!found.empty() && (found.back() == '\n' || found.back() == '\r' || found.back() == ' ')) found.pop_back();
  // Empty is refused here separately, since the name check accepts it. A second line in the answer
  // also fails, because a newline is below 0x20.
  if (found.empty() || !printer_queue_name_usable(found.c_str())) return false;
  *name = found;
  return true;
}

void printer_choose(const char* setting) {
  // The old run goes first, as its descriptor and job belong to the previous target.
  printer_abandon();
  printer.kind = printer_none;
  printer.target.clear();
  if (setting == nullptr) {
    std::string name;
    if (printer_spooler_default(&name)) {
      printer.kind = printer_spooler;
      printer.target = name;
      return;
    }
    // A trial open only: the descriptor is closed at once and printer_begin opens the device
    // again.
    int fd = printer_open_device("/dev/lp0");
    if (fd >= 0) {
      ::close(fd);
      printer.kind = printer_device;
      printer.target = "/dev/lp0";
    }
    return;
  }
  static const char spool_prefix[] = "spool:";
  if (std::strncmp(setting, spool_prefix, sizeof spool_prefix - 1) == 0) {
    const char* name = setting + sizeof spool_prefix - 1;
    // The kind was already set to none above, so returning here leaves no printer.
    if (!printer_queue_name_usable(name)) return;
    printer.kind = printer_spooler;
    printer.target = name;
    return;
  }
  if (printer_is_character_device(setting)) {
    printer.kind = printer_device;
    printer.target = setting;
  }
}

void printer_choose_from_environment() { printer_choose(system_environment.variable("QJ7_PRINTER")); }

void printer_begin(int text_code) {
  printer_abandon();
  printer.in_run = true;
  printer.text_code = text_code;
  if (printer.kind == printer_device) printer.fd = printer_open_device(printer.target.c_str());
}

uint8_t printer_status() {
  switch (printer.kind) {
    case printer_spooler:
      return printer_selected;
    case printer_device: {
      // Tries again after a failed open in printer_begin or a write error that closed the device;
      // the descriptor is then kept for the lines that follow.
      if (printer.fd < 0) printer.fd = printer_open_device(printer.target.c_str());
      if (printer.fd < 0) return printer_io_error;
      int lp_status = 0;
      if (printer_system.device_status(printer.fd, &lp_status) != 0) return printer_selected;
      uint8_t status = 0;
      if ((lp_status & printer_lp_paper_out) != 0) status |= printer_paper_out;
      // The error line is active low, so a clear bit means an error. Driver status 0x18 becomes
      // 0x10 (ready), and 0x30 becomes 0x38: paper out, error and selected.
      if ((lp_status & printer_lp_no_error) == 0) status |= printer_io_error;
      if ((lp_status & printer_lp_selected) != 0) status |= printer_selected;
      return status;
    }
    default:
      return printer_io_error;
  }
}

// Milliseconds on the monotonic clock.
static long long printer_now_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

static int printer_left_ms(long long deadline) {
  long long left = deadline - printer_now_ms();
  // Never negative, because poll takes a negative timeout as waiting without end.
  return left <= 0 ? 0 : static_cast<int>(left);
}

// Every byte to the device, waiting for room no longer than the timeout.
static int printer_write_device(const uint8_t* bytes, size_t count) {
  // One deadline covers the whole line and is not extended when some bytes go out. After a failure
  // the first part of the line may already have reached the device.
  const long long deadline = printer_now_ms() + printer.write_timeout_ms;
  size_t done = 0;
  while (done < count) {
    ssize_t w = ::write(printer.fd, bytes + done, count - done);
    if (w > 0) {
      done += static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno != EAGAIN) {
      // The device went away or failed: open it afresh on the next try.
      printer_close_device();
      return -1;
    }
    // Reached when the device has no room. Running out of time leaves the descriptor open, unlike
    // a real write error. The result of poll is not needed, since the next write shows whether
    // there is room.
    int left = printer_left_ms(deadline);
    if (left == 0) return -1;
    pollfd room = {printer.fd, POLLOUT, 0};
    ::poll(&room, 1, left);
  }
  return 0;
}

int printer_print_line(const uint8_t* bytes, size_t count) {
  assert(bytes != nullptr || count == 0);
  if (printer.kind == printer_spooler) {
    printer.job += printer_line_text(bytes, count, printer.text_code);
    printer.job += "\r\n";
    return 0;
  }
  // A closed device is not reopened here; after a write error lines are refused until
  // printer_status or printer_begin opens it again.
  if (printer.kind != printer_device || printer.fd < 0) return -1;
  std::string line(reinterpret_cast<const char*>(bytes), count);
  line += "\r\n";
  return printer_write_device(reinterpret_cast<const uint8_t*>(line.data()), line.size());
}

int printer_finish() {
  if (printer.kind == printer_spooler && printer.in_run && !printer.job.empty()) {
    std::vector<const char*> arguments = {"lp", "-s"};
    if (!printer.target.empty()) {
      arguments.push_back("-d");
      arguments.push_back(printer.target.c_str());
    }
    arguments.push_back(nullptr);
    // Returning before printer_abandon keeps the job and `in_run`, so that a second call submits
    // the same text. The argument pointers stay valid because `target` is not changed meanwhile.
    if (printer_system.run_client(arguments.data(), printer.job, nullptr, printer.client_timeout_ms) != 0) return -1;
  }
  printer_abandon();
  return 0;
}

// Kind and target stay, so printer_begin can start another run on the same printer.
void printer_abandon() {
  printer_close_device();
  printer.job.clear();
  printer.in_run = false;
}

// ---------------------------------------------------------------------------
// Text for the spooler.

static void printer_append_utf8(std::string* out, uint32_t code_point) {
  char bytes[3];
  out->append(bytes, static_cast<size_t>(cp437_utf8(code_point, bytes)));
}

// One Big5 pair as UTF-8 through iconv; false when iconv has no character
// for it.
static bool printer_big5_pair(iconv_t big5, uint8_t lead, uint8_t trail, std::string* out) {
  char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
  char converted[8];
  char* in_at = in;
  size_t in_left = 2;
  char* out_at = converted;
  size_t out_left = sizeof converted;
  // Returns the converter to its initial state, so that a pair refused earlier cannot affect this
  // one.
  iconv(big5, nullptr, nullptr, nullptr, nullptr);
  if (iconv(big5, &in_at, &in_left, &out_at, &out_left) == static_cast<size_t>(-1) || in_left != 0) return false;
  out->append(converted, static_cast<size_t>(out_at - converted));
  return true;
}

std::string printer_line_text(const uint8_t* bytes, size_t count, int text_code) {
  assert(bytes != nullptr || count == 0);
  std::string text;
  iconv_t big5 = reinterpret_cast<iconv_t>(-1);
  // When the converter cannot be opened, the whole line falls through to code page 437.
  if (text_code == printer_text_big5) big5 = iconv_open("UTF-8", "BIG5");
  for (size_t i = 0; i < count; ++i) {
    const uint8_t byte = bytes[i];
    // A lead byte needs a following byte, so one at the end of the line is printed as its code
    // page 437 glyph. In Big5, 0xA4 0xA4 0x41 gives one Chinese character and then "A". If iconv
    // refuses a pair, nothing was appended and only the lead is consumed; the trail is then
    // examined as a possible lead itself.
    if (big5 != reinterpret_cast<iconv_t>(-1) && byte >= 0x81 && byte <= 0xFE && i + 1 < count &&
        printer_big5_pair(big5, byte, bytes[i + 1], &text)) {
      ++i;
      continue;
    }
    printer_append_utf8(&text, cp437_glyph(byte));
  }
  if (big5 != reinterpret_cast<iconv_t>(-1)) iconv_close(big5);
  return text;
}
