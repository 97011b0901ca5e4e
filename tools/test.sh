#!/usr/bin/env bash
# Builds everything and runs every test once, each suite in the build where it catches what it
# is there for: the sanitizer suites under AddressSanitizer + UndefinedBehaviorSanitizer, the
# threaded suites under ThreadSanitizer, then the Release build (everything that ships) with the
# suites no sanitizer build runs and those that check the shipped build's own output. Each
# stage's time is printed as it ends and once more at the end, so a slow stage shows in every
# log.
set -euo pipefail
cd "$(dirname "$0")/.."
# The compiler cache keys on paths relative to the project root, so a clone in any folder
# reuses what another clone compiled.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
# Resources compiled in carry their files' times, which a new clone sets anew: one fixed time
# keeps their compiled sources the same in every clone.
export QT_RCC_SOURCE_DATE_OVERRIDE=1
source tools/stages.sh
jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
# This script is the CI run, which promises the face data bundle: a test that reads it fails
# where it is missing instead of skipping (VM_SKIP_WITHOUT_DATA).
export CI=${CI:-true}

stage "install" bash tools/deps.sh

# Before any build: no test may skip quietly where the face data is missing, nor use a fixed
# /tmp, and no build flag may hide signed overflow from the sanitizer.
stage "Test source checks" python3 tools/fixturecheck/check_test_hygiene.py .

# `tests DIR STAGE CTEST-ARGS...` runs ctest in DIR and then prints how many tests skipped and
# why, also when some failed: a skip that hides a guarantee shows in every log.
tests() {
  local dir=$1 name=$2 status=0
  shift 2
  rm -f "$PWD/$dir/ctest-results.xml"
  ctest --test-dir "$dir" --output-junit "$PWD/$dir/ctest-results.xml" "$@" || status=$?
  python3 tools/skip_summary.py "$name" "$PWD/$dir/ctest-results.xml"
  return "$status"
}

# -O2 without debug info: the sanitizers still see every fault, and the photo tests, which
# hold most of the run's time, take a fifth less than at -O1.
asan_build() {
  cmake -S . -B build-asan -DVM_SANITIZE=ON -DVM_BUILD_GUI=OFF -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" >/dev/null &&
    cmake --build build-asan --target vm_sanitize_tests -j "$jobs"
}
stage "AddressSanitizer build" asan_build
bash tools/seed_test_costs.sh build-asan asan
# A test that hangs fails after 15 minutes instead of holding the whole run.
# intercept_tls_get_addr=0, as for ThreadSanitizer (tools/tsan.sh): now and then the leak check at
# exit of a process that loaded a library with thread-local storage (the filter host with the
# plug-in) died in the runtime's own thread scan ("Tracer caught signal 11"), after the test had
# passed; the libraries' dynamic TLS is then not scanned for pointers.
asan_tests() (
  export ASAN_OPTIONS=detect_leaks=1:intercept_tls_get_addr=0 UBSAN_OPTIONS=print_stacktrace=1
  tests build-asan "AddressSanitizer tests" -L sanitize -j "$jobs" --timeout 900 --output-on-failure
)
stage "AddressSanitizer tests" asan_tests

# Only the suites labelled tsan and what they link.
stage "ThreadSanitizer build" env VM_JOBS="$jobs" bash tools/tsan.sh build
stage "ThreadSanitizer tests" env VM_JOBS="$jobs" bash tools/tsan.sh test

# The libFuzzer targets, built with clang in build-fuzz/: each runs over its checked-in corpus,
# then fuzzes for a few seconds (tools/fuzz.sh prints the time of each of its parts too).
stage "Fuzz targets" env VM_JOBS="$jobs" bash tools/fuzz.sh

# Everything that ships, and the suites the sanitizer runs above did not run (VM_SANITIZED_SUITES).
release_build() {
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVM_SANITIZED_SUITES=OFF >/dev/null &&
    cmake --build build -j "$jobs"
}
stage "Release build" release_build
bash tools/seed_test_costs.sh build release
stage "Release tests" tests build "Release tests" -j "$jobs" --timeout 900 --output-on-failure
