#!/usr/bin/env bash
# Installs what is missing, builds, and starts Gavelry.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build -DGAVELRY_BUILD_TESTS=OFF -DGAVELRY_BUILD_BENCH=OFF
exec ./build/src/gavelry
