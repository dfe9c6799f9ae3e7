#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice: an optimised Release build and a
# sanitizer build; last, the library and the program are compiled with clang, so they stay clean there.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
jobs=$(nproc)
"$root/scripts/build.sh" build -DCMAKE_BUILD_TYPE=Release
ctest --test-dir "$root/build" --output-on-failure -j "$jobs"
"$root/scripts/build.sh" build-sanitize -DCORVANE_SANITIZE=ON -DCORVANE_BENCHMARKS=OFF
ctest --test-dir "$root/build-sanitize" --output-on-failure -j "$jobs"
cmake -S "$root" -B "$root/build-clang" -G Ninja -DCMAKE_CXX_COMPILER=clang++-16 -DCORVANE_BENCHMARKS=OFF >/dev/null
cmake --build "$root/build-clang" --target corvane
