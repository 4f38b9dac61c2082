#!/usr/bin/env bash
# PDB reading throughput against gemmi, one thread, best of 5, same run.
# Run by hand from the repository root or from bench/:  bash bench/run_pdb_bench.sh
# Needs the C++ build (make build). gemmi goes into bench/.peers/ on first
# use; without it the bench times our reader alone.
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(dirname "$HERE")"
BUILD="$ROOT/build/cpp"
DATA="$HERE/.data"
RUNS="${RUNS:-5}"
mkdir -p "$DATA"

if [[ ! -f "$DATA/big.pdb" ]]; then
  python3 "$ROOT/../shared/tools/make-big-cif.py" --atoms 1000000 --pdb -o "$DATA/big.pdb"
fi

cmake --build "$BUILD" --target trevanix-pdb >/dev/null
g++ -std=c++20 -O2 -DNDEBUG -o "$DATA/pdb_read_bench" "$HERE/pdb_read_bench.cpp" \
  -I"$ROOT/trevanix-pdb/include" -I"$ROOT/trevanix-core/include" -I"$ROOT/trevanix-bcif/include" \
  "$BUILD/trevanix-pdb/libtrevanix-pdb.a" "$BUILD/trevanix-bcif/libtrevanix-bcif.a" \
  "$BUILD/trevanix-cif/libtrevanix-cif.a" "$BUILD/trevanix-core/libtrevanix-core.a" -ltbb -lpthread

if [[ ! -x "$HERE/.peers/bin/python" ]] || ! "$HERE/.peers/bin/python" -c "import gemmi" 2>/dev/null; then
  python3 -m venv "$HERE/.peers" && "$HERE/.peers/bin/pip" install -q gemmi || true
fi

ours="$("$DATA/pdb_read_bench" "$DATA/big.pdb" "$RUNS")"
peer=""
if "$HERE/.peers/bin/python" -c "import gemmi" 2>/dev/null; then
  peer="$(OMP_NUM_THREADS=1 "$HERE/.peers/bin/python" "$HERE/gemmi_read_bench.py" "$DATA/big.pdb" "$RUNS")"
fi

python3 - "$ours" "$peer" <<'PY'
import json, sys
rows = [json.loads(a) for a in sys.argv[1:] if a]
for r in rows:
    mb = r["bytes"] / 1e6 / r["seconds"]
    print(f'{r["reader"]:>9}: {r["seconds"]:.3f} s  {mb:7.1f} MB/s  {r["atoms"] / r["seconds"] / 1e6:6.2f} M atoms/s  ({r["atoms"]} atoms)')
if len(rows) == 2:
    print(f'ratio trevanix/gemmi throughput: {rows[1]["seconds"] / rows[0]["seconds"]:.2f}')
else:
    print("gemmi not available: our reader alone")
PY
