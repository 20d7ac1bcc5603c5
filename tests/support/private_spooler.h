// A print spooler of a test's own: the CUPS scheduler started in the
// foreground (so the test owns its process id and ends it) with its own
// configuration, spool and state folders under a folder of the test,
// listening on a local socket there.  Its ServerBin is a copy of the
// system's with one more backend, `capture`, that appends each job to the
// file named in its device URI (capture:/path).
//
// Clients reach it through CUPS_SERVER=<socket>; the helpers below run the
// system's lpadmin, cupsaccept and cupsreject that way.
#pragma once

#include <string>
#include <sys/types.h>

struct private_spooler {
  std::string directory;  // everything of this scheduler lives here
  std::string socket;
  pid_t pid = -1;
};

// Where the scheduler is installed, or "" when it is not.
std::string private_spooler_scheduler();
// Why the scheduler cannot be started on this machine (not installed; or
// run as root with no unprivileged user lp for its jobs), or "" when it can.
std::string private_spooler_unavailable();

// Prepare the folders and configuration in `directory` (made when
// missing; when running as root it, and the folder that holds it, are
// opened to the scheduler's unprivileged user, who runs the jobs).
// False, with the reason in *error, when that fails.
bool private_spooler_prepare(private_spooler* spooler, const std::string& directory, std::string* error);

// Start the scheduler and wait until it answers on its socket.
bool private_spooler_start(private_spooler* spooler, std::string* error);

// End the scheduler (if running) and wait for it.  Safe to call twice.
void private_spooler_stop(private_spooler* spooler);

// "CUPS_SERVER=<socket>", for a client's environment.
std::string private_spooler_server_setting(const private_spooler* spooler);

// Add queue `name` that appends every job to `capture_path` (created empty
// and writable by the scheduler's user), accepting jobs; the default
// destination too when `make_default`.
bool private_spooler_add_capture_queue(private_spooler* spooler, const std::string& name,
                                       const std::string& capture_path, bool make_default, std::string* error);

// The queue accepts (true) or rejects (false) new jobs.
bool private_spooler_accept(private_spooler* spooler, const std::string& name, bool accept, std::string* error);

// Submit `text` to queue `name` with the system's lp.
bool private_spooler_submit(private_spooler* spooler, const std::string& name, const std::string& text,
                            std::string* error);

// The scheduler's error log, for a failure's message.
std::string private_spooler_log(const private_spooler* spooler);
