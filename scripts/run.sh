#!/usr/bin/env bash
# Installs what is missing, builds and runs corvane with the given arguments.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" >&2
"$root/scripts/build.sh" build >&2
exec "$root/build/corvane" "$@"
