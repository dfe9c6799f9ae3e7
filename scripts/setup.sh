#!/usr/bin/env bash
# Installs every Debian package that building, running and testing need; does nothing when all are present.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates openssl util-linux
  libcurl4-openssl-dev libssl-dev libcli11-dev libgtest-dev libgmock-dev libcpp-httplib-dev
  libbenchmark-dev nlohmann-json3-dev rapidjson-dev clang-16 lld
)
# A fresh machine's daily update may hold apt's locks at boot: wait for them (up to ten minutes) rather
# than fail. DPkg::Lock::Timeout waits for dpkg's lock only; the lists and archives locks are retried here.
apt_get() {
  local deadline=$((SECONDS + 600)) errors
  errors=$(mktemp)
  until apt-get -o DPkg::Lock::Timeout=600 "$@" 2>"$errors"; do
    if ! grep -q 'Could not get lock' "$errors" || ((SECONDS >= deadline)); then
      cat "$errors" >&2
      rm -f "$errors"
      return 1
    fi
    sleep 5
  done
  cat "$errors" >&2
  rm -f "$errors"
}
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt_get update -qq
  apt_get install -y -qq --no-install-recommends "${missing[@]}"
fi
