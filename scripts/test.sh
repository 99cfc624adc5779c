#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, then under
# ThreadSanitizer, gavelry-detect's fuzz targets for a minute, then the unit
# tests and the end-to-end tests (real program under Xvfb, driven by
# WebKitWebDriver). clang-tidy checks the sources in between; a finding fails
# the run, and so does any compiler warning.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

strict=(-DCMAKE_COMPILE_WARNING_AS_ERROR=ON)
unit_only=(-DGAVELRY_BUILD_APP=OFF -DGAVELRY_BUILD_BENCH=OFF)

bash scripts/build.sh build-asan "${strict[@]}" "${unit_only[@]}" -DGAVELRY_SANITIZE=ON
ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp" \
  UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir build-asan --output-on-failure --label-regex unit

# ThreadSanitizer: only the unit tests whose code runs threads of its own
# (worker pools, the store's thread, the transport's, the archive writer's),
# each executable in one process. ZIP64's 65,600 entries take more memory
# mappings under it than the system allows; that test is about the format.
started=$SECONDS
tsan_tests=(gavelry_base_tests gavelry_detection_tests gavelry_export_tests gavelry_unit_tests)
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${strict[@]}" "${unit_only[@]}" \
  -DGAVELRY_SANITIZE_THREAD=ON
cmake --build build-tsan --parallel --target "${tsan_tests[@]}"
for tests in "${tsan_tests[@]}"; do
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp" \
    "build-tsan/tests/$tests" --gtest_brief=1 --gtest_filter=-ZipWriter.MoreThan65535EntriesUseZip64
done
echo "ThreadSanitizer build and unit tests: $((SECONDS - started)) s"

bash scripts/fuzz.sh 30

bash scripts/build.sh build "${strict[@]}" -DGAVELRY_BUILD_TESTS=ON
bash scripts/clang_tidy.sh build
if ! ctest --test-dir build --output-on-failure; then
  python3 scripts/failure_summary.py build/Testing/Temporary/LastTest.log
  exit 1
fi
