"""The same three searches with gemmi and scipy, one thread, builds timed.

    python peers_bench.py big.cif [runs]

Prints one line per library and case: library, case, median seconds, count.
"""
import statistics
import sys
import time

import gemmi
import numpy as np
from scipy.spatial import cKDTree


def median(runs, fn):
    times, count = [], 0
    for _ in range(runs):
        start = time.perf_counter()
        count = fn()
        times.append(time.perf_counter() - start)
    return statistics.median(times), count


def main():
    path = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    st = gemmi.read_structure(path)
    st.setup_entities()
    model = st[0]
    xyz, water = [], []
    for chain in model:
        for res in chain:
            w = res.name == "HOH"
            for atom in res:
                xyz.append((atom.pos.x, atom.pos.y, atom.pos.z))
                water.append(w)
    xyz = np.array(xyz, dtype=np.float64)
    water = np.array(water)
    wat_xyz, rest_xyz = xyz[water], xyz[~water]

    # gemmi: (a) and (b) by find_atoms per target atom, (c) by ContactSearch.
    def g_a():
        ns = gemmi.NeighborSearch(model, st.cell, 5).populate()
        hit = set()
        for p in wat_xyz:
            for m in ns.find_atoms(gemmi.Position(*p), "\0", radius=5):
                hit.add((m.chain_idx, m.residue_idx, m.atom_idx))
        return len(hit)

    def g_b():
        ns = gemmi.NeighborSearch(model, st.cell, 5).populate()
        hit = set()
        for p in rest_xyz:
            for m in ns.find_atoms(gemmi.Position(*p), "\0", radius=5):
                cra = m.to_cra(model)
                if cra.residue.name == "HOH":
                    hit.add((m.chain_idx, m.residue_idx, m.atom_idx))
        return len(hit) + 0

    def g_c():
        ns = gemmi.NeighborSearch(model, st.cell, 5).populate()
        cs = gemmi.ContactSearch(5)
        cs.ignore = gemmi.ContactSearch.Ignore.Nothing
        return len(cs.find_contacts(ns))

    # scipy: query_ball_point with return_length for (a), (b); query_pairs for (c).
    def s_a():
        tree = cKDTree(wat_xyz)
        n = tree.query_ball_point(xyz, 5.0, return_length=True)
        return int(np.count_nonzero(n))

    def s_b():
        tree = cKDTree(rest_xyz)
        n = tree.query_ball_point(wat_xyz, 5.0, return_length=True)
        return int(np.count_nonzero(n))

    def s_c():
        tree = cKDTree(xyz)
        return len(tree.query_pairs(5.0, output_type="ndarray"))

    for lib, case, fn in (("gemmi", "a", g_a), ("gemmi", "b", g_b), ("gemmi", "c", g_c),
                          ("scipy", "a", s_a), ("scipy", "b", s_b), ("scipy", "c", s_c)):
        t, count = median(runs, fn)
        print(f"{lib} {case} {t:.6f} {count}", flush=True)


if __name__ == "__main__":
    main()
