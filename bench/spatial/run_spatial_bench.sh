#!/usr/bin/env bash
# Geometric selections on a million atoms against gemmi and scipy, one
# thread, same run. From the repository root:
#   bash bench/spatial/run_spatial_bench.sh
# Needs the C++ build (make build). The peers go into bench/.peers/ on first
# use; without them only our times are printed.
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
BUILD="$ROOT/build/cpp"
DATA="$HERE/.data"
RUNS="${RUNS:-5}"
mkdir -p "$DATA"
export OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1

if [[ ! -f "$DATA/big.cif" ]]; then
  python3 "$ROOT/../shared/tools/make-big-cif.py" --atoms 1000000 -o "$DATA/big.cif"
fi

cmake --build "$BUILD" --target trevanix-spatial >/dev/null
g++ -std=c++20 -O2 -DNDEBUG -ffp-contract=off -o "$DATA/spatial_select_bench" \
  "$HERE/spatial_select_bench.cpp" -I"$ROOT/trevanix-spatial/tests" \
  -I"$ROOT/trevanix-spatial/include" -I"$ROOT/trevanix-query/include" \
  -I"$ROOT/trevanix-core/include" \
  "$BUILD/trevanix-spatial/libtrevanix-spatial.a" "$BUILD/trevanix-core/libtrevanix-core.a" \
  -ltbb -lpthread

if [[ ! -x "$ROOT/bench/.peers/bin/python" ]] ||
   ! "$ROOT/bench/.peers/bin/python" -c "import gemmi, scipy" 2>/dev/null; then
  python3 -m venv "$ROOT/bench/.peers" && "$ROOT/bench/.peers/bin/pip" install -q gemmi scipy numpy || true
fi

ours="$("$DATA/spatial_select_bench" "$DATA/big.cif" "$RUNS")"
peers=""
if "$ROOT/bench/.peers/bin/python" -c "import gemmi, scipy" 2>/dev/null; then
  peers="$("$ROOT/bench/.peers/bin/python" "$HERE/peers_bench.py" "$DATA/big.cif" 3)"
fi

printf '%-6s %-6s %10s %12s %s\n' case lib seconds count "ours/peer"
while read -r c t n; do
  printf '%-6s %-6s %10.4f %12s\n' "$c" ours "$t" "$n"
  while read -r lib pc pt pn; do
    [[ "$pc" == "$c" ]] || continue
    ratio="$(python3 -c "print(f'{$t/$pt:.3f}')")"
    printf '%-6s %-6s %10.4f %12s %s\n' "$c" "$lib" "$pt" "$pn" "$ratio"
  done <<< "$peers"
done <<< "$ours"
