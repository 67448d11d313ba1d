#!/usr/bin/env bash
# The run command: installs what is missing, configures and builds the
# shared library and the sample host into build/ (the test command's build
# directory), then runs the host on its built-in scenes. Arguments are
# passed to the host (for example an NV12 file with its width and height).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VEXA_BUILD_DIR:-$root/build}"

bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release ${VEXA_CMAKE_ARGS:-}
cmake --build "$build" --target ae_host vexa_kavo
exec "$build/tools/ae_host/ae_host" --library "$build/src/host/libvexa_kavo.so" "$@"
