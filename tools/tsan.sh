#!/usr/bin/env bash
# Builds the suites labelled tsan (and only what they link) under ThreadSanitizer and runs
# them. Any report of the sanitizer fails the run. `tsan.sh build` only builds, `tsan.sh test`
# only runs what was built.
set -euo pipefail
cd "$(dirname "$0")/.."
# The compiler cache keys on paths relative to the project root, so a clone in any folder
# reuses what another clone compiled.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
# Resources compiled in carry their files' times, which a new clone sets anew: one fixed time
# keeps their compiled sources the same in every clone.
export QT_RCC_SOURCE_DATE_OVERRIDE=1
jobs=${VM_JOBS:-$(nproc)}
export QT_QPA_PLATFORM=offscreen
what=${1:-all}

if [[ $what != test ]]; then
  # -O1 without debug info, as for the AddressSanitizer tree.
  cmake -S . -B build-tsan -DVM_TSAN=ON -DVM_BUILD_GUI=OFF -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O1 -DNDEBUG" >/dev/null
  cmake --build build-tsan --target vm_tsan_tests -j "$jobs"
fi
if [[ $what != build ]]; then
  # intercept_tls_get_addr=0: the runtime's bookkeeping of a thread's first use of a dlopen'ed
  # library's thread-local storage (the engine's allocator keeps one) now and then works out a
  # range of hundreds of terabytes and dies failing to map its shadow; the libraries' TLS is
  # then simply not re-cleared for new threads.
  bash tools/seed_test_costs.sh build-tsan tsan
  # The results file gives the count of skipped tests and their reasons, also after a failure.
  rm -f "$PWD/build-tsan/ctest-results.xml"
  status=0
  # atexit_sleep_ms=100: the runtime waits at every exit for threads still running to race
  # with it, a second by default; the tests join their threads before they end, and a tenth of
  # a second still gives the pool's idle threads their turn, without a second per test.
  TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 intercept_tls_get_addr=0 atexit_sleep_ms=100" \
    ctest --test-dir build-tsan --output-junit "$PWD/build-tsan/ctest-results.xml" -L tsan -j "$jobs" --timeout 900 \
    --output-on-failure || status=$?
  python3 tools/skip_summary.py "ThreadSanitizer tests" "$PWD/build-tsan/ctest-results.xml"
  exit "$status"
fi
