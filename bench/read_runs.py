"""What the Python read benches share: where things are, running one reader in
a process of its own (read_worker.py), and printing a table with ratios."""
import json
import os
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
WORKER = os.path.join(HERE, "read_worker.py")


def shared_dir():
    candidate = os.path.join(ROOT, "..", "shared")
    if os.path.isdir(candidate):
        return os.path.abspath(candidate)
    raise SystemExit("no shared folder beside the checkout")


def big_file(suffix, atoms):
    """bench/big.cif or bench/big.pdb, made on first use."""
    path = os.path.join(HERE, "big." + suffix)
    if not os.path.exists(path):
        command = [sys.executable, os.path.join(shared_dir(), "tools", "make-big-cif.py"),
                   "--atoms", str(atoms), "-o", path]
        if suffix == "pdb":
            command.insert(-2, "--pdb")
        subprocess.run(command, check=True)
    return path


def pythons(args):
    """(our interpreter, the peers' interpreter or None)."""
    ours = args.ours_python or os.path.join(ROOT, ".venv", "bin", "python")
    check = subprocess.run([ours, "-c", "import trevanix._native"], capture_output=True, text=True)
    if check.returncode != 0:
        raise SystemExit(f"{ours} cannot import trevanix._native (make install-py first):\n"
                         f"{check.stderr.strip()}")
    peers = os.path.join(HERE, ".peers", "bin", "python")
    if not os.path.exists(peers):
        print("bench/.peers is missing (python3 -m venv bench/.peers && "
              "bench/.peers/bin/pip install gemmi biotite): timing our reader alone")
        return ours, None
    return ours, peers


def add_arguments(ap):
    ap.add_argument("--runs", type=int, default=5, help="timed reads after the warm-up")
    ap.add_argument("--rounds", type=int, default=1,
                    help="fresh processes per reader, taken in turn with the other readers so that a "
                         "busy spell on a shared machine falls on all of them; the figures are over "
                         "the reads of every round")
    ap.add_argument("--ours-python", help="interpreter with trevanix installed (default .venv)")


def into_page_cache(path):
    """Reads the file once, untimed, so that every reader starts with it in
    the page cache: a machine that pages out what has lain idle for a while
    would otherwise make whichever reader comes first after a pause read
    part of it from disk."""
    with open(path, "rb", buffering=0) as f:
        while f.read(1 << 20):
            pass


def measure(python, reader, source, path, runs, name=None):
    """One fresh process: its JSON line with medians added, or {"error"} or
    {"unsupported"}."""
    command = [python, WORKER, reader, source, path, "--runs", str(runs)]
    if name:
        command += ["--name", name]
    run = subprocess.run(command, capture_output=True, text=True)
    if run.returncode != 0:
        lines = run.stderr.strip().splitlines()
        return {"error": lines[-1] if lines else f"exit status {run.returncode}"}
    line = json.loads(run.stdout.strip().splitlines()[-1])
    if "unsupported" in line:
        return line
    line["median"] = statistics.median(line["seconds"])
    line["median_cpu"] = statistics.median(line["cpu"])
    return line


def measure_all(readers, source, path, runs, rounds, name=None):
    """{reader: figures} for one file: `rounds` processes per reader, the
    readers taking turns; medians over the timed reads of all rounds, of the
    rounds' first reads (first_median), and peak RSS the median of the
    rounds'. A reader is (label, interpreter) for read_worker.py, or (label,
    function) where function(runs) measures one round itself and returns a
    line of the same keys."""
    jobs = [(label, python, path) for label, python in readers]
    return measure_rounds(jobs, source, runs, rounds, name=name)


def measure_rounds(jobs, source, runs, rounds, name=None):
    """measure_all over jobs (key, reader, path) that may read different
    files, all in every round: figures of files measured in the same rounds
    meet the same spells of a busy machine. Each row also keeps its rounds'
    own figures, in round order: "round_medians" (the median of the
    round's timed reads) and, when the reader gives first reads,
    "round_firsts" (None for a round whose line has none). A reader that
    fails in one round is not run again, and its row is that failure."""
    lines = {key: [] for key, _, _ in jobs}
    failed = {}
    for _ in range(rounds):
        # A file the job before read is in the page cache already.
        cached = None
        for key, python, path in jobs:
            if key in failed:
                continue
            if path != cached:
                into_page_cache(path)
                cached = path
            if callable(python):
                m = python(runs)
            else:
                label = key[-1] if isinstance(key, tuple) else key
                m = measure(python, label, source, path, runs, name=name)
            if "error" in m or "unsupported" in m:
                failed[key] = m
            else:
                lines[key].append(m)
    rows = {}
    for key, _, _ in jobs:
        if key in failed:
            rows[key] = failed[key]
            continue
        got = lines[key]
        first = dict(got[0])
        first["seconds"] = [t for m in got for t in m["seconds"]]
        first["cpu"] = [t for m in got for t in m["cpu"]]
        first["median"] = statistics.median(first["seconds"])
        first["median_cpu"] = statistics.median(first["cpu"])
        first["round_medians"] = [statistics.median(m["seconds"]) for m in got]
        firsts = [m["first"] for m in got if "first" in m]
        if firsts:
            first["first_median"] = statistics.median(firsts)
            first["round_firsts"] = [m.get("first") for m in got]
        first["rss_peak"] = statistics.median(m["rss_peak"] for m in got)
        first["rss_base"] = statistics.median(m["rss_base"] for m in got)
        rows[key] = first
    return rows


def round_ratios(peer_times, our_times):
    """The peer's time over ours, round by round, for the rounds that have
    both."""
    return [p / o for p, o in zip(peer_times, our_times) if p and o]


def paired_ratio(peer_times, our_times):
    """The median over rounds of the peer's time over ours in the same
    round; None without a round that has both."""
    pairs = round_ratios(peer_times, our_times)
    return statistics.median(pairs) if pairs else None


HEADER = (f"{'file':<14} {'reader':<8} {'median s':>9} {'cpu s':>8} {'MB/s':>8} {'Matoms/s':>9} "
          f"{'peak MB':>8} {'+read MB':>8} {'atoms':>9} {'models':>6}")


def print_row(file_label, label, m, atoms):
    if "error" in m:
        print(f"{file_label:<14} {label:<8} failed: {m['error'][:90]}")
        return
    if "unsupported" in m:
        print(f"{file_label:<14} {label:<8} {m['unsupported']}")
        return
    shown_atoms = m["atoms"] if m["atoms"] is not None else atoms
    rate = f"{shown_atoms / m['median'] / 1e6:9.2f}" if shown_atoms else f"{'?':>9}"
    print(f"{file_label:<14} {label:<8} {m['median']:9.4f} {m['median_cpu']:8.4f} "
          f"{m['bytes'] / 1e6 / m['median']:8.1f} {rate} {m['rss_peak'] / 1e6:8.1f} "
          f"{(m['rss_peak'] - m['rss_base']) / 1e6:8.1f} "
          f"{shown_atoms if shown_atoms is not None else '?':>9} {m['models']:>6}")


def compare(file_label, rows, want, bar_peers=None):
    """Prints ours against each peer; returns (peer, ratio, met) per peer
    that the bar names (every peer when bar_peers is None).
    ratio = peer median / our median (above 1: ours is faster)."""
    mine = rows.get("ours")
    verdicts = []
    if not mine or "median" not in mine:
        return verdicts
    for label, m in rows.items():
        if label == "ours" or "median" not in m:
            continue
        ratio = m["median"] / mine["median"]
        counted = bar_peers is None or label in bar_peers
        met = ratio > want if want == 1 else ratio >= want
        if counted:
            verdicts.append((label, ratio, met))
        bar = f"bar ({want:g}x): {'met' if met else 'MISSED'}" if counted else ""
        print(f"{'':<14} {label} time / ours {ratio:6.2f}x   our peak RSS "
              f"{mine['rss_peak'] / m['rss_peak']:5.2f}x of the peer's  {bar}")
    return verdicts
