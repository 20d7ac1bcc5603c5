#!/usr/bin/env bash
# Set-up, build and run script for qj7memo.
#   ./build.sh run     install what is missing, build, start qj7memo here
#   ./build.sh test    install what is missing, build, run every test (three
#                      builds: as used, Release, and with the sanitizers)
#   ./build.sh bench [suite options]
#                      install what is missing, build, run the benchmarks
#                      (docs/benchmarks.md)
#   ./build.sh package install what building needs, build for use, make the
#                      Debian package build-package/qj7memo_*.deb and lint
#                      it (lintian: no error, no warning)
#   ./build.sh fuzz [seconds] [monkey keys]
#                      install what is missing, build the fuzz targets with
#                      clang, run each for `seconds` (300 unless given),
#                      then the headless monkey with `monkey keys` keys
#                      (1000000 unless given); see docs/fuzzing.md
#   ./build.sh crash [--full N] [--sample N] [--seed S] [--whole-writes] [--only REGEX]
#                      install what is missing, build, run the crash-state
#                      tests in their long form (every subset of up to
#                      --full pending pieces, 16 unless given; --sample
#                      subsets sampled elsewhere, 2000 unless given, from
#                      --seed, 1 unless given; writes torn at sectors
#                      unless --whole-writes; the tests whose names match
#                      --only, all unless given; also the cases of known
#                      findings) and print the table of states tried and
#                      states that fail; see docs/crash_states.md
#   ./build.sh long    install what is missing, build in Release, run the
#                      tests of the largest sizes: a memo file of 1,000,000
#                      records opened, changed and condensed (4.3 GB free
#                      in TMPDIR), and the list store's model cases past
#                      the 16-bit limits ten times as long (docs/store.md)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cd "$here"

need_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    # sudo resets the environment, so the noninteractive front end is
    # handed over through env, after sudo.
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    echo "installing: ${missing[*]}" >&2
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >&2
  fi
}

# What building the program and its Debian package needs: dpkg-dev
# (dpkg-shlibdeps) and file find the package's dependencies, lintian checks
# the package.
package_packages=(g++ cmake ninja-build libncurses-dev dpkg-dev file lintian)
# What running and testing here need besides: ncurses-term has the terminfo
# entries of many more terminals (docs/terminal.md); libgtest-dev and tmux
# run the tests; groff-base lints the manual page;
# cups-daemon and cups-client give the printing tests a private print
# scheduler; clang and its runtime build the fuzz targets; locales holds the
# locale sources (zh_TW, the BIG5 character map) from which a test makes a
# Big5 locale of its own.
base_packages=("${package_packages[@]}" ncurses-term libgtest-dev tmux groff-base cups-daemon cups-client clang libclang-rt-14-dev locales)

fuzz_targets=(memo_reader import_batch export_batch text_import key_decoder line_editor list_store)

# Every fuzz target for `seconds` from its seed corpus (tests/fuzz/<target>/
# corpus, only read) and what earlier runs in this folder found
# (build-fuzz/corpus/<target>).  A crash, a sanitizer report or a failed
# check ends the target with a failure and keeps the input under
# build-fuzz/findings/; the run goes on with the other targets and fails
# at the end.
run_fuzz_targets() {
  local seconds=$1 target failed=()
  for target in "${fuzz_targets[@]}"; do
    mkdir -p "build-fuzz/corpus/$target" build-fuzz/findings
    echo "fuzz: $target for ${seconds}s" >&2
    if ! ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
        "build-fuzz/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -max_len=20000 -print_final_stats=1 -artifact_prefix="build-fuzz/findings/$target-" \
        "build-fuzz/corpus/$target" "tests/fuzz/$target/corpus" \
        >"build-fuzz/fuzz_$target.log" 2>&1; then
      failed+=("$target")
      tail -n 40 "build-fuzz/fuzz_$target.log" >&2
    fi
    grep -E '^stat::number_of_executed_units|^stat::new_units_added' "build-fuzz/fuzz_$target.log" | sed "s/^/  $target /" >&2 || true
  done
  if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz: findings in: ${failed[*]} (inputs in build-fuzz/findings/)" >&2
    return 1
  fi
}

# The crash-state tests in their long form: every test whose name holds
# crash_state, its states as the options ask, one row per operation
# (written by the tests to build/crash_table.tsv), then the table, the
# findings in build/crash_findings.txt and each operation's log in
# build/crash_logs.txt.
run_crash_states() {
  local full=16 sample=2000 seed=1 whole=0 only=""
  while [ $# -gt 0 ]; do
    case "$1" in
      --full) full=$2; shift 2 ;;
      --sample) sample=$2; shift 2 ;;
      --seed) seed=$2; shift 2 ;;
      --whole-writes) whole=1; shift ;;
      --only) only=$2; shift 2 ;;
      *) echo "crash: unknown option '$1' (--full N, --sample N, --seed S, --whole-writes, --only REGEX)" >&2; return 2 ;;
    esac
  done
  local table=build/crash_table.tsv findings=build/crash_findings.txt logs=build/crash_logs.txt status=0
  rm -f "$table" "$findings" "$logs"
  local started=$SECONDS
  QJ7_CRASH_FULL_UP_TO=$full QJ7_CRASH_SAMPLE=$sample QJ7_CRASH_SEED=$seed QJ7_CRASH_WHOLE_WRITES=$whole \
    QJ7_CRASH_KNOWN_FINDINGS=1 QJ7_CRASH_TABLE="$here/$table" QJ7_CRASH_FINDINGS="$here/$findings" \
    QJ7_CRASH_LOGS="$here/$logs" \
    ctest --test-dir build -R "crash_state.*${only}" -j "$(nproc)" --output-on-failure >build/crash_ctest.log 2>&1 || status=$?
  echo "crash states: every subset of up to $full pending pieces, else $sample sampled (seed $seed);" \
       "writes $([ "$whole" = 1 ] && echo whole || echo 'torn at 512-byte sectors'); $((SECONDS - started)) s"
  local row='| %-42s | %12s | %12s | %16s | %14s | %20s | %7s |\n'
  # shellcheck disable=SC2059
  printf "$row" operation "states tried" "lose or mix" "do not open/gone" "fail the check" "points whole/sampled" seconds
  # shellcheck disable=SC2059
  printf "$row" "" "" "" "" "" "" "" | tr ' ' '-'
  if [ -f "$table" ]; then
    sort "$table" | while IFS=$'\t' read -r name tried lost gone damaged seconds whole_points sampled_points; do
      # shellcheck disable=SC2059
      printf "$row" "$name" "$tried" "$lost" "$gone" "$damaged" "$whole_points/$sampled_points" "$(printf '%.2f' "$seconds")"
    done
    awk -F'\t' -v row="$row" '{t+=$2; l+=$3; g+=$4; d+=$5; s+=$6; w+=$7; p+=$8}
      END {printf row, "all", t, l, g, d, w "/" p, sprintf("%.2f", s)}' "$table"
  fi
  if [ "$status" -ne 0 ]; then
    echo "crash: states that fail, or a test that failed: $findings, build/crash_ctest.log" >&2
  fi
  return "$status"
}

build_fuzz_targets() {
  configure_and_build build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DQJ7_FUZZ=ON -DQJ7_TESTS=OFF
}

configure_and_build() {
  local dir=$1; shift
  local gen=()
  command -v ninja >/dev/null 2>&1 && gen=(-G Ninja)
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    cmake -S . -B "$dir" "${gen[@]}" "$@" >&2
  else
    cmake -S . -B "$dir" "$@" >/dev/null
  fi
  cmake --build "$dir" >&2
}

case "${1:-}" in
  run)
    need_packages "${base_packages[@]}"
    configure_and_build build
    exec ./build/qj7memo
    ;;
  test)
    need_packages "${base_packages[@]}"
    # The suite three times, each build in its own folder: as the program is
    # built for use, in Release (other optimiser warnings, other timing) and
    # with AddressSanitizer and UndefinedBehaviorSanitizer.
    configure_and_build build
    ctest --test-dir build --output-on-failure -j "$(nproc)"
    configure_and_build build-release -DCMAKE_BUILD_TYPE=Release
    ctest --test-dir build-release --output-on-failure -j "$(nproc)"
    configure_and_build build-sanitize -DCMAKE_BUILD_TYPE=Debug -DQJ7_SANITIZE=ON
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
      ctest --test-dir build-sanitize --output-on-failure -j "$(nproc)"
    # Every fuzz target for a few seconds, under both sanitizers.
    build_fuzz_targets
    run_fuzz_targets 8
    ;;
  fuzz)
    need_packages "${base_packages[@]}"
    build_fuzz_targets
    run_fuzz_targets "${2:-300}"
    # The monkey with its long key count, in the sanitizer build.
    configure_and_build build-sanitize -DCMAKE_BUILD_TYPE=Debug -DQJ7_SANITIZE=ON
    QJ7_MONKEY_KEYS="${3:-1000000}" ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
      build-sanitize/tests/test_app --gtest_filter='monkey*'
    ;;
  long)
    need_packages "${base_packages[@]}"
    configure_and_build build-release -DCMAKE_BUILD_TYPE=Release
    # The test suite runs both with smaller sizes: 500,000 records and
    # 3,000 steps a seed.
    QJ7_CAPACITY_RECORDS=1000000 build-release/tests/test_ops --gtest_filter='memo_capacity_test.*'
    QJ7_STORE_MODEL_STEPS=30000 build-release/tests/test_store --gtest_filter='*past_16_bit_pages_and_positions*'
    ;;
  bench)
    need_packages "${base_packages[@]}" libbenchmark-dev
    configure_and_build build-bench -DCMAKE_BUILD_TYPE=Release -DQJ7_BENCH=ON -DQJ7_TESTS=OFF
    # The list store's own operations, then the bulk work next to cat,
    # cp + fsync and tar cf, whose table comes last (and goes to
    # build-bench/bench_results.tsv).  Arguments after "bench" go to the
    # suite (--only open, --runs 3, ...; docs/benchmarks.md).
    build-bench/bench/bench_list_store
    build-bench/bench/bench_suite --tsv build-bench/bench_results.tsv "${@:2}"
    ;;
  crash)
    need_packages "${base_packages[@]}"
    configure_and_build build
    run_crash_states "${@:2}"
    ;;
  package)
    need_packages "${package_packages[@]}"
    # As dpkg-buildpackage does: the package's directories take the umask's
    # mode, and lintian wants them 0755.
    umask 022
    configure_and_build build-package -DCMAKE_BUILD_TYPE=Release -DQJ7_TESTS=OFF
    rm -f build-package/qj7memo_*.deb
    (cd build-package && cpack -G DEB >&2)
    # No error and no warning (the test suite lints the package of its own
    # build the same way); lintian's leftover temporary files go with a
    # folder of its own.
    lint_tmp=$(mktemp -d)
    lint_status=0
    TMPDIR=$lint_tmp lintian --fail-on error,warning build-package/qj7memo_*.deb >&2 || lint_status=$?
    rm -rf "$lint_tmp"
    [ "$lint_status" -eq 0 ] || exit "$lint_status"
    ls build-package/qj7memo_*.deb
    ;;
  *)
    echo "usage: $0 run|test|long|bench|package|fuzz [seconds] [monkey keys]" >&2
    echo "       $0 crash [--full N] [--sample N] [--seed S] [--whole-writes] [--only REGEX]" >&2
    exit 2
    ;;
esac
