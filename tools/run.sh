#!/usr/bin/env bash
# Builds the project and runs the engine benchmark (analysis and correction of generated
# photos), which shows the engine at work until the desktop editor exists.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)"
bash tools/install-looks.sh build/bin/looks
exec build/bin/vm_engine_apply_bench "$@"
