// Directory, drive and current-directory services.
//
// A search lists the entries of the current directory of one kind: ordinary
// files (regular files and links to them) or directories (and links to
// them).  Names beginning with "." count as hidden and are never returned.
// The results come sorted by name in byte order, each with its full name
// as it is on disk (letter case kept, any length), its attribute byte, its
// size and the packed DOS date and time of its modification time in local
// time (years before 1980 given as 1980 and after 2107 as 2107, month, day
// and time kept).
//
// Drives: this system presents a single drive, "C".  Tests can offer more
// with dos_directory_set_test_drives: each extra letter stands for a test
// directory, selecting it changes the current directory to that directory,
// and the drive counts as current while the current directory lies inside
// it.  Without the hook no other drive can be selected.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr uint8_t dos_attribute_directory = 0x10;

enum dos_search_kind : int {
  dos_search_files = 0,        // ordinary files only
  dos_search_directories = 1,  // directories only
};

struct dos_directory_entry {
  std::string name;    // the full name, exactly as on disk
  uint8_t attribute;   // 0x10 for a directory, 0 for a file
  int64_t size;        // bytes; 0 for a directory
  uint16_t date;       // day bits 0-4, month bits 5-8, year-1980 bits 9-15
  uint16_t time;       // two-second units bits 0-4, minutes 5-10, hours 11-15
};

// Entries of the current directory of one kind, sorted by name (byte
// order).  Gives 0, or -1 when the directory cannot be read (out is then
// empty).  Entries that vanish or cannot be examined while the search runs
// are left out.
int dos_directory_search(int kind, std::vector<dos_directory_entry>& out);

// The packed date and time words of a time in seconds since the epoch, in
// local time; a year before 1980 is packed as 1980 and one after 2107 as
// 2107, month, day and time kept.
void dos_directory_pack_time(int64_t seconds, uint16_t* date, uint16_t* time);

// The current directory as the native absolute path, NUL-terminated, into
// out (size bytes with the NUL).  Gives the length, or -1 when it cannot be
// had or does not fit (out is then an empty text when size > 0).
int dos_directory_current(char* out, size_t size);

// 1 when the current directory is a root: "/" or the root directory of a
// test drive; 0 otherwise (also when it cannot be had).
int dos_directory_at_root();

// Change the current directory (relative or absolute; ".." goes up).
// Gives 0, or -1 with the current directory unchanged.
int dos_directory_change(const char* path);

// The current drive letter, 'A' to 'Z'.
char dos_directory_current_drive();

// Select a drive by letter (either case).  Gives 0, or -1 when there is no
// such drive or it cannot be entered; the current drive and directory are
// then unchanged.  Selecting the current drive changes nothing.
int dos_directory_select_drive(char letter);

// Test hook: offer extra drives.  letters[i] is mapped to the absolute
// directory roots[i]; count 0 takes every extra drive away again.  The
// system drive "C" stays and cannot be mapped.  Each root must be an
// absolute path of an existing directory.
void dos_directory_set_test_drives(const char* letters, const char* const* roots, int count);
