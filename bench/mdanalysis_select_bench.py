"""Times MDAnalysis select_atoms on one Universe read beforehand: best and
median of N runs per selection. Prints one JSON line per selection."""
import json
import statistics
import sys
import time
import warnings

warnings.filterwarnings("ignore")
import MDAnalysis as mda  # noqa: E402

path, runs, selections = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
universe = mda.Universe(path)
for text in selections:
    times, atoms = [], 0
    for _ in range(runs):
        start = time.perf_counter()
        group = universe.select_atoms(text)
        times.append(time.perf_counter() - start)
        atoms = len(group)
    print(json.dumps({"query": text, "seconds": min(times), "median": statistics.median(times),
                      "atoms": atoms}))
