#!/usr/bin/env bash
# Configures and builds one build directory, every target or only the one named:
#   scripts/build.sh DIR [--target TARGET] [extra cmake arguments...]
# DIR is relative to the top of the tree. build/ is the one that scripts/run.sh and scripts/test.sh
# share, so it is configured as Release, whoever builds it first: a -DCMAKE_BUILD_TYPE among the
# extra arguments comes after that default and wins. Other directories keep CMakeLists.txt's default.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; shift
target=()
if [[ ${1-} == --target ]]; then
  target=(--target "${2:?--target needs a target name}")
  shift 2
fi
defaults=()
if [[ ${dir%/} == build || ${dir%/} == ./build ]]; then
  defaults=(-DCMAKE_BUILD_TYPE=Release)
fi
cmake -S "$root" -B "$root/$dir" -G Ninja "${defaults[@]}" "$@" >/dev/null
cmake --build "$root/$dir" "${target[@]}"
