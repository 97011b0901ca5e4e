#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ (nothing else of that tree), then
# runs each over its checked-in corpus as a regression test and fuzzes each from there for
# VM_FUZZ_SECONDS (default 10; more for a longer search) seconds. Every stage prints its time.
set -euo pipefail
cd "$(dirname "$0")/.."
# The compiler cache keys on paths relative to the project root, so a clone in any folder
# reuses what another clone compiled.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
# Resources compiled in carry their files' times, which a new clone sets anew: one fixed time
# keeps their compiled sources the same in every clone.
export QT_RCC_SOURCE_DATE_OVERRIDE=1
jobs=${VM_JOBS:-$(nproc)}
seconds=${VM_FUZZ_SECONDS:-10}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
stage() { echo "fuzz: $1 took $(($SECONDS - $2)) s"; }

t=$SECONDS
# -O1 with line tables: the sanitizers and the coverage see every fault, reports name lines.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DVM_FUZZ=ON -DVM_FUZZ_SECONDS="$seconds" -DVM_BUILD_GUI=OFF \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O1 -gline-tables-only -fdebug-prefix-map=$PWD=. -DNDEBUG" \
  -DCMAKE_C_FLAGS_RELEASE="-O1 -gline-tables-only -fdebug-prefix-map=$PWD=. -DNDEBUG" >/dev/null
cmake --build build-fuzz --target vm_fuzz_targets -j "$jobs"
stage "building the targets" "$t"

t=$SECONDS
ctest --test-dir build-fuzz -L fuzz -R '_corpus$' -j "$jobs" --timeout 300 --output-on-failure
stage "the corpus runs" "$t"

t=$SECONDS
ctest --test-dir build-fuzz -L fuzz -R '_short$' -j "$jobs" --timeout $((seconds * 4 + 120)) --output-on-failure
stage "the short fuzz runs" "$t"
