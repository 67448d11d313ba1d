#!/usr/bin/env bash
# Installs the Debian packages the build, tests and benchmarks need, skipping
# those already installed.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libhalide14-0-dev
  libabsl-dev
  libprotobuf-dev protobuf-compiler
  libeigen3-dev
  libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri
  libgtest-dev libgmock-dev
  libbenchmark-dev
  libyuv-dev
  libpng-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
