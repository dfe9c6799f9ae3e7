#!/usr/bin/env bash
# Configures and builds one build directory, every target or only the one named:
#   scripts/build.sh DIR [--target TARGET] [extra cmake arguments...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; shift
target=()
if [[ ${1-} == --target ]]; then
  target=(--target "${2:?--target needs a target name}")
  shift 2
fi
cmake -S "$root" -B "$root/$dir" -G Ninja "$@" >/dev/null
cmake --build "$root/$dir" "${target[@]}"
