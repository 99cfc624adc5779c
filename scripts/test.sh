#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, then under
# ThreadSanitizer, gavelry-detect's fuzz targets, clang-tidy over the
# sources, then the page, install and end-to-end tests (real program under
# Xvfb, driven by WebKitWebDriver) on a plain build. A clang-tidy finding
# fails the run, and so does any compiler warning. Prints each stage's time.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/stages.sh

stage "Set-up" bash scripts/setup.sh
. scripts/compiler_cache.sh

strict=(-DCMAKE_COMPILE_WARNING_AS_ERROR=ON)
# The sanitizer builds compile their files a few to a unit (CMake's unity
# build): the files share the parsing and the instances of the heavy headers
# (GoogleTest, nlohmann-json). The plain build, which is shipped and which
# clang-tidy reads, compiles each file alone. Their tests are run by
# scripts/unit_tests.py, not ctest, so nothing lists them at build time.
unit_only=(-DGAVELRY_BUILD_APP=OFF -DGAVELRY_BUILD_BENCH=OFF -DCMAKE_UNITY_BUILD=ON
  -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST)

# A failed ctest run names its failed cases last, where CI shows them.
run_ctest() {
  local build=$1
  shift
  if ! ctest --test-dir "$build" --output-on-failure "$@"; then
    python3 scripts/failure_summary.py "$build/Testing/Temporary/LastTest.log"
    return 1
  fi
}

# The plain build: the program, gavelry-detect, the benchmarks and the tests
# that run it; the unit tests run below, under the sanitizers. Its package is
# stripped, so line tables are debug info enough.
plain=(-DGAVELRY_BUILD_TESTS=ON -DGAVELRY_BUILD_UNIT_TESTS=OFF
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")
stage "Plain build's configuration" cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "${compiler_launcher[@]}" "${strict[@]}" "${plain[@]}"
# clang-tidy needs only the plain build's compile commands. Much of what
# follows leaves the processor idle (tests that wait on servers, children and
# the program's screen), and clang-tidy at the lowest priority takes that.
background_stage "clang-tidy" bash scripts/clang_tidy.sh build

stage "AddressSanitizer build" bash scripts/build.sh build-asan "${strict[@]}" "${unit_only[@]}" \
  -DGAVELRY_SANITIZE=ON
asan_unit_tests() {
  ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp" \
    UBSAN_OPTIONS=print_stacktrace=1 python3 scripts/unit_tests.py build-asan
}
stage "AddressSanitizer unit tests" asan_unit_tests

# ThreadSanitizer: only the unit tests whose code runs threads of its own
# (worker pools, the store's thread, the transport's, the archive writer's),
# each cut into shards that run side by side. ZIP64's 65,600 entries take
# more memory mappings under it than the system allows; that test is about
# the format.
tsan_tests=(gavelry_base_tests gavelry_detection_tests gavelry_export_tests gavelry_unit_tests)
tsan_build() {
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${compiler_launcher[@]}" \
    "${strict[@]}" "${unit_only[@]}" -DGAVELRY_SANITIZE_THREAD=ON
  cmake --build build-tsan --parallel --target "${tsan_tests[@]}"
}
tsan_unit_tests() {
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp" \
    python3 scripts/unit_tests.py build-tsan --filter=-ZipWriter.MoreThan65535EntriesUseZip64 \
    "${tsan_tests[@]}"
}
stage "ThreadSanitizer build" tsan_build
stage "ThreadSanitizer unit tests" tsan_unit_tests

stage "Fuzz targets (build, 30 s each)" bash scripts/fuzz.sh 30

stage "Plain build" bash scripts/build.sh build "${strict[@]}" "${plain[@]}"
stage "Page tests" run_ctest build --label-regex page
stage "Install tests" run_ctest build --label-regex install
stage "End-to-end tests" run_ctest build --label-regex e2e
finish_background_stage
