#!/usr/bin/env bash
# Time of a BinaryCIF write of 2,500 atoms x 1,000 dense frames through the
# front door (median of 3 writes), with the output's size and hash.
# Run by hand from the repository root or from bench/:
#   bash bench/run_bcif_write_frames_bench.sh [ATOMS [FRAMES [REPEATS]]]
# Needs the C++ build (make build).
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(dirname "$HERE")"
BUILD="$ROOT/build/cpp"
DATA="$HERE/.data"
mkdir -p "$DATA"

cmake --build "$BUILD" --target trevanix >/dev/null
LIBS=""
for lib in trevanix trevanix-pdb trevanix-bcif trevanix-cif trevanix-spatial trevanix-query \
  trevanix-chem trevanix-core; do
  LIBS="$LIBS $BUILD/$lib/lib$lib.a"
done
INCLUDES=""
for dir in "$ROOT"/trevanix*/include; do INCLUDES="$INCLUDES -I$dir"; done
g++ -std=c++20 -O2 -DNDEBUG -o "$DATA/bcif_write_frames_bench" "$HERE/bcif_write_frames_bench.cpp" \
  $INCLUDES $LIBS -lxml2 -ltbb -lpthread

"$DATA/bcif_write_frames_bench" "$@"
