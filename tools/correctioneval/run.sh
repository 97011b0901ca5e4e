#!/usr/bin/env bash
# The whole correction report in one command, from any folder:
#   bash tools/correctioneval/run.sh [OUT_DIR] [extra vm_correctioneval options]
# Builds the tool in ./build (configuring it when needed) and writes report.md,
# measurements.tsv and contact_sheet.jpg into OUT_DIR (default /tmp/correctioneval).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
out="${1:-/tmp/correctioneval}"
shift || true
if ! /usr/bin/python3 -c 'import skimage' 2>/dev/null; then
  echo "The scikit-image sample photos are missing: apt-get install -y python3-skimage" >&2
  exit 1
fi
if ! convert -version 2>/dev/null | grep -q ImageMagick; then
  echo "ImageMagick is missing (its rows are left out): apt-get install -y imagemagick" >&2
fi
build="$root/build"
[[ -f "$build/CMakeCache.txt" ]] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j3 --target vm_correctioneval >/dev/null
# The engine's analysis announces itself on standard output; the report is in the file.
"$build/bin/vm_correctioneval" --out "$out" "$@" >/dev/null
echo "report: $out/report.md, contact sheet: $out/contact_sheet.jpg, every figure: $out/measurements.tsv"
