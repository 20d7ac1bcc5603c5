#include "platform/file_view.h"

#include <cassert>
#include <csetjmp>
#include <csignal>
#include <cstring>

#include "platform/file_io.h"

// The guard of the one open view.  A signal handler can reach nothing but
// what lies in static storage, so this is module state: the mapping's
// bounds, the handler that was in place before, and the jump out of the
// copy under way (armed only while file_view_copy runs).
static const uint8_t* view_start = nullptr;
static const uint8_t* view_end = nullptr;
static struct sigaction view_previous;
static sigjmp_buf view_jump;
static volatile sig_atomic_t view_copying = 0;

static void view_pass_on(int signal, siginfo_t* info, void* context) {
  // Not ours: the handler from before takes it, or the default action.  It
  // is put in place while it runs, as the kernel would have left it (reset
  // to the default if it asked for that), so that a signal it raises
  // itself to end the program goes where it expects and not back here.
  struct sigaction before = view_previous;
  if ((before.sa_flags & SA_RESETHAND) != 0) {
    before.sa_handler = SIG_DFL;
    before.sa_flags &= ~(SA_SIGINFO | SA_RESETHAND);
  }
  struct sigaction guard;
  ::sigaction(SIGBUS, &before, &guard);
  if ((view_previous.sa_flags & SA_SIGINFO) != 0 && view_previous.sa_sigaction != nullptr) {
    view_previous.sa_sigaction(signal, info, context);
  } else if (view_previous.sa_handler == SIG_IGN) {
    // A signal sent by kill or raise is ignored, as before.  A fault is
    // not: it comes back when the handler returns, and the kernel meets an
    // ignored SIGBUS fault with the default action.
    if (info == nullptr || info->si_code > 0) return;
  } else if (view_previous.sa_handler != SIG_DFL && view_previous.sa_handler != nullptr) {
    view_previous.sa_handler(signal);
  } else {
    // The default action: a fault comes back when the handler returns and
    // meets it; a signal sent by kill or raise is sent again.
    if (info == nullptr || info->si_code <= 0) std::raise(SIGBUS);
    return;
  }
  // The handler from before came back: the view is guarded again.
  ::sigaction(SIGBUS, &guard, nullptr);
}

static void view_on_sigbus(int signal, siginfo_t* info, void* context) {
  const uint8_t* address = info != nullptr ? static_cast<const uint8_t*>(info->si_addr) : nullptr;
  if (view_copying != 0 && info != nullptr && info->si_code > 0 && address >= view_start && address < view_end) {
    view_copying = 0;
    siglongjmp(view_jump, 1);
  }
  view_pass_on(signal, info, context);
}

bool file_view_open(file_view* view, int fd, int64_t length) {
  assert(view != nullptr && fd >= 0);
  view->bytes = nullptr;
  view->length = 0;
  if (view_start != nullptr) return false;
  const int64_t size = file_io.length(fd);
  if (size < 0) return false;
  if (length > size) length = size;
  if (length <= 0) return false;
  const void* mapped = file_io.map(fd, length);
  if (mapped == nullptr) return false;
  struct sigaction guard;
  std::memset(&guard, 0, sizeof guard);
  guard.sa_sigaction = view_on_sigbus;
  // SA_NODEFER: the jump out of the handler leaves SIGBUS unblocked, so
  // that the next copy is guarded too without saving the signal mask.
  guard.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&guard.sa_mask);
  if (::sigaction(SIGBUS, &guard, &view_previous) != 0) {
    file_io.unmap(mapped, length);
    return false;
  }
  view_start = static_cast<const uint8_t*>(mapped);
  view_end = view_start + length;
  view->bytes = view_start;
  view->length = length;
  return true;
}

// The copy itself, kept apart so that the jump back from the handler
// passes over nothing but this frame.
static bool view_copy_guarded(const uint8_t* from, void* out, long count) {
  if (sigsetjmp(view_jump, 0) != 0) return false;
  view_copying = 1;
  std::memcpy(out, from, static_cast<size_t>(count));
  view_copying = 0;
  return true;
}

bool file_view_copy(const file_view* view, int64_t offset, void* out, long count) {
  assert(view != nullptr && view->bytes != nullptr && view->bytes == view_start && out != nullptr && count >= 0);
  if (offset < 0 || offset > view->length || count > view->length - offset) return false;
  return view_copy_guarded(view->bytes + offset, out, count);
}

void file_view_close(file_view* view) {
  assert(view != nullptr);
  if (view->bytes == nullptr) return;
  assert(view->bytes == view_start);
  ::sigaction(SIGBUS, &view_previous, nullptr);
  file_io.unmap(view->bytes, view->length);
  view_start = nullptr;
  view_end = nullptr;
  view->bytes = nullptr;
  view->length = 0;
}
