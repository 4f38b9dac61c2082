#!/usr/bin/env bash
# Scene-store costs on a 1,000,000-atom structure: asset build with
# secondary structure, build_bvh over every atom sphere and atom packing, on
# one thread and on the pool at 8 threads (median of RUNS, default 5).
# Run by hand from anywhere:  bash bench/run_scene_store_bench.sh
# Needs the C++ build (make build).
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(dirname "$HERE")"
BUILD="$ROOT/build/cpp"
DATA="$HERE/.data"
RUNS="${RUNS:-5}"
TOOLS="${SHARED_TOOLS:-$ROOT/../shared/tools}"
mkdir -p "$DATA"
[[ -f "$DATA/big.cif" ]] || python3 "$TOOLS/make-big-cif.py" --atoms 1000000 -o "$DATA/big.cif"

cmake --build "$BUILD" --target vexora-core >/dev/null
LIBS=("$BUILD/vexora-core/libvexora-core.a" "$BUILD/vexora-math/libvexora-math.a")
INCLUDES=("-I$ROOT/vexora-core/include" "-I$ROOT/vexora-core/tests" "-I$ROOT/vexora-math/include")
for lib in trevanix trevanix-query trevanix-spatial trevanix-chem trevanix-pdb trevanix-bcif trevanix-cif trevanix-core; do
  LIBS+=("$BUILD/$lib/lib$lib.a")
  INCLUDES+=("-I$ROOT/$lib/include")
done
g++ -std=c++20 -O2 -DNDEBUG -DVX_TESTDATA_DIR='""' -ffp-contract=off -o "$DATA/scene_store_bench" \
  "$HERE/scene_store_bench.cpp" "$ROOT/vexora-core/tests/support/library_provider.cpp" \
  "${INCLUDES[@]}" -I/usr/include/libxml2 "${LIBS[@]}" -lxml2 -lz -lcrypto -lroaring -ltbb -lpthread
"$DATA/scene_store_bench" "$DATA/big.cif" "$RUNS"
