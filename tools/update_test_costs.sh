#!/usr/bin/env bash
# update_test_costs.sh: keeps the times of the tests that take a second or more, as the last
# runs in build-asan, build-tsan and build recorded them, in tools/test_costs/ (see
# tools/seed_test_costs.sh). Run it after a whole run of tools/test.sh on a quiet machine.
set -euo pipefail
cd "$(dirname "$0")/.."
for pair in build-asan:asan build-tsan:tsan build:release; do
  tree=${pair%%:*} name=${pair##*:}
  data="$tree/Testing/Temporary/CTestCostData.txt"
  [[ -f $data ]] || { echo "no times in $tree" >&2; continue; }
  # Lines are "<test name> <runs> <seconds>"; the failed tests' list after "---" is left out.
  # The name is kept as it stands (a parameterised case's holds runs of spaces).
  sed -n '/^---$/q; s/^\(.*\) [0-9][0-9]* \([0-9][0-9.e+-]*\)$/\1 1 \2/p' "$data" |
    awk '$NF + 0 >= 1' | sort > "tools/test_costs/$name.txt"
  echo "tools/test_costs/$name.txt: $(wc -l < "tools/test_costs/$name.txt") tests"
done
