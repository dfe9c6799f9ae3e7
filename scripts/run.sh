#!/usr/bin/env bash
# Installs what is missing, builds the program alone (Release, in build/, which scripts/test.sh
# reuses) and runs it with the given arguments.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" >&2
"$root/scripts/build.sh" build --target corvane -DCMAKE_BUILD_TYPE=Release >&2
exec "$root/build/corvane" "$@"
