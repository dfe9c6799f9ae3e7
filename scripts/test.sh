#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice: an optimised Release build and a
# sanitizer build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
jobs=$(nproc)
"$root/scripts/build.sh" build -DCMAKE_BUILD_TYPE=Release
ctest --test-dir "$root/build" --output-on-failure -j "$jobs"
"$root/scripts/build.sh" build-sanitize -DCORVANE_SANITIZE=ON -DCORVANE_BENCHMARKS=OFF
ctest --test-dir "$root/build-sanitize" --output-on-failure -j "$jobs"
