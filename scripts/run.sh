#!/usr/bin/env bash
# The run command: installs what is missing, configures and builds the
# shared library and the sample host into build/ (the test command's build
# directory), then runs the host on its built-in scenes and writes their
# pictures to build/ae_host_out/. Arguments, when given, are passed to the
# host instead (for example an NV12 file with its width and height; see
# `ae_host --help`).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VEXA_BUILD_DIR:-$root/build}"

bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release ${VEXA_CMAKE_ARGS:-}
cmake --build "$build" --target ae_host vexa_kavo
if [ "$#" -eq 0 ]; then
  set -- --out-dir "$build/ae_host_out"
fi
# ae_host opens libvexa_kavo.so.1 through its RUNPATH (the build's src/host).
exec "$build/tools/ae_host/ae_host" "$@"
