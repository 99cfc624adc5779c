#!/usr/bin/env bash
# Runs clang-tidy (checks in .clang-tidy) over the program's own sources in
# src/, with clang's thread-safety analysis, using the compile commands of a
# build folder (default build/). Fails on any finding.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
if [ ! -f "$build_dir/compile_commands.json" ]; then
  echo "No $build_dir/compile_commands.json: build first (scripts/build.sh)" >&2
  exit 1
fi
run_clang_tidy=$(command -v run-clang-tidy || command -v run-clang-tidy-14)
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
# The compile commands are GCC's: clang skips the warning flags it does not know.
"$run_clang_tidy" -p "$build_dir" -j "$(nproc)" -quiet \
  -extra-arg=-Wno-unknown-warning-option -extra-arg=-Wthread-safety \
  "$(pwd)/src/" >"$log" 2>&1 || status=$?
# Only the findings: not the commands run nor clang's counts of what it hid.
grep -v -E '^(clang-tidy|[0-9]+ warnings? (and [0-9]+ errors? )?generated)' "$log" || true
exit "$status"
