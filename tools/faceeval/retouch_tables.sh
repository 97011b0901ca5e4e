#!/usr/bin/env bash
# Every face feature alone at 100, saved through the editor's save path and measured face by face
# (vm_faceeval --editor-faces --retouch), over the bundle's whole photos and the six-person group.
# The full output goes to OUT/bundle.md and OUT/group.md; the summary tables, which
# tools/faceeval/README.md keeps, are printed.
#
#   tools/faceeval/retouch_tables.sh [BUILD [OUT]]    (defaults: build, $TMPDIR/retouch_tables)
#
# VM_FACEEVAL_THREADS: saves at a time (default 3: each save keeps a core and a little more
# busy). VM_FACEDATA: the bundle (default ../shared/facedata beside the project root).
# VM_RETOUCH_SAVE=1 also keeps the before and after PNG files (OUT/bundle_png, OUT/group_png;
# some 3 GB for the bundle).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
out=${2:-${TMPDIR:-/tmp}/retouch_tables}
threads=${VM_FACEEVAL_THREADS:-3}
data=${VM_FACEDATA:-../shared/facedata}
bin=$build/bin/vm_faceeval
[ -x "$bin" ] || { echo "no $bin: build the target vm_faceeval first" >&2; exit 1; }
export QT_QPA_PLATFORM=offscreen VM_SOURCE_DIR=$PWD
mkdir -p "$out"

sets=()
for feature in $("$bin" --retouch help | awk '/^  /{print $1}'); do sets+=(--retouch "$feature=100"); done
save() { [ "${VM_RETOUCH_SAVE:-0}" = 1 ] && echo --save "$out/$1" || true; }

"$bin" --write-group "$out/group" >/dev/null
start=$SECONDS
"$bin" --editor-faces --photos "$data/photos" --truth "$data/photos.tsv" --data "$data" --threads "$threads" \
  $(save bundle_png) "${sets[@]}" >"$out/bundle.md"
bundle=$((SECONDS - start))
start=$SECONDS
"$bin" --editor-faces --photos "$out/group" --truth "$out/group/mixed_group.tsv" --data "$data" --threads "$threads" \
  $(save group_png) "${sets[@]}" >"$out/group.md"
group=$((SECONDS - start))

echo "## Bundle photos ($bundle s on $threads threads)"
sed -n '/^## Retouch, summary/,/^editor faces/p' "$out/bundle.md" | grep -v '^editor faces' | tail -n +2
echo
echo "## Group, face by face ($group s on $threads threads)"
echo
# One row per feature: the six faces' figures, face 1 to 6, in each column.
awk -F' \\| ' '
  /^### / { spec = substr($0, 5); next }
  /^## Retouch, summary/ { exit }
  /^\| mixed_group \|/ && spec != "" {
    if (!(spec in seen)) { seen[spec] = 1; order[++n] = spec }
    for (c = 4; c <= 10; ++c) { v = $c; sub(/ \|$/, "", v); if (c == 10) { split(v, o, ", "); v = o[1] " " o[2] }
      cell[spec, c] = (cell[spec, c] == "" ? "" : cell[spec, c] " / ") v }
  }
  END {
    print "| feature set | changed | mean change | outside own zone | texture kept | texture kept, moved | largest step | outside face (pixels) |"
    print "|---|---|---|---|---|---|---|---|"
    for (i = 1; i <= n; ++i) { s = order[i]; printf "| %s |", s; for (c = 4; c <= 10; ++c) printf " %s |", cell[s, c]; print "" }
  }' "$out/group.md"
