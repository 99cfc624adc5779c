#!/usr/bin/env bash
# Builds gavelry-detect's fuzz targets with clang (a small build of only the
# code they reach, in build-fuzz/) and runs each for a while from the corpus
# in tests/fuzz/corpus. What a run adds to the corpus stays in build-fuzz/;
# an input that breaks a target is saved in build-fuzz/crashes/ and fails
# the run (make it a unit test, and add it to the corpus).
#   bash scripts/fuzz.sh [seconds per target, default 30]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
build=build-fuzz

. scripts/compiler_cache.sh
cmake -S tests/fuzz -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ "${compiler_launcher[@]}" >/dev/null
cmake --build "$build" --parallel

mkdir -p "$build/crashes"
targets=(lot_request model_answer)
# Each target is one process on one core: they run side by side.
pids=()
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  echo "Fuzzing ${target} for ${seconds} s"
  # New inputs go to the first folder; the committed corpus is only read.
  "$build/${target}_fuzz" "$corpus" "tests/fuzz/corpus/$target" \
    -dict=tests/fuzz/json.dict -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=65536 -artifact_prefix="$build/crashes/${target}-" -print_final_stats=1 \
    >"$build/$target.log" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  status=0
  wait "${pids[$i]}" || status=$?
  echo "${target}:"
  grep -E '^(#[0-9]+ +DONE|stat::number_of_executed_units|stat::peak_rss_mb)' "$build/$target.log" || true
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$build/$target.log" >&2
    echo "The ${target} fuzz target failed: the input is in $build/crashes/" >&2
    failed=1
  fi
done
exit "$failed"
