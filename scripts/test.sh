#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, gavelry-detect's fuzz
# targets for a minute, then the unit tests and the end-to-end tests (real
# program under Xvfb, driven by WebKitWebDriver).
# clang-tidy checks the sources in between; a finding fails the run, and so
# does any compiler warning.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

strict=(-DCMAKE_COMPILE_WARNING_AS_ERROR=ON)

bash scripts/build.sh build-asan "${strict[@]}" -DGAVELRY_SANITIZE=ON -DGAVELRY_BUILD_APP=OFF \
  -DGAVELRY_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure --label-regex unit

bash scripts/fuzz.sh 30

bash scripts/build.sh build "${strict[@]}" -DGAVELRY_BUILD_TESTS=ON
bash scripts/clang_tidy.sh build
ctest --test-dir build --output-on-failure
