#!/usr/bin/env bash
# The run command: installs what is missing, configures and builds the
# shared library and the sample hosts into build/ (the test command's build
# directory), then runs every road in turn, or the one road named; see
# usage() below. Every file a road writes goes under build/<host>_out/
# (VEXA_OUT_DIR/<host>_out/ when that is set).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VEXA_BUILD_DIR:-$root/build}"
outs="${VEXA_OUT_DIR:-$build}"

usage() {
  cat <<EOF
usage: bash scripts/run.sh               every road in turn, on generated input
       bash scripts/run.sh ROAD [ARGS]   one road; ARGS go to its sample host
       bash scripts/run.sh --help        this text

Installs missing packages, configures and builds into $build (silent when
nothing changed), then runs the roads' sample camera services. Each writes
its files under $outs/<host>_out/ (an --out-dir DIR among ARGS wins).

Roads and their options (ROAD --help prints the host's full help):
  ae        ae_host: auto exposure, both roads (NV12 frames, IPU6 statistics)
              [--out-dir DIR] [--library PATH]
              [--exposure-ms MS] [--gain G] [--face L,T,R,B]... [--max-frames N]
              [NV12_FILE WIDTH HEIGHT]
  denoise   denoise_host: the spatiotemporal denoiser, burst and IIR roads
              [--out-dir DIR] [--library PATH] [--max-frames N]
              [NV12_FILE WIDTH HEIGHT]
  hdrnet    hdrnet_host: HDRnet tone mapping of a linear HDR frame
              [--out-dir DIR] [--library PATH] [--hdr-ratio R] [FILE.pfm]

First inputs for the file roads: the denoise road's generated run writes
$outs/denoise_host_out/noisy.nv12 (640 x 480; for the ae and denoise
roads), the hdrnet road's $outs/hdrnet_host_out/scene.pfm.

Environment: VEXA_BUILD_DIR (default build/), VEXA_CMAKE_ARGS (extra
arguments for configuring), VEXA_OUT_DIR (where the <host>_out folders go;
default the build directory).
EOF
}

if [ $# -gt 0 ]; then
  case "$1" in
    -h | --help)
      if [ $# -gt 1 ]; then
        echo "run.sh: $1 takes no arguments, not '$2' (see bash scripts/run.sh --help)" >&2
        exit 2
      fi
      usage
      exit 0
      ;;
    ae | denoise | hdrnet) ;;
    *)
      echo "run.sh: '$1' is not a road; the roads are ae, denoise and hdrnet" \
           "(see bash scripts/run.sh --help)" >&2
      exit 2
      ;;
  esac
fi

bash "$root/scripts/setup.sh"

# Configured once (the build re-runs CMake by itself when a CMakeLists
# changes); its output is shown only when it fails.
if [ ! -f "$build/build.ninja" ] || [ -n "${VEXA_CMAKE_ARGS:-}" ]; then
  echo "run.sh: configuring $build"
  log="$(mktemp)"
  # shellcheck disable=SC2086  # VEXA_CMAKE_ARGS holds several arguments
  if ! cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
       ${VEXA_CMAKE_ARGS:-} >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    exit 1
  fi
  rm -f "$log"
fi
# Built only when a dry run finds work, so that an up-to-date tree prints
# nothing while a real build keeps ninja's progress line.
targets=(vexa_kavo ae_host denoise_host hdrnet_host)
dry="$(cmake --build "$build" --target "${targets[@]}" -- -n 2>&1)" || dry=""
if [[ "$dry" != *"ninja: no work to do."* ]]; then
  cmake --build "$build" --target "${targets[@]}"
fi

# The hosts open libvexa_kavo.so.1 through their RUNPATH (the build's
# src/host).
host() { echo "$build/tools/$1/$1"; }
out_dir() { echo "$outs/$1_out"; }
case $# in
  0)
    echo "== auto-exposure road (ae_host) =="
    "$(host ae_host)" --out-dir "$(out_dir ae_host)"
    echo
    echo "== denoiser road (denoise_host) =="
    "$(host denoise_host)" --out-dir "$(out_dir denoise_host)"
    echo
    echo "== HDRnet road (hdrnet_host) =="
    exec "$(host hdrnet_host)" --out-dir "$(out_dir hdrnet_host)"
    ;;
  *)
    tool="$1_host"
    shift
    exec "$(host "$tool")" --out-dir "$(out_dir "$tool")" "$@"
    ;;
esac
