#!/usr/bin/env python3
"""Whole-process reads of every format at several sizes, in one run: ours on
all threads and on one thread beside each peer.

    python3 bench/formats_read_bench.py [--sizes 100000,1000000,5000000]
                                        [--runs 3] [--rounds 1] [--build build/cpp]

Inputs: 1aki tiled to each size by ../shared/tools/make-big-cif.py as mmCIF
and PDB, the mmCIF written as BinaryCIF by our writer (bcif_round_trip, built
with the C++ tests), and 1aki.mmtf tiled the same way by make_tiled_mmtf.py
(mmtf-python's encoder, so under the peers' interpreter); kept in bench/.data
(git-ignored) for later runs.
Every reader reads by path in a fresh process (read_worker.py). Readers:
ours (trevanix._native.read), ours1 (the same held to one processor, so the
pool has one thread), gemmi.read_structure (PDB, mmCIF), Biotite (BinaryCIF:
BinaryCIFFile.read + get_structure), mmtf-python (MMTF: mmtf.parse). Then
summary: the C++ summary program (examples/structure-summary) on the file,
timed as a whole process from start to exit, --runs times in each round, its
turn taken with the other readers; against the
peer's first read in its process (every page of either is fresh), without
the peer's interpreter start or import, and beside that against the peer's
later reads.
Every size of a format is measured in the same rounds. Columns as in
read_runs.py; then each peer's time over ours (all threads and one thread),
the median over rounds of the two times taken in the same round, and our
peak RSS over the peer's. Bars, from 1M atoms on and for
ours and the summary program: PDB 2x gemmi, mmCIF 3x gemmi, BinaryCIF 2x
Biotite; and none of those ratios may shrink as the files grow; and for every
format our peak RSS at most half the peer's.

Peers: python3 -m venv bench/.peers && bench/.peers/bin/pip install gemmi biotite mmtf-python
Ours: make install-py. Run by hand; never in CI.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time

import read_runs

DATA = os.path.join(read_runs.HERE, ".data")
BARS = {"pdb": ("gemmi", 2.0), "cif": ("gemmi", 3.0), "bcif": ("biotite", 2.0), "mmtf": ("mmtf", None)}
# Our peak RSS over the peer's, at most.
MEMORY_BAR = 0.5
PEERS = {"pdb": ["gemmi"], "cif": ["gemmi"], "bcif": ["biotite"], "mmtf": ["mmtf"]}


def tiled(suffix, atoms, build, peers=None):
    os.makedirs(DATA, exist_ok=True)
    path = os.path.join(DATA, f"tiled-{atoms}.{suffix}")
    if os.path.exists(path):
        return path
    if suffix == "mmtf":
        if peers is None:
            return None, "no bench/.peers to write it with (mmtf-python)"
        # Written next to its final name and moved there, so a stopped run
        # leaves no half-written file to be taken for a finished one.
        partial = path + ".partial"
        source = os.path.join(read_runs.shared_dir(), "testdata", "1aki.mmtf")
        made = subprocess.run([peers, os.path.join(read_runs.HERE, "make_tiled_mmtf.py"), "--atoms",
                               str(atoms), "--source", source, "-o", partial], capture_output=True, text=True)
        if made.returncode != 0:
            if os.path.exists(partial):
                os.remove(partial)
            lines = made.stderr.strip().splitlines()
            return None, lines[-1] if lines else f"exit status {made.returncode}"
        os.replace(partial, path)
        return path
    if suffix == "bcif":
        tool = os.path.join(build, "trevanix-bcif", "bcif_round_trip")
        source = tiled("cif", atoms, build)
        made = subprocess.run([tool, source, path], capture_output=True, text=True)
        if made.returncode != 0:
            # The writer bounds its atom-column workspace: past a few million
            # atoms it refuses, and that size goes unmeasured.
            if os.path.exists(path):
                os.remove(path)
            lines = (made.stderr or made.stdout).strip().splitlines()
            return None, lines[-1] if lines else f"exit status {made.returncode}"
        return path
    command = [sys.executable, os.path.join(read_runs.shared_dir(), "tools", "make-big-cif.py"),
               "--atoms", str(atoms), "-o", path]
    if suffix == "pdb":
        command.insert(-2, "--pdb")
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    return path


def measure_summary(build, path, runs):
    """The summary program's whole process, `runs` times: a line of wall and
    CPU seconds and the median peak RSS, as read_worker.py gives, or
    {"error"}."""
    program = os.path.join(build, "examples", "structure-summary")
    if not os.path.exists(program):
        return {"error": f"no {program} (make build)"}
    seconds, cpu, rss = [], [], []
    atoms = None
    for _ in range(runs):
        start = time.perf_counter()
        child = subprocess.Popen([program, path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        out = child.stdout.read()
        child.stdout.close()
        # Reaped here, for the child's own CPU time and peak RSS.
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - start
        child.returncode = os.waitstatus_to_exitcode(status)
        if child.returncode != 0:
            return {"error": f"exit status {child.returncode}"}
        line = json.loads(out.decode().strip().splitlines()[-1])
        if "atoms" not in line:
            return {"error": "; ".join(line.get("findings", []))[:90]}
        atoms = line["atoms"]
        seconds.append(wall)
        cpu.append(usage.ru_utime + usage.ru_stime)
        rss.append(usage.ru_maxrss * 1024)
    return {"seconds": seconds, "cpu": cpu, "rss_peak": statistics.median(rss), "rss_base": 0,
            "bytes": os.path.getsize(path), "atoms": atoms, "models": "-"}


def cpu_ticks():
    """The machine's processor time so far, from /proc/stat: (busy, stolen)
    ticks, or None where there is no such file."""
    try:
        with open("/proc/stat") as f:
            fields = [int(x) for x in f.readline().split()[1:]]
    except (OSError, ValueError):
        return None
    # user nice system idle iowait irq softirq steal ...
    busy = sum(fields[:3]) + sum(fields[5:7])
    return busy, fields[7] if len(fields) > 7 else 0


def stolen_share(before, after):
    """Of the busy time between two cpu_ticks(), the share the host gave to
    others (steal): on a shared virtual machine, what makes one minute's reads
    slower than the next."""
    if before is None or after is None:
        return None
    busy, stolen = after[0] - before[0], after[1] - before[1]
    return stolen / (busy + stolen) if busy + stolen > 0 else None


def report(kind, label, rows, ratios, missed):
    """Prints one file's rows and ratios; adds its ratios from 1M atoms on to
    `ratios` and each bar it misses to `missed`."""
    atoms = next((m["atoms"] for m in rows.values() if m.get("atoms")), None)
    for reader, m in rows.items():
        read_runs.print_row(label, reader, m, atoms)
    # Figures of different structures compare nothing: say so when the
    # readers disagree on what the file holds.
    counts = {reader: m["atoms"] for reader, m in rows.items() if m.get("atoms")}
    if len(set(counts.values())) > 1:
        print(f"{'':<14} ATOM COUNTS DIFFER: " + ", ".join(f"{r} {n}" for r, n in counts.items()))
    peer, want = BARS[kind]
    for mine in ("ours", "ours1", "summary"):
        m = rows.get(mine, {})
        p = rows.get(peer, {})
        if "median" not in m or "median" not in p:
            continue
        # Each ratio is the median over rounds of the two readers' times in
        # the same round, so that a busy spell between rounds shifts both.
        mine_times, peer_times = m["round_medians"], p["round_medians"]
        # The summary program's process is new every time, so its memory
        # is all fresh: its bar is against the peer's first read in a
        # process of its own, where the peer's memory is fresh too. The
        # ratio to the peer's later reads is printed beside it.
        warm = None
        if mine == "summary" and "first_median" in p:
            warm = read_runs.paired_ratio(peer_times, mine_times)
            peer_times = p["round_firsts"]
        ratio = read_runs.paired_ratio(peer_times, mine_times)
        rounds = read_runs.round_ratios(peer_times, mine_times)
        spread = f" (rounds {min(rounds):.2f}-{max(rounds):.2f})" if len(rounds) > 1 else ""
        if atoms and atoms >= 1_000_000:
            ratios.setdefault((kind, mine), []).append((atoms, ratio))
        memory = m["rss_peak"] / p["rss_peak"]
        verdict = ""
        # The bars hold from 1M atoms on; the memory bar for every format.
        if mine in ("ours", "summary") and (atoms or 0) >= 1_000_000:
            if want is not None:
                verdict = f"bar ({want:g}x): {'met' if ratio >= want else 'MISSED'}"
                if ratio < want:
                    missed.append(f"{label} {mine} {ratio:.2f}x")
            verdict += f"{', ' if verdict else ''}memory bar (0.5): " \
                       f"{'met' if memory <= MEMORY_BAR else 'MISSED'}"
            if memory > MEMORY_BAR:
                missed.append(f"{label} {mine} peak RSS {memory:.3f} of the peer's")
        against = ("" if warm is None else
                   f" (its first read, {p['first_median']:.4f} s; its later reads {warm:.2f}x)")
        print(f"{'':<14} {peer} time / {mine} {ratio:6.2f}x{spread}{against}   {mine} peak RSS "
              f"{memory:5.3f} of the peer's  {verdict}")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    read_runs.add_arguments(ap)
    ap.set_defaults(runs=3)
    ap.add_argument("--build", default=os.path.join(read_runs.ROOT, "build", "cpp"))
    ap.add_argument("--sizes", default="100000,1000000,5000000")
    ap.add_argument("--formats", default="pdb,cif,bcif,mmtf")
    args = ap.parse_args()
    ours, peers = read_runs.pythons(args)
    sizes = [int(s) for s in args.sizes.split(",")]
    formats = args.formats.split(",")

    inputs = []
    for kind in formats:
        for atoms in sizes:
            path = tiled(kind, atoms, args.build, peers)
            label = f"{atoms // 1000}k.{kind}"
            if isinstance(path, tuple):
                print(f"{label}: no input ({path[1]})")
                continue
            inputs.append((kind, label, path))

    print(read_runs.HEADER)
    print("-" * len(read_runs.HEADER))
    missed = []
    # (format, reader) -> [(atoms, ratio)], for the rule that a ratio must
    # not shrink as the files grow.
    ratios = {}
    for kind in formats:
        # Every size of a format is measured in the same rounds: the machine's
        # speed drifts over minutes, and a drift that fell on one size only
        # would tilt the comparison between sizes.
        files = [(label, path) for k, label, path in inputs if k == kind]
        jobs = []
        for label, path in files:
            jobs += [((label, "ours"), ours, path), ((label, "ours1"), ours, path)]
            if peers:
                jobs += [((label, p), peers, path) for p in PEERS[kind]]
            # The summary program takes its turn in every round too, so that a
            # busy spell falls on it as on the peer it is held against.
            jobs.append(((label, "summary"),
                         lambda runs, path=path: measure_summary(args.build, path, runs), path))
        before = cpu_ticks()
        measured = read_runs.measure_rounds(jobs, "path", args.runs, args.rounds)
        stolen = stolen_share(before, cpu_ticks())
        for label, path in files:
            rows = {key[1]: m for key, m in measured.items() if key[0] == label}
            report(kind, label, rows, ratios, missed)
        if stolen is not None:
            print(f"{'':<14} processor time the host took from this machine while {kind} was "
                  f"measured: {stolen:.1%} of its busy time")
    print()
    for (kind, mine), points in ratios.items():
        points.sort()
        shown = " -> ".join(f"{a // 1000}k {r:.2f}x" for a, r in points)
        shrinks = any(later < earlier for (_, earlier), (_, later) in zip(points, points[1:]))
        print(f"{kind} {mine}: {shown}  {'SHRINKS' if shrinks else 'holds'}")
        if shrinks and BARS[kind][1] is not None and mine in ("ours", "summary"):
            missed.append(f"{kind} {mine} ratio shrinks")
    print("bars: " + ("met" if not missed else "MISSED on " + ", ".join(missed)))
    print("load: " + open("/proc/loadavg").read().strip())


if __name__ == "__main__":
    sys.exit(main())
