#!/usr/bin/env bash
# The test command: installs what is missing, configures, builds and runs
# every test through CTest. Extra arguments are passed to ctest (a later
# -j wins over the one below); CMAKE_BUILD_PARALLEL_LEVEL, which cmake
# --build reads, sets the build's jobs.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VEXA_BUILD_DIR:-$root/build}"

bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release ${VEXA_CMAKE_ARGS:-}
cmake --build "$build"
cd "$build"
ctest --output-on-failure -j "$(nproc)" "$@"
