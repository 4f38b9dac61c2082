"""One library's selections on one file, in a process of its own: the file is
read (untimed), then for each query a warm-up call and N timed calls, made
as a user makes them. Prints one JSON line per query:
{"lib", "query", "atoms", "seconds": [...], "cpu": [...]}

    python select_worker.py LIB FILE --runs 20 QUERY...

LIB: ours (`Structure.select(query)` of trevanix._native: the query compiled,
evaluated and the Selection built on each call), ours1 (the same with the
process held to one processor, so the worker pool has one thread) or
mdanalysis (`Universe.select_atoms(query)`, the AtomGroup built on each
call). Nothing the user did not ask for is read from the result inside the
timing; its size is read afterwards. The result of the call before is
released inside the timing, as in a user's loop.

Only the library asked for is imported, so this runs under our environment
(ours) and under bench/.peers (the peer) alike.
"""
import argparse
import json
import os
import time
import warnings


def ours(path):
    import trevanix._native as native

    structure = native.read(path)
    return structure.select, len


def mdanalysis(path):
    warnings.filterwarnings("ignore")
    import MDAnalysis as mda

    universe = mda.Universe(path)
    return universe.select_atoms, len


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("lib", choices=["ours", "ours1", "mdanalysis"])
    ap.add_argument("path")
    ap.add_argument("queries", nargs="+")
    ap.add_argument("--runs", type=int, default=20)
    args = ap.parse_args()
    if args.lib == "ours1":
        # Before the module starts its pool, which sizes itself from the
        # processors this process may run on.
        os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
    select, size = (mdanalysis if args.lib == "mdanalysis" else ours)(args.path)
    for query in args.queries:
        size(select(query))  # warm-up: first-use costs are not what is measured
        seconds, cpu = [], []
        result = None
        for _ in range(args.runs):
            # The previous result dies in the assignment, inside the timing,
            # as it does in a user's loop.
            c0 = time.process_time()
            t0 = time.perf_counter()
            result = select(query)
            seconds.append(time.perf_counter() - t0)
            cpu.append(time.process_time() - c0)
        print(json.dumps({"lib": args.lib, "query": query, "atoms": size(result),
                          "seconds": seconds, "cpu": cpu}), flush=True)


if __name__ == "__main__":
    main()
