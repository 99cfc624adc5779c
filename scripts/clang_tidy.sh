#!/usr/bin/env bash
# Runs clang-tidy over src/ with the compile commands of a build folder
# (default build/); fails on any finding. See scripts/clang_tidy.py.
set -euo pipefail
cd "$(dirname "$0")/.."
exec python3 scripts/clang_tidy.py "${1:-build}"
