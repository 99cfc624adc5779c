# Sourced by the test command: `stage NAME COMMAND...` runs a stage and keeps
# its time; when the script exits, passed or failed, every stage's time and
# the total are printed, so a stage that grows is seen the day it grows.
stage_names=()
stage_seconds=()
stages_started=$SECONDS

keep_stage_time() {
  stage_names+=("$1")
  stage_seconds+=("$2")
  if [ "$3" -ne 0 ]; then stage_names[-1]+=" (failed)"; fi
}

stage() {
  local name=$1
  shift
  echo "==> ${name}"
  local started=$SECONDS status=0
  "$@" || status=$?
  keep_stage_time "$name" $((SECONDS - started)) "$status"
  return "$status"
}

# `background_stage NAME COMMAND...` starts a stage beside the stages that
# follow, at the lowest priority, so it takes only the processor time they
# leave; `finish_background_stage` waits for it, shows its output and keeps
# its own time. One at a time.
background_stage() {
  background_name=$1
  shift
  background_log=$(mktemp)
  background_result=$(mktemp)
  echo "==> ${background_name} (beside what follows)"
  background_group=$(mktemp)
  (
    started=$SECONDS
    status=0
    # A session of its own, to be ended whole if the run stops first. Where
    # the kernel groups a session's processes for scheduling (autogroup), a
    # nice value counts only inside the group: the group itself is lowered.
    setsid bash -c 'echo 19 >/proc/self/autogroup 2>/dev/null; exec nice -n 19 "$@"' _ "$@" \
      >"$background_log" 2>&1 &
    echo $! >"$background_group"
    wait $! || status=$?
    echo "$((SECONDS - started)) $status" >"$background_result"
  ) &
  background_pid=$!
}

finish_background_stage() {
  wait "$background_pid" || true
  background_pid=
  echo "==> ${background_name}"
  cat "$background_log"
  local seconds status
  read -r seconds status <"$background_result"
  rm -f "$background_log" "$background_result" "$background_group"
  keep_stage_time "${background_name} (beside)" "$seconds" "$status"
  return "$status"
}

print_stage_times() {
  # A stage still running beside a failed one is of no use any more.
  if [ -n "${background_pid:-}" ]; then
    local tries=0
    while [ ! -s "$background_group" ] && [ $((tries += 1)) -le 20 ]; do sleep 0.1; done
    kill -- "-$(cat "$background_group")" 2>/dev/null || true
  fi
  echo
  echo "Time of each stage:"
  local i
  for i in "${!stage_names[@]}"; do
    printf '  %-44s %5d s\n' "${stage_names[$i]}" "${stage_seconds[$i]}"
  done
  printf '  %-44s %5d s\n' "Total" $((SECONDS - stages_started))
}
trap print_stage_times EXIT
