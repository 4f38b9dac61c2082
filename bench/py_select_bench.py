#!/usr/bin/env python3
"""Selections from Python, as a user makes them, on the one-million-atom PDB
file: ours (`Structure.select(text)` of trevanix._native) against MDAnalysis
(`Universe.select_atoms(text)`), the same file and the same texts ("name CA",
"resname HOH"), in one run.

Each library runs in fresh processes (select_worker.py): the file is read
untimed, then per query a warm-up call and --runs timed calls, each making
the library's result object (our Selection, MDAnalysis's AtomGroup) and
nothing more. The libraries take turns, --rounds processes each, so that a
busy spell of a shared machine falls on both. "ours1" is ours with the
process held to one processor. Figures: median wall and CPU milliseconds
over the calls of every round, the peer's median over ours (wall and CPU),
and the spread over rounds of the ratio of each round's two medians. The
atom counts of every library must agree. Bar: MDAnalysis's time at least
5x ours on both texts.

    python3 bench/py_select_bench.py [--runs 30] [--rounds 3] [--atoms 1000000]

Ours: make install-py (into the checkout's .venv), or --ours-python.
Peer: MDAnalysis, installed into bench/.peers on first use. Run by hand;
never in CI.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys

import read_runs

QUERIES = ["name CA", "resname HOH"]
WORKER = os.path.join(read_runs.HERE, "select_worker.py")
PEERS = os.path.join(read_runs.HERE, ".peers")
BAR = 5.0


def peer_python():
    """bench/.peers' interpreter with MDAnalysis, installed there on first
    use; None when it cannot be had."""
    python = os.path.join(PEERS, "bin", "python")
    has = lambda: os.path.exists(python) and subprocess.run(  # noqa: E731
        [python, "-c", "import MDAnalysis"], capture_output=True).returncode == 0
    if not has():
        print("installing MDAnalysis into bench/.peers", flush=True)
        if not os.path.exists(python):
            subprocess.run([sys.executable, "-m", "venv", PEERS], check=True)
        subprocess.run([python, "-m", "pip", "install", "-q", "MDAnalysis"])
    return python if has() else None


def run_worker(python, lib, path, runs, queries):
    """{query: line} of one process, or {"error": text}."""
    run = subprocess.run([python, WORKER, lib, path, "--runs", str(runs), *queries],
                         capture_output=True, text=True)
    if run.returncode != 0:
        lines = run.stderr.strip().splitlines()
        return {"error": lines[-1] if lines else f"exit status {run.returncode}"}
    lines = [json.loads(line) for line in run.stdout.splitlines() if line.strip()]
    return {line["query"]: line for line in lines}


def uptime():
    try:
        with open("/proc/loadavg") as f:
            return " ".join(f.read().split()[:3])
    except OSError:
        return "?"


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--runs", type=int, default=30, help="timed calls per query and process")
    ap.add_argument("--rounds", type=int, default=3, help="processes per library, taken in turn")
    ap.add_argument("--atoms", type=int, default=1_000_000)
    ap.add_argument("--ours-python", help="interpreter with trevanix installed (default .venv)")
    ap.add_argument("queries", nargs="*", default=QUERIES)
    args = ap.parse_args()
    ours = args.ours_python or os.path.join(read_runs.ROOT, ".venv", "bin", "python")
    if subprocess.run([ours, "-c", "import trevanix._native"], capture_output=True).returncode != 0:
        raise SystemExit(f"{ours} cannot import trevanix._native (make install-py first)")
    peer = peer_python()
    path = read_runs.big_file("pdb", args.atoms)

    libs = [("ours", ours), ("ours1", ours)]
    if peer:
        libs.append(("mdanalysis", peer))
    else:
        print("MDAnalysis could not be installed into bench/.peers: timing ours alone")

    print(f"file {path}; load average before: {uptime()}")
    rounds = {lib: [] for lib, _ in libs}
    failed = {}
    read_runs.into_page_cache(path)
    for r in range(args.rounds):
        # Turns alternate, so that neither library always follows the other.
        order = libs if r % 2 == 0 else libs[::-1]
        for lib, python in order:
            if lib in failed:
                continue
            got = run_worker(python, lib, path, args.runs, args.queries)
            if "error" in got:
                failed[lib] = got["error"]
            else:
                rounds[lib].append(got)
    print(f"load average after: {uptime()}")

    def figures(lib, query):
        got = rounds[lib]
        if not got:
            return None
        seconds = [t for g in got for t in g[query]["seconds"]]
        cpu = [t for g in got for t in g[query]["cpu"]]
        return {"median": statistics.median(seconds), "cpu": statistics.median(cpu),
                "rounds": [statistics.median(g[query]["seconds"]) for g in got],
                "atoms": {g[query]["atoms"] for g in got}}

    for lib, error in failed.items():
        print(f"{lib} failed: {error}")
    print(f"{'query':<14} {'library':<11} {'median ms':>10} {'cpu ms':>8} {'atoms':>8}"
          f" {'peer/ours':>10} {'cpu ratio':>10} {'round ratios':>14}")
    verdicts = []
    for query in args.queries:
        peer_figures = figures("mdanalysis", query) if "mdanalysis" in rounds else None
        for lib, _ in libs:
            m = figures(lib, query)
            if m is None:
                continue
            atoms = ",".join(str(a) for a in sorted(m["atoms"]))
            line = f"{query:<14} {lib:<11} {m['median'] * 1e3:10.3f} {m['cpu'] * 1e3:8.3f} {atoms:>8}"
            if peer_figures and lib != "mdanalysis":
                ratio = peer_figures["median"] / m["median"]
                cpu_ratio = peer_figures["cpu"] / m["cpu"]
                per_round = read_runs.round_ratios(peer_figures["rounds"], m["rounds"])
                spread = f"{min(per_round):.1f}-{max(per_round):.1f}" if per_round else "-"
                line += f" {ratio:9.1f}x {cpu_ratio:9.1f}x {spread:>14}"
                if m["atoms"] != peer_figures["atoms"]:
                    line += "  ATOM COUNTS DIFFER"
                if lib == "ours":
                    verdicts.append((query, ratio, ratio >= BAR and m["atoms"] == peer_figures["atoms"]))
            print(line)
    for query, ratio, met in verdicts:
        print(f"bar ({BAR:g}x) on {query!r}: {'met' if met else 'MISSED'} ({ratio:.1f}x)")


if __name__ == "__main__":
    main()
