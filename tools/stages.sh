# Sourced by the build and test scripts: `stage NAME COMMAND...` runs one stage, prints its
# time as it ends, and the times of all stages run so far once the script exits (a failed
# stage included), so the slow stage of a run shows in its log.
vm_stage_times=()
vm_stage_start=$SECONDS

stage() {
  local name=$1 started=$SECONDS status=0
  shift
  echo "=== ${name}"
  "$@" || status=$?
  local took=$((SECONDS - started))
  vm_stage_times+=("$(printf '%-26s %4d:%02d%s' "$name" $((took / 60)) $((took % 60)) "$( ((status)) && echo "  (failed, status $status)")")")
  echo "=== ${name}: $((took / 60)) min $((took % 60)) s"
  return "$status"
}

vm_stage_summary() {
  ((${#vm_stage_times[@]})) || return 0
  local total=$((SECONDS - vm_stage_start))
  echo "=== Stage times (min:s)"
  printf '    %s\n' "${vm_stage_times[@]}"
  printf '    %-26s %4d:%02d\n' "total" $((total / 60)) $((total % 60))
}
trap vm_stage_summary EXIT
