# Sourced by the test command: `stage NAME COMMAND...` runs a stage and keeps
# its time; when the script exits, passed or failed, every stage's time and
# the total are printed, so a stage that grows is seen the day it grows.
stage_names=()
stage_seconds=()
stages_started=$SECONDS

stage() {
  local name=$1
  shift
  echo "==> ${name}"
  local started=$SECONDS status=0
  "$@" || status=$?
  stage_names+=("$name")
  stage_seconds+=($((SECONDS - started)))
  if [ "$status" -ne 0 ]; then stage_names[-1]+=" (failed)"; fi
  return "$status"
}

print_stage_times() {
  echo
  echo "Time of each stage:"
  local i
  for i in "${!stage_names[@]}"; do
    printf '  %-40s %5d s\n' "${stage_names[$i]}" "${stage_seconds[$i]}"
  done
  printf '  %-40s %5d s\n' "Total" $((SECONDS - stages_started))
}
trap print_stage_times EXIT
