#include "platform/dos_directory.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "platform/directory_io.h"
#include "platform/file_io.h"
#include "platform/system_clock.h"

// The drive this system presents.
static constexpr char system_drive = 'C';
static constexpr int drive_count = 26;

// Drive table: the root of every mapped test drive (empty when the letter
// is not mapped; never for the system drive) and the directory each drive
// was left in, so that selecting it again comes back there, as the
// per-drive current directory of DOS does.
struct drive_table {
  std::string root[drive_count];
  std::string last_directory[drive_count];
};

constinit static drive_table drives;

static int drive_index(char letter) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  if (letter < 'A' || letter > 'Z') return -1;
  return letter - 'A';
}

static bool native_current(std::string* out) {
  std::vector<char> buffer(4096);
  for (;;) {
    int got = directory_io.current(buffer.data(), buffer.size());
    if (got == 0) {
      *out = buffer.data();
      return true;
    }
    if (got != directory_io_too_small || buffer.size() >= (1u << 20)) return false;
    buffer.resize(buffer.size() * 2);
  }
}

// True when `path` is `root` or lies below it.
static bool path_inside(const std::string& path, const std::string& root) {
  if (path.compare(0, root.size(), root) != 0) return false;
  if (path.size() == root.size()) return true;
  return root == "/" || path[root.size()] == '/';
}

// The mapped drive whose root holds `path` (the longest root wins, so a
// drive mapped inside another's tree is told apart), else the system drive.
static int drive_of_path(const std::string& path) {
  int found = system_drive - 'A';
  size_t found_length = 0;
  for (int i = 0; i < drive_count; ++i) {
    const std::string& root = drives.root[i];
    if (root.empty() || !path_inside(path, root)) continue;
    if (root.size() > found_length) {
      found = i;
      found_length = root.size();
    }
  }
  return found;
}

void dos_directory_pack_time(int64_t seconds, uint16_t* date, uint16_t* time) {
  assert(date != nullptr && time != nullptr);
  system_clock_time local;
  if (system_clock.local_time(seconds, &local) != 0) {
    *date = static_cast<uint16_t>((1 << 5) | 1);  // 1 January 1980
    *time = 0;
    return;
  }
  // The packed year runs from 1980 to 2107; years outside are shown as the
  // nearest of the two, month, day and time kept.
  const int year = std::clamp(local.year, 1980, 2107);
  // Date word: day bits 0-4, month bits 5-8, year - 1980 bits 9-15.
  *date = static_cast<uint16_t>(((year - 1980) << 9) | (local.month << 5) | local.day);
  // Time word: seconds / 2 bits 0-4, minutes bits 5-10, hours bits 11-15.
  const int two_seconds = std::min(local.second, 59) / 2;
  *time = static_cast<uint16_t>((local.hour << 11) | (local.minute << 5) | two_seconds);
}

// What a search collects: entries of one kind.
struct search_request {
  int kind;
  std::vector<dos_directory_entry>* out;
};

static void search_visit(void* context, const directory_io_entry& found) {
  const search_request* request = static_cast<const search_request*>(context);
  if (found.name[0] == '.') return;  // hidden
  const bool is_directory = found.kind == file_kind_directory;
  if (request->kind == dos_search_files ? found.kind != file_kind_regular : !is_directory) return;
  dos_directory_entry entry;
  entry.name = found.name;
  entry.attribute = is_directory ? dos_attribute_directory : 0;
  entry.size = is_directory ? 0 : found.size;
  dos_directory_pack_time(found.modified, &entry.date, &entry.time);
  request->out->push_back(std::move(entry));
}

int dos_directory_search(int kind, std::vector<dos_directory_entry>& out) {
  assert(kind == dos_search_files || kind == dos_search_directories);
  out.clear();
  search_request request = {kind, &out};
  if (directory_io.list(".", search_visit, &request) != 0) {
    out.clear();
    return -1;
  }
  // std::string compares through char_traits<char>, which orders bytes as
  // unsigned values: byte order.
  std::sort(out.begin(), out.end(),
            [](const dos_directory_entry& a, const dos_directory_entry& b) { return a.name < b.name; });
  return 0;
}

int dos_directory_current(char* out, size_t size) {
  assert(out != nullptr);
  std::string path;
  if (!native_current(&path) || path.size() + 1 > size) {
    if (size > 0) out[0] = '\0';
    return -1;
  }
  std::memcpy(out, path.c_str(), path.size() + 1);
  return static_cast<int>(path.size());
}

int dos_directory_at_root() {
  std::string path;
  if (!native_current(&path)) return 0;
  if (path == "/") return 1;
  for (int i = 0; i < drive_count; ++i) {
    if (!drives.root[i].empty() && drives.root[i] == path) return 1;
  }
  return 0;
}

int dos_directory_change(const char* path) {
  assert(path != nullptr);
  if (path[0] == '\0') return -1;
  return directory_io.change(path);
}

char dos_directory_current_drive() {
  std::string path;
  if (!native_current(&path)) return system_drive;
  return static_cast<char>('A' + drive_of_path(path));
}

int dos_directory_select_drive(char letter) {
  const int target = drive_index(letter);
  if (target < 0) return -1;
  const bool mapped = !drives.root[target].empty();
  if (!mapped && target != system_drive - 'A') return -1;

  std::string here;
  const bool have_here = native_current(&here);
  const int current = have_here ? drive_of_path(here) : system_drive - 'A';
  if (target == current) return 0;

  // Where to go: the directory the drive was left in, when it still lies
  // on that drive; else its root ("/" for the system drive).
  std::string destination = drives.last_directory[target];
  if (destination.empty() || drive_of_path(destination) != target) {
    destination = mapped ? drives.root[target] : "/";
  }
  if (directory_io.change(destination.c_str()) != 0) {
    const std::string root = mapped ? drives.root[target] : "/";
    if (destination == root || directory_io.change(root.c_str()) != 0) return -1;
  }
  if (have_here) drives.last_directory[current] = here;
  return 0;
}

void dos_directory_set_test_drives(const char* letters, const char* const* roots, int count) {
  assert(count >= 0);
  assert(count == 0 || (letters != nullptr && roots != nullptr));
  for (int i = 0; i < drive_count; ++i) {
    drives.root[i].clear();
    if (i != system_drive - 'A') drives.last_directory[i].clear();
  }
  for (int i = 0; i < count; ++i) {
    const int index = drive_index(letters[i]);
    assert(index >= 0 && index != system_drive - 'A');
    assert(roots[i] != nullptr && roots[i][0] == '/');
    // Kept in the form getcwd reports, so that the current directory can
    // be matched against it.
    std::vector<char> resolved(4096);
    std::string root = directory_io.resolve(roots[i], resolved.data(), resolved.size()) == 0 ? resolved.data() : roots[i];
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    drives.root[index] = root;
  }
  if (count == 0) drives.last_directory[system_drive - 'A'].clear();
}
