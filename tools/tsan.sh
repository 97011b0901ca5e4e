#!/usr/bin/env bash
# Builds the suites labelled tsan (and only what they link) under ThreadSanitizer and runs
# them. Any report of the sanitizer fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${VM_JOBS:-$(nproc)}
export QT_QPA_PLATFORM=offscreen

# -O1 without debug info, as for the AddressSanitizer tree.
cmake -S . -B build-tsan -DVM_TSAN=ON -DVM_BUILD_GUI=OFF -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O1 -DNDEBUG" >/dev/null
cmake --build build-tsan --target vm_tsan_tests -j "$jobs"
TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1" \
  ctest --test-dir build-tsan -L tsan -j "$jobs" --timeout 900 --output-on-failure
