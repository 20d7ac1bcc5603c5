/*
 * Builds and judges the disk states that a power cut could leave in the middle of a logged
 * operation. crash_check_expect_every_state takes a plan from the environment and gives it to
 * crash_check_run, which builds each new state in a scratch folder, has crash_check_state judge it
 * and counts the verdicts; the counts then go to the report files and into a test failure. A
 * verdict stops at the first thing found wrong, working from the file's name down to single
 * records. States are checked one after another, since they share one folder and the memo layer's
 * one open file.
 */
#include "support/crash_check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <functional>
#include <set>
#include <string_view>

#include "memo/memo_file.h"
#include "memo/memo_record.h"

// The first problem of the file's check, "" when none.  The check's mode
// lets pass what a power cut leaves beside whole records (blocks on no
// chain, a tail past file_length, a file shorter than file_length that
// nothing reaches past its end, free entries whose other bytes are not
// zero); everything else it finds is a problem.
static std::string crash_check_problem(const memo_check_report& report) {
  if (report.problems.empty()) return "";
  const memo_check_problem& p = report.problems.front();
  // Invariant 3 broken at position 512, say, reads "I3 at 512: " followed by the checker's own
  // text.
  return std::string("I") + std::to_string(p.invariant) + " at " + std::to_string(p.position) + ": " + p.text;
}

// Reads through memo_check_file alone, without memo_open. The records are returned even when
// *problem is set, so a caller has to look at *problem before relying on them. Of two records with
// the same name bytes, the later one stays in the map.
crash_check_records crash_check_records_of(const std::string& path, std::string* problem) {
  memo_check_report report;
  memo_check_file(path.c_str(), crash_check_mode, &report);
  *problem = crash_check_problem(report);
  crash_check_records records;
  for (memo_check_record& r : report.records) records[r.name] = crash_check_record{r.remark, r.lines};
  return records;
}

// crash_check_state builds this same text from the name it checks and compares it whole, so the
// name must come with its padding: a trimmed one would match no acknowledgement.
std::string crash_check_record_done(const std::string& name) { return "record \"" + name + "\""; }

static bool crash_check_acknowledged(const crash_state& state, const std::string& what) {
  for (const std::string& a : state.acknowledged) {
    if (a == what) return true;
  }
  return false;
}

// The name in quotes without its trailing blanks, for messages: "NOTES" and eleven blanks is shown
// as "NOTES", and a name of blanks alone as "".
static std::string crash_check_shown(const std::string& name) {
  size_t end = name.find_last_not_of(' ');
  std::string shown = "\"";
  if (end != std::string::npos) shown.append(name, 0, end + 1);
  return shown + "\"";
}

// One version of a record in a few words, for messages; whether two versions are equal is decided
// on the full records instead. A record of two lines may read: remark "plan", 2 lines, the first
// "buy milk".
static std::string crash_check_version(const crash_check_records& records, const std::string& name) {
  const auto found = records.find(name);
  if (found == records.end()) return "missing";
  std::string text = std::string("remark ") + crash_check_shown(found->second.remark) + ", " +
                     std::to_string(found->second.lines.size()) + " lines";
  if (!found->second.lines.empty()) {
    const std::string& first = found->second.lines.front();
    // A first line of 30 bytes is cut to 24 and marked with "..."; one of exactly 24 is shown
    // without the mark.
    text += std::string(", the first ") + crash_check_shown(first.substr(0, 24)) + (first.size() > 24 ? "..." : "");
  }
  return text;
}

// The callback for memo_read_lines: `context` is the vector of strings that collects the lines.
// The length is passed on to the string, so zero bytes and trailing blanks are kept and the
// comparison with the checker's lines is exact.
static int crash_check_collect_line(const uint8_t* line, int length, int, void* context) {
  static_cast<std::vector<std::string>*>(context)->emplace_back(reinterpret_cast<const char*>(line),
                                                                 static_cast<size_t>(length));
  return memo_read_go_on;
}

// What the memo layer, with `path` open, reads differently from the
// checker's `report`; "" when it reads the same.
static std::string crash_check_memo_reads(const memo_check_report& report) {
  const int32_t count = memo_record_count();
  // A negative count is taken as an empty directory: it then differs from a checker that has
  // records, and the loop over the images does not run.
  const size_t listed = count < 0 ? 0 : static_cast<size_t>(count);
  if (listed != report.records.size()) {
    return std::string("the in-memory directory holds ") + std::to_string(listed) + " records, the checker reads " +
           std::to_string(report.records.size());
  }
  // A multiset, so that two equal entries count as two. Each directory image uses up one match,
  // and since the totals were found equal above, a match for every image means that neither side
  // has an entry the other lacks.
  std::multiset<std::string> checked;
  for (const memo_check_record& r : report.records) {
    checked.insert(std::to_string(r.first_block) + "|" + r.name + "|" + r.remark);
  }
  for (int32_t i = 0; i < count; ++i) {
    uint8_t image[memo_image_size];
    if (memo_directory_image(i, image) != 0) {
      return std::string("directory image ") + std::to_string(i) + " cannot be fetched";
    }
    const std::string key = std::to_string(memo_get_i32(image + memo_image_first_block)) + "|" +
                            std::string(reinterpret_cast<const char*>(image + memo_image_name), memo_name_size) + "|" +
                            std::string(reinterpret_cast<const char*>(image + memo_image_remark), memo_remark_size);
    const auto found = checked.find(key);
    if (found == checked.end()) return "the in-memory directory names a record the checker does not read: " + key;
    checked.erase(found);
  }
  for (const memo_check_record& r : report.records) {
    std::vector<std::string> lines;
    // The starting block comes from the checker's report; the loop above has shown that the
    // directory holds the same one. A positive count is taken as a failure here, as it is for
    // memo_open.
    const memo_result read = memo_read_lines(r.first_block, crash_check_collect_line, &lines);
    if (!memo_ok(read) || read.count > 0) {
      return std::string("memo_read_lines fails on record ") + crash_check_shown(r.name);
    }
    if (lines != r.lines) {
      return std::string("memo_read_lines reads ") + std::to_string(lines.size()) + " lines of record " +
             crash_check_shown(r.name) + std::string(", the checker ") + std::to_string(r.lines.size());
    }
  }
  return "";
}

// The steps build on each other: the name must lead to the right file before it is opened, the
// file must pass the checker before the checker's records can serve as the measure for the memo
// layer, and only then are the records compared with the expected versions. Every return after
// memo_open closes the memo first, so that the next state can be opened.
crash_check_verdict crash_check_state(const crash_check_expectation& expected, const std::string& folder,
                                      const crash_log& log, const crash_state& state, int final_file) {
  const std::string memo_path = log.folder + "/" + expected.memo_name;
  const bool file_done = crash_check_acknowledged(state, crash_check_file_done);
  const auto named = state.names.find(memo_path);
  if (named == state.names.end()) {
    // The missing file is a whole state here: the operation was still making it and had promised
    // nothing.
    if (expected.missing_before && !file_done) return {};
    return {crash_check_not_open, "the memo file is gone"};
  }
  // Compared by file number, not by content: once the operation has told the file done, a name
  // that still leads to the replaced file fails even if its records would pass.
  if (file_done && named->second != final_file) {
    return {crash_check_not_open, "the memo file is not the one the operation told done (file " +
                                      std::to_string(named->second) + ", not " + std::to_string(final_file) + ")"};
  }
  const std::string path = folder + "/" + expected.memo_name;
  const memo_result opened = memo_open(path.c_str());
  if (!memo_ok(opened) || opened.count > 0 || memo.fd == -1) {
    // Closed here too, because an open that succeeded with a message may have left the file open.
    memo_close();
    return {crash_check_not_open,
            std::string("memo_open fails (message ") + std::to_string(memo_result_message(opened)) + ")"};
  }
  memo_check_report report;
  // The checker runs after memo_open, so it judges the file as the opening left it.
  memo_check_file(path.c_str(), crash_check_mode, &report);
  const std::string problem = crash_check_problem(report);
  if (!problem.empty()) {
    memo_close();
    return {crash_check_damaged, "the checker finds " + problem};
  }
  const std::string misread = crash_check_memo_reads(report);
  memo_close();
  if (!misread.empty()) return {crash_check_lost_or_mixed, misread};

  crash_check_records found;
  for (const memo_check_record& r : report.records) {
    // A map could hide a second record of the same name, so a failed insertion is reported.
    if (!found.emplace(r.name, crash_check_record{r.remark, r.lines}).second) {
      return {crash_check_lost_or_mixed, std::string("record ") + crash_check_shown(r.name) + " is there twice"};
    }
  }
  // The names of both versions and of the state together: a lost record is missing from `found`,
  // and an extra one is in `found` alone, so no single map would show both.
  std::set<std::string> names;
  for (const auto& [name, r] : expected.before) names.insert(name);
  for (const auto& [name, r] : expected.after) names.insert(name);
  for (const auto& [name, r] : found) names.insert(name);
  for (const std::string& name : names) {
    const auto now = found.find(name);
    const auto old_version = expected.before.find(name);
    const auto new_version = expected.after.find(name);
    // Missing counts as a version. For a record being added, `before` has no entry, so both its
    // absence and the complete new record pass, while one with half its lines matches neither.
    auto same = [&](crash_check_records::const_iterator version, const crash_check_records& of) {
      if (version == of.end()) return now == found.end();
      return now != found.end() && now->second == version->second;
    };
    const bool is_new = same(new_version, expected.after);
    const bool is_old = same(old_version, expected.before);
    const std::string seen = crash_check_version(found, name);
    // Tested before the old version is let pass: after the acknowledgement, a record still in its
    // old form, or a deleted one that is still there, fails although it is whole.
    if (!is_new && crash_check_acknowledged(state, crash_check_record_done(name))) {
      return {crash_check_lost_or_mixed, std::string("record ") + crash_check_shown(name) + " was told done, but is " +
                                             seen + std::string(", not ") + crash_check_version(expected.after, name)};
    }
    if (is_new || is_old) continue;
    // A missing record that gets here is in both `before` and `after`, as its absence would
    // otherwise have matched one of them.
    const char* what =
        now == found.end()
            ? "is lost"
            : (old_version == expected.before.end() && new_version == expected.after.end() ? "is extra" : "is mixed");
    return {crash_check_lost_or_mixed, std::string("record ") + crash_check_shown(name) + " " + what + ": " + seen +
                                           "; before " + crash_check_version(expected.before, name) + "; after " +
                                           crash_check_version(expected.after, name)};
  }
  return {};
}

// A hash of everything a check looks at: the names, the bytes and the
// acknowledgements.
static uint64_t crash_check_fingerprint(const crash_state& state) {
  // std::hash need only give equal results within one run of the program, as the fingerprints are
  // kept no longer than one crash_check_run.
  const std::hash<std::string_view> hash;
  uint64_t h = 1469598103934665603ull;
  auto mix = [&](std::string_view bytes) {
    h ^= hash(bytes) + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    h ^= bytes.size() * 0xBF58476D1CE4E5B9ull;
  };
  // Files that no name leads to are left out: crash_check_state reaches the memo through its name.
  for (const auto& [path, file] : state.names) {
    mix(path);
    mix(state.bytes.at(file));
  }
  for (const std::string& a : state.acknowledged) mix(a);
  return h;
}

// Limits the texts kept, not the counts: with 20 violations the summary counts 20 and describes
// the first 8.
static const size_t crash_check_findings_kept = 8;

crash_check_summary crash_check_run(const crash_log& log, const crash_plan& plan,
                                    const crash_check_expectation& expected, const std::string& scratch) {
  crash_check_summary summary;
  const std::string folder = scratch + "/state";
  const std::map<std::string, int> final_names = crash_states_final_names(log);
  const auto final_named = final_names.find(log.folder + "/" + expected.memo_name);
  // The file the name leads to once the whole log has run, or -1 when it then leads to none. It is
  // the same for every state, so it is worked out once.
  const int final_file = final_named == final_names.end() ? -1 : final_named->second;
  std::set<uint64_t> seen;
  int last_point = -1;
  crash_states_enumerate(log, plan, [&](const crash_state& state) {
    // A crash point is counted when its number differs from that of the state before, so the
    // states of one point have to arrive in a row. This comes before the test for repeated states,
    // so that a point with nothing new still counts. With full_up_to at 10, a point with 10
    // pending pieces counts as full and one with 11 as sampled.
    if (state.point != last_point) {
      last_point = state.point;
      ++(static_cast<int64_t>(state.pending.size()) <= plan.full_up_to ? summary.points_full : summary.points_sampled);
    }
    if (!seen.insert(crash_check_fingerprint(state)).second) return true;
    ++summary.tried;
    crash_check_verdict verdict;
    // A state that cannot be built counts as a violation, so that a full disk, for example, cannot
    // make the test pass.
    if (!crash_states_build(state, folder)) {
      verdict = {crash_check_not_open, "the state cannot be built in " + folder};
    } else {
      verdict = crash_check_state(expected, folder, log, state, final_file);
    }
    if (verdict.outcome == crash_check_lost_or_mixed) ++summary.lost_or_mixed;
    if (verdict.outcome == crash_check_not_open) ++summary.not_open;
    if (verdict.outcome == crash_check_damaged) ++summary.damaged;
    if (verdict.outcome != crash_check_whole && summary.findings.size() < crash_check_findings_kept) {
      summary.findings.push_back(verdict.text + "\n" + crash_states_describe(log, state));
    }
    return true;
  });
  return summary;
}

// An unset or empty variable gives `otherwise`. Text that does not begin with a number gives 0, as
// atoi reads it.
static int crash_check_environment(const char* name, int otherwise) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return otherwise;
  return std::atoi(value);
}

crash_plan crash_check_plan(int quick_full_up_to, int quick_sample) {
  crash_plan plan;
  plan.full_up_to = crash_check_environment("QJ7_CRASH_FULL_UP_TO", quick_full_up_to);
  plan.sample = crash_check_environment("QJ7_CRASH_SAMPLE", quick_sample);
  plan.seed = static_cast<uint64_t>(crash_check_environment("QJ7_CRASH_SEED", 1));
  // Writes may be torn unless the variable is set to a number other than 0.
  plan.torn = crash_check_environment("QJ7_CRASH_WHOLE_WRITES", 0) == 0;
  return plan;
}

bool crash_check_known_findings() { return crash_check_environment("QJ7_CRASH_KNOWN_FINDINGS", 0) != 0; }

void crash_check_report(const std::string& operation, const crash_check_summary& summary, const crash_log& log,
                        double seconds) {
  // The three outputs are independent of each other, and each is opened to append, so that the
  // operations of one run add up in the same file.
  if (const char* table = std::getenv("QJ7_CRASH_TABLE"); table != nullptr && *table != '\0') {
    std::ofstream out(table, std::ios::app);
    out << operation << '\t' << summary.tried << '\t' << summary.lost_or_mixed << '\t' << summary.not_open << '\t'
        << summary.damaged << '\t' << seconds << '\t' << summary.points_full << '\t' << summary.points_sampled
        << '\n';
  }
  if (const char* logs = std::getenv("QJ7_CRASH_LOGS"); logs != nullptr && *logs != '\0') {
    std::ofstream out(logs, std::ios::app);
    out << "== " << operation << "\n" << crash_states_describe_log(log) << "\n";
  }
  if (const char* findings = std::getenv("QJ7_CRASH_FINDINGS");
      findings != nullptr && *findings != '\0' && !summary.findings.empty()) {
    std::ofstream out(findings, std::ios::app);
    out << "== " << operation << ": " << summary.violations() << " of " << summary.tried << " states\n";
    for (const std::string& f : summary.findings) out << f << "\n";
    out << "the log:\n" << crash_states_describe_log(log) << "\n";
  }
}

void crash_check_expect_every_state(const std::string& operation, const crash_log& log,
                                    const crash_check_expectation& expected, const std::string& scratch,
                                    int quick_full_up_to, int quick_sample) {
  const crash_plan plan = crash_check_plan(quick_full_up_to, quick_sample);
  const auto started = std::chrono::steady_clock::now();
  const crash_check_summary summary = crash_check_run(log, plan, expected, scratch);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // Reported before the expectations, so the files are written for a failing operation too.
  crash_check_report(operation, summary, log, seconds);
  // With a single state there was nothing for a crash to vary, and the check for violations would
  // pass without having tested much.
  EXPECT_GT(summary.tried, 1);
  std::string findings;
  for (const std::string& f : summary.findings) findings += f + "\n";
  EXPECT_EQ(summary.violations(), 0) << summary.lost_or_mixed << " lose or mix records, " << summary.not_open
                                     << " do not open or are gone, " << summary.damaged << " fail the check, of "
                                     << summary.tried << " states\n"
                                     << findings << "the log:\n"
                                     << crash_states_describe_log(log);
}
