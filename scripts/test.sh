#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice: an optimised Release build (in
# build/, the one scripts/run.sh makes) and a sanitizer build; last, the library and the program are
# compiled with clang, so they stay clean there. The tests run $CTEST_PARALLEL_LEVEL at a time where
# it is set, else one per processor.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
jobs=${CTEST_PARALLEL_LEVEL:-$(nproc)}
"$root/scripts/build.sh" build
ctest --test-dir "$root/build" --output-on-failure -j "$jobs"
"$root/scripts/build.sh" build-sanitize -DCORVANE_SANITIZE=ON -DCORVANE_BENCHMARKS=OFF
ctest --test-dir "$root/build-sanitize" --output-on-failure -j "$jobs"
"$root/scripts/build.sh" build-clang --target corvane -DCMAKE_CXX_COMPILER=clang++-16 -DCORVANE_BENCHMARKS=OFF
