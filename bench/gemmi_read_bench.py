"""Times gemmi.read_structure on a file: best of N runs, one line of JSON.

The file is read from disk by gemmi itself; it is in the page cache after
the first run, so the best run measures parsing.
"""
import json
import os
import sys
import time

import gemmi

path = sys.argv[1]
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
best = float("inf")
atoms = 0
for _ in range(runs):
    start = time.perf_counter()
    st = gemmi.read_structure(path)
    best = min(best, time.perf_counter() - start)
    atoms = sum(1 for _ in st[0].all()) if len(st) else 0
print(json.dumps({"reader": "gemmi", "seconds": round(best, 4), "atoms": atoms,
                  "bytes": os.path.getsize(path)}))
