#!/usr/bin/env bash
# Our BinaryCIF size against the archive's .bcif for 1aki and 1l2y: total
# bytes and "_atom_site" payload bytes, with the ratio ours / archive.
# Run by hand from the repository root or from bench/:  bash bench/run_bcif_size_bench.sh
# Needs the C++ build (make build).
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(dirname "$HERE")"
BUILD="$ROOT/build/cpp"
DATA="$HERE/.data"
TESTDATA="${TREVANIX_TESTDATA:-$ROOT/../shared/testdata}"
mkdir -p "$DATA"

cmake --build "$BUILD" --target trevanix-bcif >/dev/null
g++ -std=c++20 -O2 -DNDEBUG -o "$DATA/bcif_size_bench" "$HERE/bcif_size_bench.cpp" \
  -I"$ROOT/trevanix-bcif/include" -I"$ROOT/trevanix-cif/include" -I"$ROOT/trevanix-core/include" \
  "$BUILD/trevanix-bcif/libtrevanix-bcif.a" "$BUILD/trevanix-cif/libtrevanix-cif.a" \
  "$BUILD/trevanix-core/libtrevanix-core.a" -ltbb -lpthread

"$DATA/bcif_size_bench" "$TESTDATA/1aki.bcif" "$TESTDATA/1l2y.bcif" | python3 -c "$(cat <<'PY'
import json, os, sys
for line in sys.stdin:
    r = json.loads(line)
    name = os.path.basename(r["file"])
    total = r["our_bytes"] / r["archive_bytes"]
    atoms = r["our_atom_site"] / r["archive_atom_site"]
    print(f'{name}: total {r["our_bytes"]} vs archive {r["archive_bytes"]} bytes (x{total:.2f}); '
          f'_atom_site payload {r["our_atom_site"]} vs {r["archive_atom_site"]} bytes (x{atoms:.2f})')
PY
)"
