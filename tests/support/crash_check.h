// The check of every state a power cut can leave during one operation on
// a memo file (support/crash_states.h builds them from the log of
// support/crash_recorder.h; docs/crash_states.md).  A state passes when:
//  - the memo file is there (it may be missing only when it was missing
//    before the operation and the operation had not yet told its file
//    done) and opens with memo_open, without a message;
//  - the independent checker (memo/memo_check.h) finds no problem in
//    crash_check_mode;
//  - the memo layer reads what the checker reads: the same records in the
//    in-memory directory, and through memo_read_lines the same lines;
//  - every record is exactly its version from before the operation or
//    from after it (name, remark, lines; missing counts as a version):
//    none lost, none mixed of the two, none that neither has;
//  - a record the operation had told done before the crash is in its
//    version from after, and when it had told its file done, the memo
//    name leads to the file the operation left.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "memo/memo_check.h"
#include "support/crash_states.h"

// The checker's mode for every crash state, and for the records before
// and after the operation: the one that lets pass what a power cut leaves
// beside whole records (memo/memo_check.h).
inline constexpr int crash_check_mode = memo_check_interrupted;

struct crash_check_record {
  std::string remark;               // 44 bytes
  std::vector<std::string> lines;
  bool operator==(const crash_check_record&) const = default;
};

// Records by their 16 name bytes.
using crash_check_records = std::map<std::string, crash_check_record>;

// The acknowledgement (crash_recorder_acknowledge) that the record of
// these 16 name bytes is saved or deleted.
std::string crash_check_record_done(const std::string& name);

// The acknowledgement that the memo file is in its new form (made,
// condensed): its name leads to the file the operation left.
inline constexpr char crash_check_file_done[] = "memo file";

struct crash_check_expectation {
  std::string memo_name;          // the memo file's name in the folder recorded ("notes.mem")
  bool missing_before = false;    // there was no memo file before the operation
  crash_check_records before;
  crash_check_records after;
};

enum crash_check_outcome : int {
  crash_check_whole = 0,
  crash_check_lost_or_mixed = 1,  // a record lost, mixed or extra, or not its acknowledged version
  crash_check_not_open = 2,       // the memo file is gone (or is not the acknowledged one) or does not open
  crash_check_damaged = 3,        // it opens, but the checker finds a problem
};

struct crash_check_verdict {
  int outcome = crash_check_whole;
  std::string text;   // what is wrong
};

// Check the state built in `folder` (crash_states_build); `final_file` is
// the file the memo name leads to at the end of the log.
crash_check_verdict crash_check_state(const crash_check_expectation& expected, const std::string& folder,
                                      const crash_log& log, const crash_state& state, int final_file);

struct crash_check_summary {
  int64_t tried = 0;          // distinct states checked
  int64_t lost_or_mixed = 0;
  int64_t not_open = 0;
  int64_t damaged = 0;
  int32_t points_full = 0;      // crash points whose every subset was tried
  int32_t points_sampled = 0;   // crash points with more pending pieces, sampled
  std::vector<std::string> findings;   // the first few: the verdict and the state
  int64_t violations() const { return lost_or_mixed + not_open + damaged; }
};

// Every state of `log` that `plan` asks for, built in `scratch`/state and
// checked; states that are byte for byte the same as one checked before,
// with the same acknowledgements, are checked once.
crash_check_summary crash_check_run(const crash_log& log, const crash_plan& plan,
                                    const crash_check_expectation& expected, const std::string& scratch);

// The records of the memo file at `path` as the checker reads them in
// crash_check_mode; *problem is the first problem it finds that is not
// allowed (see crash_check.cpp), "" when none.
crash_check_records crash_check_records_of(const std::string& path, std::string* problem);

// The plan of the quick form, or of the long one when the environment
// asks for it (QJ7_CRASH_FULL_UP_TO, QJ7_CRASH_SAMPLE, QJ7_CRASH_SEED,
// QJ7_CRASH_WHOLE_WRITES; ./build.sh crash sets them).
crash_plan crash_check_plan(int quick_full_up_to, int quick_sample);

// True when the environment asks for the cases of known findings too
// (QJ7_CRASH_KNOWN_FINDINGS=1, as ./build.sh crash sets it): a case whose
// operation does not keep the model yet is skipped by the quick form,
// naming its finding, and run by the long one.
bool crash_check_known_findings();

// When QJ7_CRASH_TABLE names a file, one line for the operation is added
// to it: name, states tried, lost or mixed, not open or gone, damaged,
// seconds, crash points tried whole, crash points sampled.  When
// QJ7_CRASH_FINDINGS names a file, the findings kept go to it with the
// log; when QJ7_CRASH_LOGS names one, the log goes to it.
void crash_check_report(const std::string& operation, const crash_check_summary& summary, const crash_log& log,
                        double seconds);

// The test of one operation: every state of `log` that crash_check_plan
// gives (from the quick form's figures), checked in `scratch`, told to
// crash_check_report, and a test failure naming the violations, the
// findings and the log when any state breaks the model.
void crash_check_expect_every_state(const std::string& operation, const crash_log& log,
                                    const crash_check_expectation& expected, const std::string& scratch,
                                    int quick_full_up_to, int quick_sample);
