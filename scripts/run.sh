#!/usr/bin/env bash
# The run command: installs what is missing, configures and builds the
# shared library and the sample hosts into build/ (the test command's build
# directory), then runs every road in turn:
#   1. ae_host on its built-in scenes, pictures to build/ae_host_out/;
#   2. denoise_host on its generated noisy sequence, sequences and a
#      picture to build/denoise_host_out/;
#   3. hdrnet_host on its generated HDR scene, a picture to
#      build/hdrnet_host_out/.
# Arguments run one road only: `run.sh ae ARGS...`, `run.sh denoise
# ARGS...` or `run.sh hdrnet ARGS...` pass ARGS to that host (for example
# an NV12 file with its width and height, or a .pfm file; see
# `ae_host --help`, `denoise_host --help`, `hdrnet_host --help`). Arguments that
# do not start with a road's name go to ae_host, as before.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VEXA_BUILD_DIR:-$root/build}"

bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release ${VEXA_CMAKE_ARGS:-}
cmake --build "$build" --target vexa_kavo ae_host denoise_host hdrnet_host

# Both hosts open libvexa_kavo.so.1 through their RUNPATH (the build's
# src/host).
ae_host="$build/tools/ae_host/ae_host"
denoise_host="$build/tools/denoise_host/denoise_host"
hdrnet_host="$build/tools/hdrnet_host/hdrnet_host"
case "${1:-}" in
  "")
    echo "== auto-exposure road (ae_host) =="
    "$ae_host" --out-dir "$build/ae_host_out"
    echo
    echo "== denoiser road (denoise_host) =="
    "$denoise_host" --out-dir "$build/denoise_host_out"
    echo
    echo "== HDRnet road (hdrnet_host) =="
    exec "$hdrnet_host" --out-dir "$build/hdrnet_host_out"
    ;;
  ae) shift; exec "$ae_host" "$@" ;;
  denoise) shift; exec "$denoise_host" "$@" ;;
  hdrnet) shift; exec "$hdrnet_host" "$@" ;;
  *) exec "$ae_host" "$@" ;;
esac
