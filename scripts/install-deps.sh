#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Idempotent: when all packages are present it installs nothing and touches no package list.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config clang-format clang-tidy
  # libraries
  libsqlite3-dev zlib1g-dev libssl-dev libboost-dev libboost-system-dev rapidjson-dev
  qt6-base-dev
  # tests
  googletest libgtest-dev libgmock-dev libbenchmark-dev curl
  python3 python3-cryptography python3-oracledb python3-jsonschema python3-yaml xvfb
  # package: dpkg-shlibdeps for its dependencies, systemd-analyze to check its unit
  dpkg-dev systemd
  # benchmarks
  wrk nginx-light
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "Installing: ${missing[*]}"
if [[ $(id -u) -ne 0 ]]; then
  SUDO=sudo
else
  SUDO=
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
