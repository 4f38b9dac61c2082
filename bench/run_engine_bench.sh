#!/usr/bin/env bash
# Engine construction (device opening, GPU scene, pass registry with the
# shader modules and pipelines compiled, the rest) and an empty 1024 x 768
# frame of 32 samples (first and steady, with the readback's share), on the
# machine's device. Medians of RUNS engines, FRAMES steady frames each.
# Figures printed, no bar. Run by hand from the repository root:
#   bash bench/run_engine_bench.sh
# Needs the C++ build (make build).
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(dirname "$HERE")"
BUILD="$ROOT/build/cpp"
cmake --build "$BUILD" --target vexora-engine-bench -j "${JOBS:-3}" >/dev/null
"$BUILD/vexora-render/vexora-engine-bench" "${RUNS:-5}" "${FRAMES:-10}"
