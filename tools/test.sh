#!/usr/bin/env bash
# Builds everything and runs every test: first the sanitizer suites under
# AddressSanitizer + UndefinedBehaviorSanitizer, then the threaded suites under
# ThreadSanitizer, then the whole suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

# -O1 without debug info: the sanitizers still see every fault, and the build is cheaper.
cmake -S . -B build-asan -DVM_SANITIZE=ON -DVM_BUILD_GUI=OFF -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O1 -DNDEBUG" >/dev/null
cmake --build build-asan --target vm_sanitize_tests -j "$jobs"
# A test that hangs fails after 15 minutes instead of holding the whole run.
# intercept_tls_get_addr=0, as for ThreadSanitizer (tools/tsan.sh): now and then the leak check at
# exit of a process that loaded a library with thread-local storage (the filter host with the
# plug-in) died in the runtime's own thread scan ("Tracer caught signal 11"), after the test had
# passed; the libraries' dynamic TLS is then not scanned for pointers.
ASAN_OPTIONS=detect_leaks=1:intercept_tls_get_addr=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan -L sanitize -j "$jobs" --timeout 900 --output-on-failure

# Only the suites labelled tsan and what they link (about a minute from a cold cache).
VM_JOBS="$jobs" bash tools/tsan.sh

# ---- Fuzz targets -------------------------------------------------------------------------
# Built with clang in build-fuzz/; each runs over its checked-in corpus, then fuzzes for a
# few seconds (tools/fuzz.sh prints the time of each stage).
VM_JOBS="$jobs" bash tools/fuzz.sh
# ---------------------------------------------------------------------------------------------

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build -j "$jobs" --timeout 900 --output-on-failure
