#include "app/command_line.h"

#include <getopt.h>

#include <cassert>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "app/cmd_add.h"
#include "app/cmd_cat.h"
#include "app/cmd_check.h"
#include "app/cmd_condense.h"
#include "app/cmd_extract.h"
#include "app/cmd_info.h"
#include "app/cmd_ls.h"
#include "app/cmd_rm.h"
#include "app/cmd_salvage.h"
#include "app/cmd_undelete.h"
#include "app/command_core.h"
#include "env/display_environment.h"
#include "env/message_catalogue.h"
#include "memo/memo_file.h"
#include "platform/file_io.h"
#include "memo/memo_report.h"
#include "platform/leftover_files.h"
#include "store/list_store.h"

static const char command_line_version[] = "qj7memo 1.10\n";

// ---------------------------------------------------------------------------
// The table.

// Every option of the commands: its long name, its short letter (0: none),
// the name of its value (null: it takes none) and what it does.
struct command_line_option {
  const char* long_name;
  char short_name;
  unsigned bit;
  const char* value;
  const char* help;
};

static const command_line_option command_line_options[] = {
    {"tsv", 0, option_tsv, nullptr, "fields name, remark, lines and bytes, separated by TAB"},
    {"directory", 'C', option_directory, "DIR", "write the files into DIR"},
    {"keep-old-files", 'k', option_keep_old, nullptr, "replace no file that exists"},
    {"lf", 0, option_lf, nullptr, "end each line with LF alone, and no 0x1A byte at the end"},
    {"preserve-remarks", 0, option_preserve, nullptr, "keep the remark lines (what extract does unless told)"},
    {"drop-remarks", 0, option_drop_remarks, nullptr, "leave out a content block's first line that begins with #"},
    {"name", 0, option_name, "N", "the record's name (without: the text file's name)"},
    {"remark", 0, option_remark, "R", "the record's remark"},
    {"replace", 0, option_replace, nullptr, "replace a record of the same name"},
    {"create", 0, option_create, nullptr, "create the memo file when it is missing"},
    {"raw", 0, option_raw, nullptr, "names, remarks and contents as stored bytes"},
    {"wait", 0, option_wait, "SECONDS", "wait while another qj7memo writes the file (at most SECONDS)"},
    {"null", '0', option_null, nullptr, "end each record with a NUL byte instead of a newline, its fields unescaped"},
    {"deleted", 0, option_deleted, nullptr, "the deleted records still in the file, newest first"},
    {"partial", 0, option_partial, nullptr, "save a broken record up to its break"},
    {"help", 'h', option_help, nullptr, "this command's usage and options"},
};

// What a command does with its memo file before it runs.
enum command_line_needs : int {
  command_needs_own,      // nothing: the command opens the file itself (read only)
  command_needs_read,     // opened; only read
  command_needs_write,    // opened; written
  command_needs_create,   // opened, written; --create makes a missing one
};

// One command: its name, its usage line after the name, what it does (for
// --help), its run, its options (option bits; every command takes --help),
// how many positional arguments it takes with the memo file (most -1: any
// number) and what it says for too few (a memo file given) or too many,
// and what it needs of the memo file.
struct command_line_command {
  const char* name;
  const char* usage;
  const char* summary;
  int (*run)(const command_core_arguments& arguments);
  unsigned options;
  int least;
  int most;
  const char* too_few;
  const char* too_many;
  command_line_needs needs;
};

static const command_line_command command_line_commands[] = {
    {"ls", "FILE [--tsv] [-0] [--deleted]", "one line per record: name, lines, bytes, remark", cmd_ls_run,
     option_tsv | option_null | option_raw | option_deleted, 1, 1,
     nullptr, "ls takes one memo file", command_needs_read},
    {"cat", "FILE NAME...", "the records' lines, one LF each", cmd_cat_run, option_raw, 2, -1,
     "cat needs a memo file and a record name", nullptr, command_needs_read},
    {"extract", "FILE [NAME...] [-C DIR] [-k] [--lf] [--preserve-remarks]",
     "the records (or all) as text files named after them", cmd_extract_run,
     option_raw | option_lf | option_directory | option_preserve | option_drop_remarks | option_keep_old, 1, -1,
     nullptr, nullptr,
     command_needs_read},
    {"add", "FILE TEXTFILE... [--name N] [--remark R] [--replace] [--create]",
     "text files (- for standard input) into records", cmd_add_run,
     option_raw | option_name | option_remark | option_replace | option_create | option_wait, 2, -1,
     "add needs a memo file and a text file", nullptr, command_needs_create},
    {"rm", "FILE NAME...", "delete records", cmd_rm_run, option_raw | option_wait, 2, -1,
     "rm needs a memo file and a record name", nullptr, command_needs_write},
    {"condense", "FILE", "rewrite the file without deleted space", cmd_condense_run, option_wait, 1, 1, nullptr,
     "condense takes one memo file", command_needs_write},
    {"info", "FILE", "the file's figures", cmd_info_run, option_raw, 1, 1, nullptr, "info takes one memo file",
     command_needs_read},
    {"check", "FILE", "test the file's integrity, tell space to reclaim", cmd_check_run, 0, 1, 1, nullptr,
     "check needs one memo file", command_needs_own},
    {"undelete", "FILE N --name NAME [--remark R]", "a deleted record back, as a new record", cmd_undelete_run,
     option_raw | option_name | option_remark | option_wait, 2, 2, "undelete needs a memo file and a number",
     "undelete takes one number", command_needs_write},
    {"salvage", "FILE OUT [--partial]", "every readable record of a damaged file into a new file", cmd_salvage_run,
     option_partial, 2, 2, "salvage needs a damaged file and a new file", "salvage takes two files",
     command_needs_own},
};

// ---------------------------------------------------------------------------
// Usage texts.

// The column the commands' summaries start in.
static const size_t command_line_summary_column = 35;

static std::string command_line_help_text() {
  std::string text =
      "Usage: qj7memo [MEMOFILE]\n"
      "       qj7memo COMMAND MEMOFILE [ARGUMENT...] [OPTION...]\n"
      "Keep memo files: the full-screen program, or one command without a terminal.\n"
      "\n"
      "Commands:\n";
  for (const command_line_command& command : command_line_commands) {
    std::string line = std::string("  ") + command.name + " " + command.usage;
    if (line.size() + 1 > command_line_summary_column) line += "\n" + std::string(command_line_summary_column, ' ');
    else line.append(command_line_summary_column - line.size(), ' ');
    text += line + command.summary + "\n";
  }
  text +=
      "\n"
      "  --raw        names, remarks and contents as stored bytes (no conversion\n"
      "               between UTF-8 and code page 437)\n"
      "  --help       this text (COMMAND --help: that command's usage and options)\n"
      "  --version    the version\n"
      "\n"
      "Exit status: 0 done, 1 failed (check: damaged), 2 usage (check: unreadable).\n"
      "See qj7memo(1).\n";
  return text;
}

// The column an option's help starts in.
static const size_t command_line_option_column = 28;

static std::string command_line_command_help(const command_line_command& command) {
  std::string text = std::string("Usage: qj7memo ") + command.name + " " + command.usage + "\n" + command.summary + "\n\nOptions:\n";
  for (const command_line_option& option : command_line_options) {
    if ((option.bit & (command.options | option_help)) == 0) continue;
    std::string line = option.short_name != 0 ? std::string("  -") + option.short_name + ", " : std::string("      ");
    line += std::string("--") + option.long_name;
    if (option.value != nullptr) line += option.bit == option_wait ? std::string("[=") + option.value + "]" : std::string("=") + option.value;
    if (line.size() + 1 > command_line_option_column) line += "\n" + std::string(command_line_option_column, ' ');
    else line.append(command_line_option_column - line.size(), ' ');
    text += line + option.help + "\n";
  }
  return text;
}

// ---------------------------------------------------------------------------
// Options.

// The usage error of the option word `word` that getopt_long refused with
// `code` ('?' or ':'), `letter` being its optopt.
static int command_line_option_error(const std::vector<option>& longs, const std::string& word, int code, int letter) {
  if (word.rfind("--", 0) != 0) {
    const std::string spelling = std::string("-") + static_cast<char>(letter);
    if (code == ':') return command_core_usage_error("option '" + spelling + "' needs a value");
    return command_core_usage_error("unknown option '" + spelling + "'");
  }
  const std::string spelling = word.substr(0, word.find('='));
  if (code == ':') return command_core_usage_error("option '" + spelling + "' needs a value");
  if (letter != 0) return command_core_usage_error("option '" + spelling + "' takes no value");
  std::string matches;
  int matched = 0;
  for (const option& o : longs) {
    if (o.name != nullptr && std::strncmp(o.name, spelling.c_str() + 2, spelling.size() - 2) == 0) {
      matches += std::string(matched == 0 ? "" : ", ") + "--" + o.name;
      ++matched;
    }
  }
  if (matched > 1) return command_core_usage_error("option '" + spelling + "' is ambiguous (" + matches + ")");
  return command_core_usage_error("unknown option '" + spelling + "'");
}

// Split argv[2..] into the options of `command` and positional arguments,
// in their order, by getopt_long: a value attached (-CDIR, --name=N) or in
// the next argument, a long option by any unique beginning, short options
// together (-kC DIR); "--" ends the options; "-" alone is positional.
// 0, or the usage status after its message.
static int command_line_parse(const command_line_command& command, int argc, char** argv, command_core_arguments* out) {
  std::vector<option> longs;
  // '-': every positional argument in its place (no reordering, whatever
  // POSIXLY_CORRECT says); ':': a missing value told apart, and no message
  // of getopt's own.
  std::string shorts = "-:";
  const int count = static_cast<int>(sizeof command_line_options / sizeof command_line_options[0]);
  for (int k = 0; k < count; ++k) {
    const command_line_option& o = command_line_options[k];
    if ((o.bit & (command.options | option_help)) == 0) continue;
    const int code = o.short_name != 0 ? o.short_name : 256 + k;
    // --wait alone waits as long as it takes; --wait=SECONDS at most that.
    const int takes = o.bit == option_wait ? optional_argument : o.value != nullptr ? required_argument : no_argument;
    longs.push_back(option{o.long_name, takes, nullptr, code});
    if (o.short_name != 0) shorts += std::string(1, o.short_name) + (o.value != nullptr ? ":" : "");
  }
  longs.push_back(option{nullptr, 0, nullptr, 0});
  // getopt_long sees the command's name as its argv[0].
  const int words = argc - 1;
  char** word = argv + 1;
  opterr = 0;
  optind = 0;   // a fresh start (glibc), whatever an earlier run left
  for (;;) {
    // The word this call looks at: in this mode getopt_long never
    // reorders, so it is the one at optind.
    const int at = optind == 0 ? 1 : optind;
    const int code = getopt_long(words, word, shorts.c_str(), longs.data(), nullptr);
    if (code == -1) break;
    if (code == 1) {
      out->positional.push_back(optarg);
      continue;
    }
    if (code == '?' || code == ':') return command_line_option_error(longs, at < words ? word[at] : "", code, optopt);
    const command_line_option* found = nullptr;
    for (int k = 0; k < count; ++k) {
      const command_line_option& o = command_line_options[k];
      if (code == (o.short_name != 0 ? o.short_name : 256 + k)) found = &o;
    }
    assert(found != nullptr);
    out->given |= found->bit;
    if (found->bit == option_name) out->name = optarg;
    if (found->bit == option_remark) out->remark = optarg;
    if (found->bit == option_directory) out->directory = optarg;
    if (found->bit == option_wait) {
      out->wait_seconds = file_lock_wait_forever;
      if (optarg != nullptr) {
        const std::string value = optarg;
        if (value.empty() || value.size() > 6 || value.find_first_not_of("0123456789") != std::string::npos) {
          return command_core_usage_error("option '--wait' takes a number of seconds");
        }
        out->wait_seconds = std::stoi(value);
      }
    }
  }
  for (int i = optind; i < words; ++i) out->positional.push_back(word[i]);
  optind = 0;
  return 0;
}

// ---------------------------------------------------------------------------
// Dispatch.

static int command_line_command_run(const command_line_command& command, int argc, char** argv) {
  command_core_arguments arguments;
  const int parsed = command_line_parse(command, argc, argv, &arguments);
  if (parsed != 0) return parsed;
  if ((arguments.given & option_help) != 0) {
    command_core_write(1, command_line_command_help(command));
    return command_core_done;
  }
  const int given = static_cast<int>(arguments.positional.size());
  if (given == 0) return command_core_usage_error(std::string(command.name) + " needs a memo file");
  if (given < command.least) return command_core_usage_error(command.too_few);
  if (command.most != -1 && given > command.most) return command_core_usage_error(command.too_many);
  if (command.needs == command_needs_own) return command.run(arguments);
  if (list_store_setup(list_store_page_size, list_store_buffer_count) == -1) {
    command_core_fail("", command_core_message(message_no_list_memory));
    return command_core_failed;
  }
  memo_report_connect(command_core_hear);
  // A file of this run's own that a signal finds (a memo file being
  // created, condense's new file, the list store's) goes with the run.
  leftover_files_catch_signals();
  int status = command_core_failed;
  const bool create = command.needs == command_needs_create && (arguments.given & option_create) != 0;
  const int use = command.needs == command_needs_read ? memo_use_reader : memo_use_writer;
  if (command_core_open(arguments.positional[0], create, use, arguments.wait_seconds)) status = command.run(arguments);
  memo_close();
  memo_report_connect(nullptr);
  list_store_shutdown();
  leftover_files_release_signals();
  return status;
}

static int command_line_run_words(int argc, char** argv, const char** memo_file);

int command_line_run(int argc, char** argv, const char** memo_file) {
  command_core_start();
  // A reader that goes away makes writes fail with EPIPE instead of
  // ending the program in the middle of a command.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before {};
  ::sigaction(SIGPIPE, &ignore, &before);
  const int status = command_line_run_words(argc, argv, memo_file);
  ::sigaction(SIGPIPE, &before, nullptr);
  if (status == command_line_full_screen) return status;
  return command_core_finish_output(status);
}

static int command_line_run_words(int argc, char** argv, const char** memo_file) {
  assert(argc >= 1 && argv != nullptr && memo_file != nullptr);
  *memo_file = nullptr;
  if (argc < 2) return command_line_full_screen;
  const std::string first = argv[1];
  if (first == "--help" || first == "-h") {
    command_core_write(1, command_line_help_text());
    return command_line_done;
  }
  if (first == "--version") {
    command_core_write(1, command_line_version);
    return command_line_done;
  }
  for (const command_line_command& command : command_line_commands) {
    if (first == command.name) {
      // The same rule for texts as the full-screen program.
      detect_display_environment();
      return command_line_command_run(command, argc, argv);
    }
  }
  if (first == "--") {
    if (argc == 3) {
      *memo_file = argv[2];
      return command_line_full_screen;
    }
    if (argc == 2) return command_line_full_screen;
    return command_core_usage_error("the full-screen program takes one memo file");
  }
  if (!first.empty() && first[0] == '-') return command_core_usage_error("unknown option '" + first + "'");
  if (argc > 2) return command_core_usage_error("unknown command '" + first + "'");
  *memo_file = argv[1];
  return command_line_full_screen;
}
