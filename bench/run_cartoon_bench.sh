#!/usr/bin/env bash
# Cartoon build time for 78 copies of 1aki (10,062 polymer residues): the
# structure asset with secondary structure on one thread and on the oneTBB
# pool, then on one thread generate_structure with recolouring and padding,
# first call and warm (mesh reused), medians of RUNS. Figures printed, no
# bar. Run by hand from the repository root:  bash bench/run_cartoon_bench.sh
# Needs the C++ build (make build).
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(dirname "$HERE")"
BUILD="$ROOT/build/cpp"
DATA="$HERE/.data"
RUNS="${RUNS:-7}"
TOOLS="${SHARED_TOOLS:-$ROOT/../shared/tools}"
mkdir -p "$DATA"

[[ -f "$DATA/cartoon10k.cif" ]] || python3 "$TOOLS/make-big-cif.py" --atoms 84000 -o "$DATA/cartoon10k.cif"

cmake --build "$BUILD" --target trevanix vexora-geometry >/dev/null
# The provider over a structure-library structure is the one the tests use.
LIBS=("$BUILD/vexora-geometry/libvexora-geometry.a" "$BUILD/vexora-core/libvexora-core.a"
  "$BUILD/vexora-math/libvexora-math.a")
INCLUDES=("-I$ROOT/vexora-geometry/include" "-I$ROOT/vexora-core/include" "-I$ROOT/vexora-math/include"
  "-I$ROOT/vexora-core/tests")
for lib in trevanix trevanix-query trevanix-spatial trevanix-chem trevanix-pdb trevanix-bcif trevanix-cif trevanix-core; do
  LIBS+=("$BUILD/$lib/lib$lib.a")
  INCLUDES+=("-I$ROOT/$lib/include")
done
g++ -std=c++20 -O2 -DNDEBUG -ffp-contract=off -DVX_TESTDATA_DIR='""' -o "$DATA/cartoon_bench" \
  "$HERE/cartoon_bench.cpp" "$ROOT/vexora-core/tests/support/library_provider.cpp" \
  "${INCLUDES[@]}" "${LIBS[@]}" -lxml2 -lz -lcrypto -lroaring -ltbb -lpthread

"$DATA/cartoon_bench" "$DATA/cartoon10k.cif" "$RUNS"
