#!/usr/bin/env bash
# Every speed comparison against the peers in one run, one table:
#  - BinaryCIF write of 1M atoms against Biotite's default writer;
#  - all pairs within 5 A at 1M and 5M atoms against scipy `query_pairs`;
#  - five selections at 1M atoms against MDAnalysis `select_atoms`;
#  - `import trevanix._native` against `import gemmi`.
# Each row gives ours, the peer, peer / ours and the bar it must meet; the
# machine load is printed before and after, since other work on the machine
# moves every figure. Run by hand from the repository root after `make build`
# (and `make install-py`, which `make test` runs, for the import row):
#   bash bench/run_speed_bench.sh
# The peers are installed into bench/.peers (a virtual environment, used
# by the benches only) when one is missing; the tiled files are made into
# bench/.data on first use. Each bench's own output goes to
# bench/.data/speed_*.log.
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(dirname "$HERE")"
DATA="$HERE/.data"
PEERS="$HERE/.peers"
mkdir -p "$DATA"

if ! "$PEERS/bin/python" -c "import numpy, scipy, MDAnalysis, biotite, gemmi" 2>/dev/null; then
  [[ -x "$PEERS/bin/python" ]] || python3 -m venv "$PEERS"
  "$PEERS/bin/pip" install -q numpy scipy MDAnalysis biotite gemmi
fi
if ! "$ROOT/.venv/bin/python" -c "import trevanix._native" 2>/dev/null; then
  make -C "$ROOT" -s install-py
fi
# Both benches read the same tiled million atoms.
[[ -f "$DATA/big.cif" ]] ||
  python3 "${SHARED_TOOLS:-$ROOT/../shared/tools}/make-big-cif.py" --atoms 1000000 -o "$DATA/big.cif"
[[ -e "$DATA/big-1000000.cif" ]] || ln -s big.cif "$DATA/big-1000000.cif"

load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
rows="$DATA/speed_write_import.jsonl"
: > "$rows"
bash "$HERE/run_contacts_select_bench.sh" > "$DATA/speed_contacts_select.log" 2>&1
python3 "$HERE/write_import_bench.py" --json "$rows" > "$DATA/speed_write_import.log" 2>&1
load_after="$(cut -d' ' -f1-3 /proc/loadavg)"

python3 "$HERE/speed_table.py" "$DATA/speed_results.jsonl" "$rows" \
  "load average before $load_before, after $load_after, on $(nproc) CPUs"
