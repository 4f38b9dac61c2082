#!/usr/bin/env bash
# Contacts and selections against the peers in one run, medians of RUNS:
#  - all pairs within 5 A (sorted pairs, `geometry::atom_contacts`) at 1M and
#    5M atoms, ours on the pool's threads and on one, against scipy
#    `cKDTree.query_pairs` (tree build timed, one thread);
#  - five selections at 1M atoms through the structure front door against
#    MDAnalysis `select_atoms` (one thread; its forms for the same atoms).
# Files are 1aki tiled by ../shared/tools/make-big-cif.py; reading is not
# timed. Run by hand from the repository root after `make build`:
#   bash bench/run_contacts_select_bench.sh
# The peers go into bench/.peers/ on first use.
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(dirname "$HERE")"
BUILD="$ROOT/build/cpp"
DATA="$HERE/.data"
RUNS="${RUNS:-5}"
TOOLS="${SHARED_TOOLS:-$ROOT/../shared/tools}"
PEERS="$HERE/.peers/bin/python"
mkdir -p "$DATA"
export OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1

[[ -f "$DATA/big.cif" ]] || python3 "$TOOLS/make-big-cif.py" --atoms 1000000 -o "$DATA/big.cif"
[[ -f "$DATA/big.pdb" ]] || python3 "$TOOLS/make-big-cif.py" --atoms 1000000 --pdb -o "$DATA/big.pdb"
[[ -f "$DATA/big5m.cif" ]] || python3 "$TOOLS/make-big-cif.py" --atoms 5000000 -o "$DATA/big5m.cif"

cmake --build "$BUILD" --target trevanix >/dev/null
LIBS=()
INCLUDES=()
for lib in trevanix trevanix-query trevanix-spatial trevanix-chem trevanix-pdb trevanix-bcif trevanix-cif trevanix-core; do
  LIBS+=("$BUILD/$lib/lib$lib.a")
  INCLUDES+=("-I$ROOT/$lib/include")
done
for bench in contacts_bench query_select_bench; do
  g++ -std=c++20 -O2 -DNDEBUG -o "$DATA/$bench" "$HERE/$bench.cpp" "${INCLUDES[@]}" "${LIBS[@]}" \
    -lxml2 -lz -lcrypto -lroaring -ltbb -lpthread
done

if [[ ! -x "$PEERS" ]] || ! "$PEERS" -c "import scipy, MDAnalysis" 2>/dev/null; then
  python3 -m venv "$HERE/.peers" && "$HERE/.peers/bin/pip" install -q numpy scipy MDAnalysis || true
fi
have_peers=0
"$PEERS" -c "import scipy, MDAnalysis" 2>/dev/null && have_peers=1

echo "load before: $(uptime)"
results="$DATA/speed_results.jsonl"
: > "$results"
for file in big.cif big5m.cif; do
  for mode in threads one; do
    line="$("$DATA/contacts_bench" "$DATA/$file" "$RUNS" 5 "$mode")"
    echo "{\"case\": \"contacts $file\", \"lib\": \"ours ($mode)\", \"result\": $line}" >> "$results"
  done
  if [[ $have_peers == 1 ]]; then
    line="$("$PEERS" "$HERE/contacts_peers.py" "$DATA/$file" "$RUNS" 5)"
    echo "{\"case\": \"contacts $file\", \"lib\": \"scipy\", \"result\": $line}" >> "$results"
  fi
done

# Ours and MDAnalysis's text for the same atoms. MDAnalysis's «around»
# leaves the reference out, so «within» is around or the reference; the PDB
# twin's one-letter chain ids repeat across copies, so chain A of the first
# copy is named by its atom indices there.
OURS=("name CA" "resname HOH" "within 5 of resname HOH" "around 5 resname HOH"
      "byres (within 3.5 of chain A)")
PEER=("name CA" "resname HOH" "(around 5 resname HOH) or resname HOH" "around 5 resname HOH"
      "byres ((around 3.5 (chainID A and index 0:1000)) or (chainID A and index 0:1000))")
"$DATA/query_select_bench" "$DATA/big.cif" "$RUNS" "${OURS[@]}" |
  while read -r line; do echo "{\"case\": \"select\", \"lib\": \"ours\", \"result\": $line}"; done >> "$results"
if [[ $have_peers == 1 ]]; then
  "$PEERS" "$HERE/mdanalysis_select_bench.py" "$DATA/big.pdb" "$RUNS" "${PEER[@]}" |
    while read -r line; do echo "{\"case\": \"select\", \"lib\": \"MDAnalysis\", \"result\": $line}"; done >> "$results"
fi
echo "load after: $(uptime)"

python3 - "$results" <<'PY'
import json, sys
rows = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
print(f"{'case':<44} {'ours s':>10} {'peer s':>10} {'peer/ours':>10}  atoms or pairs")
for file in ("big.cif", "big5m.cif"):
    case = f"contacts {file}"
    peer = next((r["result"] for r in rows if r["case"] == case and r["lib"] == "scipy"), None)
    for r in rows:
        if r["case"] != case or not r["lib"].startswith("ours"):
            continue
        o = r["result"]
        name = f"all pairs 5 A, {o['atoms']} atoms, {r['lib']}"
        line = f"{name:<44} {o['seconds']:>10.4f}"
        if peer:
            line += f" {peer['seconds']:>10.4f} {peer['seconds'] / o['seconds']:>10.2f}"
            line += f"  {o['pairs']} / scipy {peer['pairs']}"
        print(line)
ours = [r["result"] for r in rows if r["case"] == "select" and r["lib"] == "ours"]
peer = [r["result"] for r in rows if r["case"] == "select" and r["lib"] == "MDAnalysis"]
for i, o in enumerate(ours):
    p = peer[i] if i < len(peer) else None
    if "error" in o:
        print(f"{o['query']!r}: ours failed: {o['error']}")
        continue
    line = f"{o['query'][:44]:<44} {o['median']:>10.5f}"
    if p:
        line += f" {p['median']:>10.5f} {p['median'] / o['median']:>10.1f}"
        line += f"  {o['atoms']} / MDAnalysis {p['atoms']}"
    print(line)
PY
