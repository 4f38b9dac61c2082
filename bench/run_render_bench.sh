#!/usr/bin/env bash
# The default image (tier Standard, 32 samples, full quality) at 1024 x 768
# through the frame driver against the peer's ray-traced PNG of the same
# file and representation, one table: 1aki as cartoon, spacefill,
# ball-and-stick and surface, and a tiled million-atom spacefill and
# cartoon. Ours: the realtime_passes time, then for the first and a steady
# image the sync, the time per sample, the image until its RGBA bytes are
# in host memory and the PNG encoding at zlib level 6, and per sample the
# time of each pass. The same four forms as fresh Python processes,
# interleaved with the peer, with medians: py_render_bench.py --forms. The
# peer: its png call and its whole process. Figures printed, no bar. Run by
# hand from the repository root (needs `make build` first):
#   bash bench/run_render_bench.sh
# STEADY (default 3) steady images per scene; the peer is installed into
# bench/.peers (PyPI's open-source build, or Debian's package when that
# fails); the million-atom file is made into bench/.data on first use.
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(dirname "$HERE")"
BUILD="$ROOT/build/cpp"
DATA="$HERE/.data"
PEERS="$HERE/.peers"
TESTDATA="${TESTDATA:-$ROOT/../shared/testdata}"
TOOLS="${SHARED_TOOLS:-$ROOT/../shared/tools}"
mkdir -p "$DATA/render"

PYMOL="$PEERS/bin/pymol"
if ! [[ -x "$PYMOL" ]]; then
  [[ -x "$PEERS/bin/python" ]] || python3 -m venv "$PEERS"
  if ! "$PEERS/bin/pip" install -q pymol-open-source; then
    apt-get update -q >/dev/null && apt-get install -y -q pymol >/dev/null
    PYMOL=/usr/bin/pymol
  fi
fi
[[ -f "$DATA/big1m.cif" ]] ||
  python3 "$TOOLS/make-big-cif.py" --atoms 1000000 -o "$DATA/big1m.cif"

cmake --build "$BUILD" --target vexora-render-bench -j "${JOBS:-3}" >/dev/null
load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
python3 "$HERE/render_bench.py" --ours "$BUILD/vexora-render/vexora-render-bench" \
  --pymol "$PYMOL" --out "$DATA/render" --steady "${STEADY:-3}" \
  --note "load average before $load_before, on $(nproc) CPUs" \
  "cartoon:$(realpath "$TESTDATA/1aki.cif")" "spacefill:$(realpath "$TESTDATA/1aki.cif")" \
  "ball_and_stick:$(realpath "$TESTDATA/1aki.cif")" "surface:$(realpath "$TESTDATA/1aki.cif")" \
  "spacefill:$DATA/big1m.cif" "cartoon:$DATA/big1m.cif"
echo "load average after $(cut -d' ' -f1-3 /proc/loadavg)"
