#!/usr/bin/env bash
# The run command: installs what is missing, configures and builds the
# shared library and the sample hosts into build/ (the test command's build
# directory), then runs every road in turn:
#   1. ae_host on its built-in scenes, pictures to build/ae_host_out/;
#   2. denoise_host on its generated noisy sequence, sequences and a
#      picture to build/denoise_host_out/.
# Arguments run one road only: `run.sh ae ARGS...` or `run.sh denoise
# ARGS...` pass ARGS to that host (for example an NV12 file with its width
# and height; see `ae_host --help`, `denoise_host --help`). Arguments that
# do not start with a road's name go to ae_host, as before.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VEXA_BUILD_DIR:-$root/build}"

bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release ${VEXA_CMAKE_ARGS:-}
cmake --build "$build" --target vexa_kavo ae_host denoise_host

# Both hosts open libvexa_kavo.so.1 through their RUNPATH (the build's
# src/host).
ae_host="$build/tools/ae_host/ae_host"
denoise_host="$build/tools/denoise_host/denoise_host"
case "${1:-}" in
  "")
    echo "== auto-exposure road (ae_host) =="
    "$ae_host" --out-dir "$build/ae_host_out"
    echo
    echo "== denoiser road (denoise_host) =="
    exec "$denoise_host" --out-dir "$build/denoise_host_out"
    ;;
  ae) shift; exec "$ae_host" "$@" ;;
  denoise) shift; exec "$denoise_host" "$@" ;;
  *) exec "$ae_host" "$@" ;;
esac
