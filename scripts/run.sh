#!/usr/bin/env bash
# Installs what is missing, builds the program alone (in build/, a Release build that scripts/test.sh
# reuses) and runs it with the given arguments.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" >&2
"$root/scripts/build.sh" build --target corvane >&2
exec "$root/build/corvane" "$@"
