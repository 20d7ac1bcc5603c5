/*
 * Builds each new file under a temporary name in its target's folder, so that the final rename
 * stays within one directory. A caller begins a replacement, writes through its descriptor, marks
 * it finished and hands the whole list to the commit, which syncs, closes and renames. The
 * descriptor and the temporary name in each record show what is still to be undone, and giving up
 * clears both, so doing it twice is harmless.
 */
#include "platform/file_replace.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "platform/file_io.h"
#include "platform/leftover_files.h"
#include "platform/random_source.h"

// The folder part of `path` ("." when there is none).
static std::string file_replace_folder(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  // "/memo" has its only slash at 0, where the substr below would give an empty folder.
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Tries at a free name before the folder counts as unable to take one.
static const int file_replace_attempts = 16;

file_replace_refusal file_replace_begin(file_replacement* r, const std::string& target, bool keep_existing) {
  *r = file_replacement{};
  r->target = target;
  file_identity there;
  const bool exists = file_io.identify_name(target.c_str(), &there) == 0;
  if (exists && file_io.kind(target.c_str()) == file_kind_directory) {
    // A link to a directory is a name of its own, replaced like any other;
    // only a directory itself is refused.
    file_identity followed;
    if (file_io.identify_path(target.c_str(), &followed) == 0 && followed.device == there.device &&
        followed.inode == there.inode) {
      return file_replace_directory;
    }
  }
  if (exists && keep_existing) return file_replace_exists;
  const std::string folder = file_replace_folder(target);
  for (int attempt = 0; attempt < file_replace_attempts; ++attempt) {
    uint32_t bits = 0;
    if (random_source.fill(&bits, sizeof bits) != static_cast<long>(sizeof bits)) {
      // Without random bytes the name comes from the attempt number: the odd multiplier gives each
      // attempt a different value, 9E3779B1 for the first.
      bits = static_cast<uint32_t>(attempt + 1) * 2654435761u;
    }
    char name[32];
    std::snprintf(name, sizeof name, "/.qj7memo-%08X.tmp", static_cast<unsigned>(bits));
    r->temporary = folder + name;
    const int fd = file_io.open(r->temporary.c_str(), file_create_new);
    if (fd >= 0) {
      r->fd = fd;
      leftover_files_add(r->temporary.c_str());
      return file_replace_ok;
    }
    // Only a name already in use is worth another try; other errors would not change with the
    // name.
    if (errno != EEXIST) break;
  }
  // The last name tried may be someone else's file, so it is forgotten lest a later abandon remove
  // it.
  r->temporary.clear();
  return file_replace_failed;
}

static void file_replace_remove(file_replacement* r) {
  if (r->temporary.empty()) return;
  leftover_files_drop(r->temporary.c_str());
  file_io.remove(r->temporary.c_str());
  r->temporary.clear();
}

int file_replace_finish(file_replacement* r) {
  if (r->fd < 0) return -1;
  // The descriptor stays open, since the commit syncs through it.
  r->finished = true;
  return 0;
}

void file_replace_abandon(file_replacement* r) {
  if (r->fd >= 0) file_io.close(r->fd);
  r->fd = -1;
  file_replace_remove(r);
  r->finished = false;
}

int file_replace_commit(std::vector<file_replacement>* files) {
  int failure = 0;
  // One sync for all: every new file durable before any name goes to it.
  int finished = 0;
  int first = -1;
  for (const file_replacement& r : *files) {
    if (!r.finished) continue;
    if (first == -1) first = r.fd;
    ++finished;
  }
  bool synced = true;
  if (finished > 0) {
    synced = (finished == 1 ? file_io.sync(first) : file_io.sync_file_system(first)) == 0;
    if (!synced) failure = errno != 0 ? errno : EIO;
  }
  std::vector<std::string> folders;
  for (file_replacement& r : *files) {
    // An unfinished file is dropped without counting as a failure, but a failed sync drops them
    // all before any rename.
    if (!r.finished || !synced) {
      file_replace_abandon(&r);
      continue;
    }
    const int closed = file_io.close(r.fd);
    // Cleared even when the close failed, so that abandoning does not close the number again.
    r.fd = -1;
    if (closed != 0) {
      if (failure == 0) failure = errno != 0 ? errno : EIO;
      file_replace_abandon(&r);
      continue;
    }
    if (file_io.rename(r.temporary.c_str(), r.target.c_str()) != 0) {
      if (failure == 0) failure = errno != 0 ? errno : EIO;
      file_replace_abandon(&r);
      continue;
    }
    leftover_files_drop(r.temporary.c_str());
    r.temporary.clear();
    const std::string folder = file_replace_folder(r.target);
    bool seen = false;
    for (const std::string& f : folders) seen = seen || f == folder;
    if (!seen) folders.push_back(folder);
  }
  for (const std::string& folder : folders) {
    // A failure here is reported although the renames stand.
    if (file_io.sync_directory(folder.c_str()) != 0 && failure == 0) failure = errno != 0 ? errno : EIO;
  }
  files->clear();
  if (failure == 0) return 0;
  // Set last, as the cleanup calls may have changed errno since the first failure.
  errno = failure;
  return -1;
}
