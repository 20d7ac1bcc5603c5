/*
 * Gives fuzz targets a scratch folder, a console driver that answers waits by itself, and
 * fuzz_require, through which the other helpers turn a failed step into an abort. The folder path
 * and the answer counters are statics shared by the whole process. fuzz_console_start sets the
 * counters before attaching the driver, and each wait then uses up one answer.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/console_device.h"
#include "support/headless.h"
#include "support/test_dir.h"

static std::string fuzz_scratch;

// At the end of a run (libFuzzer ends by exit): the folder goes, with what
// is in it.  After a finding it stays, next to the input kept.
static void fuzz_scratch_remove() {
  // The error_code overload reports failure without throwing; an exception leaving an exit handler
  // would terminate the process.
  std::error_code ignored;
  std::filesystem::remove_all(fuzz_scratch, ignored);
}

const char* fuzz_scratch_enter() {
  if (fuzz_scratch.empty()) {
    fuzz_scratch = test_dir_make_temporary("qj7fuzz");
    fuzz_require(!fuzz_scratch.empty(), "no scratch folder");
    fuzz_require(setenv("TEMP", fuzz_scratch.c_str(), 1) == 0, "TEMP not set");
    // Registered once, only after the folder exists. fuzz_scratch was constructed earlier, so it
    // is destroyed after this handler has used it.
    std::atexit(fuzz_scratch_remove);
  }
  return fuzz_scratch.c_str();
}

std::string fuzz_scratch_path(const char* name) { return std::string(fuzz_scratch_enter()) + "/" + name; }

void fuzz_require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "\n*** fuzz check failed: %s\n", what);
  std::fflush(stderr);
  // abort runs no exit handlers, which is why the scratch folder outlives a finding.
  std::abort();
}

static uint16_t fuzz_answer = 0x011B;
static long fuzz_answer_limit = 0;
static long fuzz_answers_given = 0;

static void fuzz_console_wait() {
  // Counts before comparing: with a limit of 3, three waits are answered and the fourth aborts.
  fuzz_require(++fuzz_answers_given <= fuzz_answer_limit, "the operation kept asking for keys: a hang");
  console_device_push_key(fuzz_answer);
}

static void fuzz_console_bell() {}

static const console_driver fuzz_console_driver = {fuzz_console_wait, fuzz_console_bell, nullptr, nullptr};

void fuzz_console_start(uint16_t answer, long limit) {
  headless_reset();
  fuzz_answer = answer;
  fuzz_answer_limit = limit;
  fuzz_answers_given = 0;
  console_device_attach(&fuzz_console_driver);
}

long fuzz_console_answers() { return fuzz_answers_given; }

void fuzz_write_file(const char* name, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(name, "wb");
  fuzz_require(f != nullptr, "cannot write a scratch file");
  if (size > 0) fuzz_require(std::fwrite(data, 1, size, f) == size, "short write of a scratch file");
  fuzz_require(std::fclose(f) == 0, "cannot close a scratch file");
}
