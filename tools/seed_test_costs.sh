#!/usr/bin/env bash
# seed_test_costs.sh BUILD_TREE NAME
# ctest -j starts the tests it knows to take longest first, from the times its earlier runs in
# the tree recorded; a new tree knows none and runs in the order of definition, so a long test
# defined late (the trainers' come last) ends the run on one core while the others idle. A tree
# without times of its own starts from those kept in tools/test_costs/NAME.txt (written by
# tools/update_test_costs.sh); tests not listed there run after the listed ones.
set -euo pipefail
cd "$(dirname "$0")/.."
into="$1/Testing/Temporary/CTestCostData.txt"
[[ -f $into ]] && exit 0
mkdir -p "$(dirname "$into")"
cp "tools/test_costs/$2.txt" "$into"
