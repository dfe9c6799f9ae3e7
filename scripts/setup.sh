#!/usr/bin/env bash
# Installs every Debian package that building, running and testing need; does nothing when all are present.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates openssl util-linux
  libcurl4-openssl-dev libssl-dev libcli11-dev libgtest-dev libgmock-dev libcpp-httplib-dev
  libbenchmark-dev nlohmann-json3-dev rapidjson-dev clang-16 lld
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
