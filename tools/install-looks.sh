#!/usr/bin/env bash
# Copies the shipped looks (written by vm_lutgen into build/bin/looks) into the user's
# looks folder, as an installer would: only when that folder holds nothing yet, so
# looks the user added or removed are left alone.
#
# Usage: tools/install-looks.sh <shipped looks folder> [<user looks folder>]
set -euo pipefail
shipped="$1"
target="${2:-${XDG_DATA_HOME:-$HOME/.local/share}/Corvanta/Velmora Shared/Looks}"
[ -d "$shipped" ] || { echo "install-looks: no shipped looks in $shipped" >&2; exit 1; }
mkdir -p "$target"
if [ -z "$(ls -A "$target")" ]; then
  cp -R "$shipped"/. "$target"/
  echo "install-looks: looks installed into $target"
fi
