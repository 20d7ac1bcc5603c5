#!/usr/bin/env bash
# Set-up, build and run script for qj7memo.
#   ./build.sh run     install what is missing, build, start qj7memo here
#   ./build.sh test    install what is missing, build, run every test (three
#                      builds: as used, Release, and with the sanitizers)
#   ./build.sh bench [suite options]
#                      install what is missing, build, run the benchmarks
#                      (docs/benchmarks.md)
#   ./build.sh package install what is missing, build for use, make the
#                      Debian package build-package/qj7memo_*.deb
#   ./build.sh fuzz [seconds] [monkey keys]
#                      install what is missing, build the fuzz targets with
#                      clang, run each for `seconds` (300 unless given),
#                      then the headless monkey with `monkey keys` keys
#                      (1000000 unless given); see docs/fuzzing.md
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

# groff-base lints the manual page; dpkg-dev (dpkg-shlibdeps) and file find
# the Debian package's dependencies; cups-daemon and cups-client give the
# printing tests a private print scheduler; clang and its runtime build the
# fuzz targets; locales holds the locale sources (zh_TW, the BIG5 character
# map) from which a test makes a Big5 locale of its own.
base_packages=(g++ cmake ninja-build libncurses-dev ncurses-term libgtest-dev tmux groff-base dpkg-dev file cups-daemon cups-client clang libclang-rt-14-dev locales)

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
  package)
    need_packages "${base_packages[@]}"
    configure_and_build build-package -DCMAKE_BUILD_TYPE=Release -DQJ7_TESTS=OFF
    (cd build-package && cpack -G DEB >&2)
    ls build-package/qj7memo_*.deb
    ;;
  *)
    echo "usage: $0 run|test|long|bench|package|fuzz [seconds] [monkey keys]" >&2
    exit 2
    ;;
esac
