/*
 * Logs what the program does to the files of one folder, so that the states a crash could leave
 * can be worked out from the log. crash_recorder_begin takes the folder's files as the starting
 * point and puts wrappers into the global file_io table; each wrapper calls the service it
 * replaced and, on success, adds an event if the call concerns the folder. Files are known by
 * number, so an event keeps its file when names change. crash_recorder_end compares the folder
 * with the log, puts the old table back and hands the log over. One recording can run at a time.
 */
#include "support/crash_recorder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <utility>

namespace {

// The recording: the log so far, the services it stands in front of, and
// what each name of the folder and each descriptor leads to now.
struct recorder_state {
  bool active = false;
  // The table as it was before the recording. The wrappers call through it, and crash_recorder_end
  // restores it.
  file_io_methods below{};
  crash_log log;
  // The names as they are now; the names at the start stay in log.initial_names.
  std::map<std::string, int> names;   // absolute path -> file
  // Several descriptors can lead to one file, and an entry outlives the file's name: writes to a
  // removed file that is still open are logged under its number.
  std::map<int, int> descriptors;     // descriptor -> file
  // Used at the end to see whether a name still leads to the same file on disk. A file renamed in
  // from outside has no entry until it is opened.
  std::map<int, std::pair<uint64_t, uint64_t>> identities;   // file -> device and inode, where known
};

// Shared by all the wrappers without a lock, so recorded calls have to come from one thread at a
// time.
recorder_state recorder;

}  // namespace

// Resolves the folder but not the last part, which may not exist yet or may just have been
// removed. "a.mem" is looked up in ".", and "/a.mem" in "/". The result is "" for an empty path or
// a folder that cannot be resolved.
std::string crash_recorder_absolute(const std::string& path) {
  if (path.empty()) return "";
  const size_t slash = path.find_last_of('/');
  std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  char resolved[PATH_MAX];
  if (::realpath(folder.c_str(), resolved) == nullptr) return "";
  const std::string base = resolved;
  // With "/." added to a folder's path, this gives the folder itself with its links resolved;
  // crash_recorder_begin and recorded_sync_directory both use it so, which makes their results
  // comparable.
  if (leaf.empty() || leaf == ".") return base;
  // Keeps a file in the root folder from getting two slashes.
  return base == "/" ? "/" + leaf : base + "/" + leaf;
}

// The folder part of an absolute path.
static std::string crash_recorder_folder_of(const std::string& absolute) {
  const size_t slash = absolute.find_last_of('/');
  return slash == 0 ? "/" : absolute.substr(0, slash);
}

// The absolute path of `path` when it lies in the folder recorded, else "".
static std::string crash_recorder_watched(const char* path) {
  if (path == nullptr) return "";
  const std::string absolute = crash_recorder_absolute(path);
  // The file must lie directly in the folder: with "/t/memo" recorded, "/t/memo/sub/a" is not
  // watched.
  if (absolute.empty() || crash_recorder_folder_of(absolute) != recorder.log.folder) return "";
  return absolute;
}

// The file number, or -1 for a descriptor that is not followed; the wrappers then log nothing.
static int crash_recorder_file_of(int fd) {
  const auto found = recorder.descriptors.find(fd);
  return found == recorder.descriptors.end() ? -1 : found->second;
}

// The number is the index in log.files. Entries are not removed during a recording, so numbers
// stay valid, and a name that is removed and created again gets a new one.
static int crash_recorder_new_file(const std::string& path, bool existed, std::string initial) {
  recorder.log.files.push_back(crash_file{path, existed, std::move(initial)});
  return static_cast<int>(recorder.log.files.size()) - 1;
}

static void crash_recorder_push(crash_event event) { recorder.log.events.push_back(std::move(event)); }

// The changes given together form one event and thus one step of the folder. They are applied in
// order, and file -1 means that the name leads to nothing.
static void crash_recorder_name_event(const char* call, std::vector<crash_name_change> changes) {
  for (const crash_name_change& c : changes) {
    if (c.file == -1) recorder.names.erase(c.path);
    else recorder.names[c.path] = c.file;
  }
  crash_event e;
  e.kind = crash_event_name;
  e.names = std::move(changes);
  e.text = call;
  crash_recorder_push(std::move(e));
}

// Copies the bytes, since the caller may reuse its buffer before the log is read.
static void crash_recorder_write_event(int file, int64_t offset, const void* bytes, long count, const char* call) {
  crash_event e;
  e.kind = crash_event_write;
  e.file = file;
  e.offset = offset;
  e.bytes.assign(static_cast<const char*>(bytes), static_cast<size_t>(count));
  e.text = call;
  crash_recorder_push(std::move(e));
}

// For a truncation `offset` holds the new length; for a sync it is 0.
static void crash_recorder_file_event(int kind, int file, int64_t offset, const char* call) {
  crash_event e;
  e.kind = kind;
  e.file = file;
  e.offset = offset;
  e.text = call;
  crash_recorder_push(std::move(e));
}

// Every byte of the file open as `fd`, read by the system itself.
static std::string crash_recorder_bytes_of(int fd) {
  std::string bytes;
  char buffer[65536];
  for (int64_t at = 0;;) {
    // pread leaves the descriptor's position alone, which matters because the caller goes on using
    // it. A file of 100000 bytes comes as 65536, then 34464, then 0, which ends the loop; an error
    // ends it too, with the bytes read so far.
    const ssize_t got = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(at));
    if (got <= 0) break;
    bytes.append(buffer, static_cast<size_t>(got));
    at += got;
  }
  return bytes;
}

// Opens the file directly rather than through file_io, so that the recorder's own reading leaves
// no event. A file that cannot be opened gives "", as an empty one does.
static std::string crash_recorder_bytes_at(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string bytes = crash_recorder_bytes_of(fd);
  ::close(fd);
  return bytes;
}

// The services in front of the ones below.

static int recorded_open(const char* path, int mode) {
  const std::string watched = crash_recorder_watched(path);
  const int fd = recorder.below.open(path, mode);
  if (watched.empty() || fd < 0) return fd;
  const auto known = recorder.names.find(watched);
  // Decides how a name the log does not know is taken: a creating mode makes a new, empty file and
  // a name event, while another mode means that the file was there already.
  const bool creating = mode == file_create || mode == file_create_private;
  int file = -1;
  if (known != recorder.names.end()) {
    file = known->second;
    // An existing file opened to be created is emptied.
    if (mode == file_create) crash_recorder_file_event(crash_event_truncate, file, 0, "open (create, emptied)");
  } else if (creating) {
    file = crash_recorder_new_file(watched, false, "");
    crash_recorder_name_event(mode == file_create ? "open (create)" : "open (create_private)", {{watched, file}});
  } else {
    // A file that appeared in the folder behind the services' back: taken
    // as it is now, durable under its name.
    file = crash_recorder_new_file(watched, true, crash_recorder_bytes_of(fd));
    recorder.names[watched] = file;
    recorder.log.initial_names.push_back({watched, file});
  }
  // Replaces whatever an earlier use of the same descriptor number left behind.
  recorder.descriptors[fd] = file;
  struct stat st;
  if (::fstat(fd, &st) == 0) recorder.identities[file] = {st.st_dev, st.st_ino};
  return fd;
}

// The copy gets the same file number, so writes through either descriptor land in one file of the
// log.
static int recorded_duplicate(int fd) {
  const int copy = recorder.below.duplicate(fd);
  const int file = crash_recorder_file_of(fd);
  if (copy >= 0 && file != -1) recorder.descriptors[copy] = file;
  return copy;
}

static int recorded_close(int fd) {
  // Forgotten before the close, since the system may give the number to another file afterwards.
  recorder.descriptors.erase(fd);
  return recorder.below.close(fd);
}

static long recorded_write(int fd, const void* buffer, long count) {
  const int file = crash_recorder_file_of(fd);
  // Read before the write, which moves the position: 100 bytes written at 512 leave it at 612, but
  // the event belongs at 512.
  const int64_t offset = file == -1 ? 0 : static_cast<int64_t>(::lseek(fd, 0, SEEK_CUR));
  const long written = recorder.below.write(fd, buffer, count);
  // Logs the count that was written, not the one asked for: if 60 of 100 bytes went out, the event
  // holds 60.
  if (file != -1 && written > 0) crash_recorder_write_event(file, offset, buffer, written, "write");
  return written;
}

static long recorded_pwrite(int fd, const void* buffer, long count, int64_t offset) {
  const long written = recorder.below.pwrite(fd, buffer, count, offset);
  const int file = crash_recorder_file_of(fd);
  if (file != -1 && written > 0) crash_recorder_write_event(file, offset, buffer, written, "pwrite");
  return written;
}

static int recorded_truncate(int fd, int64_t length) {
  const int r = recorder.below.truncate(fd, length);
  const int file = crash_recorder_file_of(fd);
  if (file != -1 && r == 0) crash_recorder_file_event(crash_event_truncate, file, length, "truncate");
  return r;
}

// A failed sync leaves no event, so the log does not count on it to have made anything durable.
static int recorded_sync(int fd) {
  const int r = recorder.below.sync(fd);
  const int file = crash_recorder_file_of(fd);
  if (file != -1 && r == 0) crash_recorder_file_event(crash_event_sync, file, 0, "sync");
  return r;
}

// Logged as the same kind of event as a full sync; just the text tells them apart.
static int recorded_sync_data(int fd) {
  const int r = recorder.below.sync_data(fd);
  const int file = crash_recorder_file_of(fd);
  if (file != -1 && r == 0) crash_recorder_file_event(crash_event_sync, file, 0, "sync_data");
  return r;
}

static int recorded_remove(const char* path) {
  const std::string watched = crash_recorder_watched(path);
  const int r = recorder.below.remove(path);
  // A removed name that the log did not know changes nothing in it, so it gets no event.
  if (r == 0 && !watched.empty() && recorder.names.count(watched) != 0) {
    crash_recorder_name_event("remove", {{watched, -1}});
  }
  return r;
}

// A rename of `from` over `to` that succeeded: `to` leads to what `from`
// led to, and `from` to nothing, in one step.
static void crash_recorder_renamed(const char* from, const char* to, const char* call) {
  // Both paths can still be worked out after the rename, because the last part of a path need not
  // exist.
  const std::string source = crash_recorder_watched(from);
  const std::string target = crash_recorder_watched(to);
  const auto known = source.empty() ? recorder.names.end() : recorder.names.find(source);
  if (known == recorder.names.end()) {
    // From outside the folder (or a name it never knew): only the target changes.
    if (!target.empty()) {
      // The content is read from the target, where the file now is. It is marked as not there
      // before, because it came into the folder during the recording.
      const int file = crash_recorder_new_file(target, false, crash_recorder_bytes_at(target));
      crash_recorder_name_event(call, {{target, file}});
    }
    return;
  }
  const int file = known->second;
  // Without a watched target the file has left the folder, and just its old name goes. The removal
  // comes first, so that a rename of a name to itself ends with the name in place.
  std::vector<crash_name_change> changes = {{source, -1}};
  if (!target.empty()) changes.push_back({target, file});
  crash_recorder_name_event(call, std::move(changes));
}

static int recorded_rename(const char* from, const char* to) {
  const int r = recorder.below.rename(from, to);
  if (r == 0) crash_recorder_renamed(from, to, "rename");
  return r;
}

// The system's rename_checked exchanges the two names in one step and
// then removes the old file under the first name: two changes of the
// folder, each durable on its own.
static int recorded_rename_checked(const char* from, const file_identity* expected, const char* to) {
  // The two steps hold for the system's own function. If another one is in the table below, its
  // rename is logged as a single step.
  const bool native = recorder.below.rename_checked == file_io_native().rename_checked;
  const std::string source = crash_recorder_watched(from);
  const std::string target = crash_recorder_watched(to);
  const auto source_file = recorder.names.find(source);
  const auto target_file = recorder.names.find(target);
  const bool exchanged = native && !source.empty() && !target.empty() && source_file != recorder.names.end() &&
                         target_file != recorder.names.end();
  // Copied before the events, which change recorder.names and can erase the entry the iterator
  // points to.
  const int from_file = exchanged ? source_file->second : -1;
  const int to_file = exchanged ? target_file->second : -1;
  const int r = recorder.below.rename_checked(from, expected, to);
  if (r != 0) return r;
  if (exchanged) {
    // With the new file 3 at `from` and the old file 1 at `to`, the first event makes `to` lead to
    // 3 and `from` to 1, and the second removes `from`. A crash between the two leaves both files
    // there, under each other's names.
    crash_recorder_name_event("rename_checked (names exchanged)", {{target, from_file}, {source, to_file}});
    crash_recorder_name_event("rename_checked (the old file removed)", {{source, -1}});
  } else {
    crash_recorder_renamed(from, to, "rename_checked");
  }
  return r;
}

// A rename that gives the name only while nothing has it: one step, as
// a plain rename (the system's renameat2 with RENAME_NOREPLACE).
static int recorded_rename_no_replace(const char* from, const char* to) {
  const int r = recorder.below.rename_no_replace(from, to);
  if (r == 0) crash_recorder_renamed(from, to, "rename_no_replace");
  return r;
}

// The system's rename_over exchanges the two names in one step and then
// removes the file that was replaced: two changes of the folder.
static int recorded_rename_over(const char* from, const char* to, const file_identity* expected, int64_t largest) {
  const std::string source = crash_recorder_watched(from);
  const std::string target = crash_recorder_watched(to);
  const auto source_file = recorder.names.find(source);
  const auto target_file = recorder.names.find(target);
  // Both names must be known to the log for an exchange to be written down; otherwise
  // crash_recorder_renamed logs the change as one step.
  const bool exchanged = !source.empty() && !target.empty() && source_file != recorder.names.end() &&
                         target_file != recorder.names.end();
  const int from_file = exchanged ? source_file->second : -1;
  const int to_file = exchanged ? target_file->second : -1;
  const int r = recorder.below.rename_over(from, to, expected, largest);
  if (r != 0) return r;
  if (exchanged) {
    crash_recorder_name_event("rename_over (names exchanged)", {{target, from_file}, {source, to_file}});
    crash_recorder_name_event("rename_over (the replaced file removed)", {{source, -1}});
  } else {
    crash_recorder_renamed(from, to, "rename_over");
  }
  return r;
}

static int recorded_sync_directory(const char* directory) {
  const int r = recorder.below.sync_directory(directory);
  // An empty path stands for the current folder. A sync of any other folder is not logged, as it
  // makes no name of this one durable.
  if (r == 0 && directory != nullptr &&
      crash_recorder_absolute(std::string(directory[0] == '\0' ? "." : directory) + "/.") == recorder.log.folder) {
    crash_event e;
    e.kind = crash_event_sync_directory;
    e.text = "sync_directory";
    crash_recorder_push(std::move(e));
  }
  return r;
}

// The regular files of the folder as they are now, durable.
static bool crash_recorder_take_folder(const std::string& folder) {
  DIR* d = ::opendir(folder.c_str());
  if (d == nullptr) return false;
  // Collected in a map first, so that files are numbered in the order of their paths and not in
  // the order readdir happens to give.
  std::map<std::string, std::string> found;
  while (dirent* entry = ::readdir(d)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = folder + "/" + name;
    struct stat st;
    // lstat does not follow links, so symbolic links are left out, as are folders and devices.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    found[path] = crash_recorder_bytes_at(path);
  }
  ::closedir(d);
  std::map<std::pair<uint64_t, uint64_t>, int> identities;
  for (auto& [path, bytes] : found) {
    const int file = crash_recorder_new_file(path, true, std::move(bytes));
    recorder.names[path] = file;
    recorder.log.initial_names.push_back({path, file});
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
      identities[{st.st_dev, st.st_ino}] = file;
      recorder.identities[file] = {st.st_dev, st.st_ino};
    }
  }
  // Descriptors opened before the recording (the open memo file) are
  // followed too: each leads to the file of the same device and inode.
  if (DIR* fds = ::opendir("/proc/self/fd")) {
    // The listing is itself open through a descriptor and shows up in its own entries, so that one
    // is passed over.
    const int own = ::dirfd(fds);
    while (dirent* entry = ::readdir(fds)) {
      char* end = nullptr;
      const long fd = std::strtol(entry->d_name, &end, 10);
      // Skips entries that are not plain numbers, such as "." and "..".
      if (end == entry->d_name || *end != '\0' || fd == own) continue;
      struct stat st;
      if (::fstat(static_cast<int>(fd), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      const auto known = identities.find({st.st_dev, st.st_ino});
      if (known != identities.end()) recorder.descriptors[static_cast<int>(fd)] = known->second;
    }
    ::closedir(fds);
  }
  return true;
}

bool crash_recorder_begin(const std::string& folder) {
  // A second start would save the wrappers as the services below, and each would then call itself
  // without end.
  if (recorder.active) return false;
  recorder = recorder_state{};
  // Set before the folder is taken, because the paths of its files are built from it and later
  // compared with it.
  recorder.log.folder = crash_recorder_absolute(folder + "/.");
  if (recorder.log.folder.empty() || !crash_recorder_take_folder(recorder.log.folder)) {
    recorder = recorder_state{};
    return false;
  }
  // The table is saved before its entries are replaced. A service added to file_io that changes
  // files or names needs a wrapper below as well, or its changes will be absent from the log.
  recorder.below = file_io;
  recorder.active = true;
  file_io.open = recorded_open;
  file_io.duplicate = recorded_duplicate;
  file_io.close = recorded_close;
  file_io.write = recorded_write;
  file_io.pwrite = recorded_pwrite;
  file_io.truncate = recorded_truncate;
  file_io.sync = recorded_sync;
  file_io.sync_data = recorded_sync_data;
  file_io.remove = recorded_remove;
  file_io.rename = recorded_rename;
  file_io.rename_checked = recorded_rename_checked;
  file_io.rename_no_replace = recorded_rename_no_replace;
  file_io.rename_over = recorded_rename_over;
  file_io.sync_directory = recorded_sync_directory;
  return true;
}

// The place in the log is what counts: a crash after this event is held to `what`, one before it
// is not. Outside a recording the call does nothing, so a caller need not ask first.
void crash_recorder_acknowledge(const std::string& what) {
  if (!recorder.active) return;
  crash_event e;
  e.kind = crash_event_acknowledged;
  e.text = what;
  crash_recorder_push(std::move(e));
}

// Compare the folder with what the log says it holds.
static void crash_recorder_explain_folder() {
  // Looks both ways, for files the log has no name for and for names without a file, and so finds
  // changes that did not go through file_io. The differences are added to log.unexplained and do
  // not stop the recording from ending.
  std::map<std::string, std::pair<uint64_t, uint64_t>> present;
  if (DIR* d = ::opendir(recorder.log.folder.c_str())) {
    while (dirent* entry = ::readdir(d)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      const std::string path = recorder.log.folder + "/" + name;
      struct stat st;
      // The same choice of files as at the start, so that a link or a folder is not reported as
      // unexplained.
      if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) present[path] = {st.st_dev, st.st_ino};
    }
    ::closedir(d);
  }
  std::vector<std::string>& unexplained = recorder.log.unexplained;
  for (const auto& [path, identity] : present) {
    const auto named = recorder.names.find(path);
    if (named == recorder.names.end()) {
      unexplained.push_back(path + " is in the folder, but the log has no such name");
      continue;
    }
    const auto known = recorder.identities.find(named->second);
    // A file whose identity was not noted is let pass, as there is nothing to compare it with.
    if (known != recorder.identities.end() && known->second != identity) {
      unexplained.push_back(path + " is another file than the log says (file " + std::to_string(named->second) + ")");
    }
  }
  for (const auto& [path, file] : recorder.names) {
    if (present.count(path) == 0) {
      unexplained.push_back(path + " is in the log (file " + std::to_string(file) + "), not in the folder");
    }
  }
}

crash_log crash_recorder_end() {
  if (!recorder.active) return {};
  // Has to run while the names and identities are still there, before the log is moved out and the
  // recorder is reset.
  crash_recorder_explain_folder();
  file_io = recorder.below;
  crash_log log = std::move(recorder.log);
  recorder = recorder_state{};
  return log;
}

bool crash_recorder_active() { return recorder.active; }

crash_recorder_scope::~crash_recorder_scope() {
  // Ends a recording that is still running when the scope is left, for example by an early return
  // from a test. The log is dropped, but file_io gets its own services back.
  if (recorder.active) crash_recorder_end();
}
