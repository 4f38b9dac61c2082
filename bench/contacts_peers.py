"""All pairs within a cutoff with scipy's cKDTree.query_pairs over the
coordinates of one mmCIF file read beforehand (tree build timed): median of
N runs. Prints one JSON line.

    python contacts_peers.py big.cif RUNS CUTOFF
"""
import json
import statistics
import sys
import time

import numpy as np
from scipy.spatial import cKDTree


def atom_site_coordinates(path):
    """The Cartn_x/y/z columns of the atom_site loop of a plain mmCIF file
    whose rows hold no quoted values with spaces (as the tiled files do)."""
    names, rows, in_loop = [], [], False
    with open(path) as f:
        for line in f:
            if line.startswith("_atom_site."):
                names.append(line.split()[0][len("_atom_site."):])
                in_loop = True
                continue
            if in_loop and names:
                if line.startswith(("#", "loop_", "_")) or not line.strip():
                    if rows:
                        break
                    continue
                rows.append(line)
    ix, iy, iz = (names.index(c) for c in ("Cartn_x", "Cartn_y", "Cartn_z"))
    xyz = np.empty((len(rows), 3), dtype=np.float64)
    for i, row in enumerate(rows):
        t = row.split()
        xyz[i] = (float(t[ix]), float(t[iy]), float(t[iz]))
    return xyz


def main():
    path, runs, cutoff = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
    xyz = atom_site_coordinates(path)
    times, count = [], 0
    for _ in range(runs):
        start = time.perf_counter()
        pairs = cKDTree(xyz).query_pairs(cutoff, output_type="ndarray")
        times.append(time.perf_counter() - start)
        count = len(pairs)
    print(json.dumps({"atoms": len(xyz), "seconds": statistics.median(times), "pairs": count}))


if __name__ == "__main__":
    main()
