#!/usr/bin/env bash
# Selection speed against MDAnalysis through the structure front door's
# selection path (spatial resolver included), best of 5, same run; the
# reading of the files is not timed. Run by hand from the repository root or
# from bench/:  bash bench/run_query_bench.sh
# Needs the C++ build (make build). MDAnalysis goes into bench/.peers/ on
# first use; without it the bench times our selections alone.
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(dirname "$HERE")"
BUILD="$ROOT/build/cpp"
DATA="$HERE/.data"
RUNS="${RUNS:-5}"
# The shared tools sit beside the repository; a worktree elsewhere names them.
TOOLS="${SHARED_TOOLS:-$ROOT/../shared/tools}"
mkdir -p "$DATA"

[[ -f "$DATA/big.cif" ]] || python3 "$TOOLS/make-big-cif.py" --atoms 1000000 -o "$DATA/big.cif"
[[ -f "$DATA/big.pdb" ]] || python3 "$TOOLS/make-big-cif.py" --atoms 1000000 --pdb -o "$DATA/big.pdb"

cmake --build "$BUILD" --target trevanix >/dev/null
LIBS=()
for lib in trevanix trevanix-query trevanix-spatial trevanix-chem trevanix-pdb trevanix-bcif trevanix-cif trevanix-core; do
  LIBS+=("$BUILD/$lib/lib$lib.a")
done
INCLUDES=()
for lib in trevanix trevanix-query trevanix-spatial trevanix-chem trevanix-pdb trevanix-bcif trevanix-cif trevanix-core; do
  INCLUDES+=("-I$ROOT/$lib/include")
done
g++ -std=c++20 -O2 -DNDEBUG -o "$DATA/query_select_bench" "$HERE/query_select_bench.cpp" \
  "${INCLUDES[@]}" "${LIBS[@]}" -lxml2 -lz -lcrypto -lroaring -ltbb -lpthread

if [[ ! -x "$HERE/.peers/bin/python" ]] || ! "$HERE/.peers/bin/python" -c "import MDAnalysis" 2>/dev/null; then
  python3 -m venv "$HERE/.peers" && "$HERE/.peers/bin/pip" install -q MDAnalysis || true
fi

# A geometric target is evaluated within the domain of its node, so «protein
# and within 5 of resname HOH» looks for waters among the protein atoms and
# selects nothing; «global» gives the target MDAnalysis uses (every water).
# MDAnalysis reads the twin's hybrid-36 residue numbers past 9999 as other
# numbers and joins residues there, so its same-residue count is larger.
OURS=("name CA" "protein and within 5 of (global resname HOH)" "same residue as (within 4 of resname TRP)")
PEER=("name CA" "protein and around 5 resname HOH" "same residue as (resname TRP or around 4 resname TRP)")

ours="$("$DATA/query_select_bench" "$DATA/big.cif" "$RUNS" "${OURS[@]}")"
peer=""
if "$HERE/.peers/bin/python" -c "import MDAnalysis" 2>/dev/null; then
  peer="$(OMP_NUM_THREADS=1 "$HERE/.peers/bin/python" "$HERE/mdanalysis_select_bench.py" "$DATA/big.pdb" "$RUNS" "${PEER[@]}")"
fi

python3 - "$ours" "$peer" <<'PY'
import json, sys
ours = [json.loads(l) for l in sys.argv[1].splitlines() if l]
peer = [json.loads(l) for l in sys.argv[2].splitlines() if l]
for i, o in enumerate(ours):
    p = peer[i] if i < len(peer) else None
    if "error" in o:
        line = f'{o["query"]!r}: ours not run ({o["error"]})'
    else:
        line = f'{o["query"]!r}: ours {o["seconds"] * 1e3:8.2f} ms ({o["atoms"]} atoms)'
    if p:
        line += f' | MDAnalysis {p["seconds"] * 1e3:8.2f} ms ({p["atoms"]} atoms)'
        if "error" not in o:
            line += f' | ratio {p["seconds"] / o["seconds"]:.1f}x'
    print(line)
if not peer:
    print("MDAnalysis not available: our selections alone")
PY
