#!/usr/bin/env python3
"""mmCIF read benchmark: ours against the peer, from path to structure.

Every read runs in a fresh process; each figure is the median of five runs.
Reported per file and reader: MB/s, atoms/s and peak RSS, then the ratios of
ours to each peer path. The bar on the one-million-atom file: our throughput
at least that of the peer's faster path, our peak RSS not above that path's.

    python3 bench/read_bench.py [--runs 5] [--build build/cpp] [files...]

The peer lives in bench/.peers (a virtual environment, git-ignored):
    python3 -m venv bench/.peers && bench/.peers/bin/pip install gemmi
Without it only our reader is timed. big.cif is made on first use with
../shared/tools/make-big-cif.py. Run by hand; never part of CI.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def shared_dir():
    candidate = os.path.join(ROOT, "..", "shared")
    if os.path.isdir(candidate):
        return os.path.abspath(candidate)
    raise SystemExit("no shared folder beside the checkout")


def run_once(command):
    """Runs one read; returns (its JSON line, peak RSS in bytes)."""
    proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    out = proc.stdout.read().decode()
    err = proc.stderr.read().decode()
    proc.stdout.close()
    proc.stderr.close()
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        return None, err.strip() or f"exit status {proc.returncode}"
    return json.loads(out.strip().splitlines()[-1]), usage.ru_maxrss * 1024


def measure(command, runs):
    results = []
    for _ in range(runs):
        line, rss = run_once(command)
        if line is None:
            return {"error": rss}
        results.append((line, rss))
    seconds = statistics.median(r[0]["seconds"] for r in results)
    rss = statistics.median(r[1] for r in results)
    size = results[0][0]["bytes"]
    atoms = results[0][0]["atoms"]
    return {
        "seconds": seconds,
        "mb_s": size / 1e6 / seconds,
        "atoms_s": atoms / seconds,
        "rss_mb": rss / 1e6,
        "atoms": atoms,
    }


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "cpp"))
    ap.add_argument("--big-atoms", type=int, default=1_000_000)
    ap.add_argument("files", nargs="*")
    args = ap.parse_args()

    subprocess.run(["cmake", "--build", args.build, "--target", "cif-read-once"], check=True,
                   stdout=subprocess.DEVNULL)
    ours = os.path.join(args.build, "examples", "cif-read-once")

    files = args.files
    if not files:
        shared = shared_dir()
        testdata = os.path.join(shared, "testdata")
        files = sorted(os.path.join(testdata, f) for f in os.listdir(testdata) if f.endswith(".cif"))
        big = os.path.join(HERE, "big.cif")
        if not os.path.exists(big):
            subprocess.run([sys.executable, os.path.join(shared, "tools", "make-big-cif.py"),
                            "--atoms", str(args.big_atoms), "-o", big], check=True)
        files.append(big)

    peer_python = os.path.join(HERE, ".peers", "bin", "python")
    have_peer = os.path.exists(peer_python)
    if not have_peer:
        print("peer not installed in bench/.peers: timing our reader alone")
    readers = [("ours", lambda f: [ours, f])]
    if have_peer:
        script = os.path.join(HERE, "gemmi_read.py")
        readers.append(("gemmi.read_structure", lambda f: [peer_python, script, "structure", f]))
        readers.append(("gemmi.cif.read+make_structure", lambda f: [peer_python, script, "document", f]))

    header = f"{'file':<16} {'reader':<31} {'MB/s':>8} {'Matoms/s':>9} {'peak MB':>8} {'atoms':>9}"
    print(header)
    print("-" * len(header))
    verdicts = []
    for path in files:
        name = os.path.basename(path)
        rows = {}
        for label, command in readers:
            m = measure(command(path), args.runs)
            rows[label] = m
            if "error" in m:
                print(f"{name:<16} {label:<31} failed: {m['error'][:60]}")
                continue
            print(f"{name:<16} {label:<31} {m['mb_s']:8.1f} {m['atoms_s'] / 1e6:9.2f} {m['rss_mb']:8.1f} "
                  f"{m['atoms']:9d}")
        mine = rows["ours"]
        if "error" in mine:
            continue
        peers = [(label, m) for label, m in rows.items() if label != "ours" and "error" not in m]
        for label, m in peers:
            print(f"{'':<16} ours / {label:<24} {mine['mb_s'] / m['mb_s']:8.2f}x {'':>9} "
                  f"{mine['rss_mb'] / m['rss_mb']:7.2f}x")
        if name == "big.cif" and peers:
            faster_label, faster = max(peers, key=lambda p: p[1]["mb_s"])
            ok_speed = mine["mb_s"] >= faster["mb_s"]
            ok_rss = mine["rss_mb"] <= faster["rss_mb"]
            verdicts.append(
                f"bar on big.cif against {faster_label}: throughput {'met' if ok_speed else 'MISSED'} "
                f"({mine['mb_s']:.1f} vs {faster['mb_s']:.1f} MB/s), peak RSS {'met' if ok_rss else 'MISSED'} "
                f"({mine['rss_mb']:.1f} vs {faster['rss_mb']:.1f} MB)")
    for v in verdicts:
        print(v)


if __name__ == "__main__":
    main()
