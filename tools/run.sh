#!/usr/bin/env bash
# Builds the project and starts the desktop program. Arguments are photos (or one
# folder) to open; without any, a copy of the sample photo of the test fixtures opens,
# so that saving writes beside the copy and never into the source tree. Without a
# display the program runs on a virtual one (xvfb-run).
set -euo pipefail
cd "$(dirname "$0")/.."
# The compiler cache keys on paths relative to the project root, so a clone in any folder
# reuses what another clone compiled.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
bash tools/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)"

# The shipped looks go into an empty user looks folder on the first run.
bash tools/install-looks.sh build/bin/looks
program=build/bin/velmora
args=("$@")
# The program takes photos at start-up, not folders: one folder passes on as its files.
if ((${#args[@]} == 1)) && [[ -d "${args[0]}" ]]; then
  folder="${args[0]}"
  args=()
  while IFS= read -r -d '' file; do args+=("$file"); done < <(find "$folder" -maxdepth 1 -type f -print0 | sort -z)
  if ((${#args[@]} == 0)); then
    echo "The folder $folder holds no files." >&2
    exit 1
  fi
fi
if ((${#args[@]} == 0)); then
  sample_dir="${TMPDIR:-/tmp}/velmora-sample"
  mkdir -p "$sample_dir"
  cp -f platform/core/tests/data/chelsea.jpg "$sample_dir/chelsea.jpg"
  args=("$sample_dir/chelsea.jpg")
  echo "Opening the sample photo $sample_dir/chelsea.jpg"
fi

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "No display (neither DISPLAY nor WAYLAND_DISPLAY is set): running on a virtual X display (xvfb-run)."
  echo "The window is not visible there; end the program with Ctrl+C."
  exec xvfb-run -a -s "-screen 0 1600x1000x24" "$program" "${args[@]}"
fi
exec "$program" "${args[@]}"
