#!/usr/bin/env python3
"""BinaryCIF write and module import: ours against the peers, in one run.

    python3 bench/write_import_bench.py [--runs 7] [--writes 5] [--atoms 1000000] [--json FILE]

BinaryCIF write: one structure of --atoms atoms (1aki tiled by
../shared/tools/make-big-cif.py, made on first use into bench/.data/), read
once and then written --writes times in one process, by our front door and
by Biotite's default writer (set_structure, then write to memory); the
figure is the median write. Import: `import trevanix._native` against
`import gemmi`, each in --runs fresh processes; the figures are the medians
of the wall and CPU seconds of the import alone. Ratios are peer / ours, so
above 1 means we are faster.

The peers live in bench/.peers (a virtual environment, git-ignored):
    python3 -m venv bench/.peers && bench/.peers/bin/pip install gemmi biotite
Ours is the package installed in .venv (make install-py). Run by hand;
never part of CI. Prints the machine load first: other work on the machine
moves every figure. With --json, each row is also appended to FILE as one
JSON line ({"case", "ours", "peer", "peer_name"}), for a table of several
benches (bench/run_speed_bench.sh).
"""
import argparse
import json
import os
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SHARED = os.path.abspath(os.path.join(ROOT, "..", "shared"))


def run_json(command, env=None):
    proc = subprocess.run(command, capture_output=True, text=True, env=env)
    if proc.returncode != 0:
        return {"error": proc.stderr.strip() or f"exit status {proc.returncode}"}
    return json.loads(proc.stdout.strip().splitlines()[-1])


def big_file(atoms):
    path = os.path.join(HERE, ".data", f"big-{atoms}.cif")
    if not os.path.exists(path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        subprocess.run([sys.executable, os.path.join(SHARED, "tools", "make-big-cif.py"),
                        "--atoms", str(atoms), "-o", path], check=True)
    return path


JSON_ROWS = None


def row(label, ours, peer, unit="s", peer_name=None, case=None):
    if JSON_ROWS is not None and case is not None:
        with open(JSON_ROWS, "a") as f:
            f.write(json.dumps({"case": case, "ours": ours, "peer": peer, "peer_name": peer_name}) + "\n")
    ratio = f"{peer / ours:6.2f}x" if ours and peer else "     -"
    peer_text = f"{peer:9.4f} {unit}" if peer else "        -  "
    print(f"{label:<34} {ours:9.4f} {unit} {peer_text} {ratio}")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--writes", type=int, default=5)
    ap.add_argument("--atoms", type=int, default=1_000_000)
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "cpp"))
    ap.add_argument("--json", help="append each row to this file as a JSON line")
    args = ap.parse_args()
    global JSON_ROWS
    JSON_ROWS = args.json

    with open("/proc/loadavg") as f:
        print(f"load average: {' '.join(f.read().split()[:3])} on {os.cpu_count()} CPUs")
    peer_python = os.path.join(HERE, ".peers", "bin", "python")
    have_peers = os.path.exists(peer_python)
    if not have_peers:
        print("peers not installed in bench/.peers: timing ours alone")

    subprocess.run(["cmake", "--build", args.build, "--target", "bcif-write-once"], check=True,
                   stdout=subprocess.DEVNULL)
    path = big_file(args.atoms)
    ours = run_json([os.path.join(args.build, "examples", "bcif-write-once"), path, str(args.writes)])
    peer = {}
    if have_peers:
        peer = run_json([peer_python, os.path.join(HERE, "biotite_write.py"), path, str(args.writes)])

    print(f"{'':<34} {'ours':>11} {'peer':>11} {'peer/ours':>7}")
    if "error" in ours:
        print(f"our write failed: {ours['error'][:200]}")
    else:
        mine = statistics.median(ours["seconds"])
        theirs = statistics.median(peer["seconds"]) if "seconds" in peer else None
        if "error" in peer:
            print(f"Biotite write failed: {peer['error'][:200]}")
        row(f"BinaryCIF write, {ours['atoms']} atoms", mine, theirs, peer_name="Biotite",
            case=f"BinaryCIF write, {ours['atoms']} atoms")
        print(f"{'':<34} our file {ours['bytes']} bytes (fnv1a {ours['fnv1a']})"
              + (f", Biotite's {peer['bytes']} bytes" if "bytes" in peer else ""))

    our_python = os.path.join(ROOT, ".venv", "bin", "python")
    script = os.path.join(HERE, "import_time.py")
    env = dict(os.environ)
    mine = [run_json([our_python, script, "trevanix._native"], env) for _ in range(args.runs)]
    theirs = [run_json([peer_python, script, "gemmi"], env) for _ in range(args.runs)] if have_peers else []
    failed = [m for m in mine + theirs if "error" in m]
    if failed:
        print(f"an import failed: {failed[0]['error'][:200]}")
        return
    for key, label in (("seconds", "import, wall"), ("cpu_seconds", "import, CPU")):
        ours_median = statistics.median(m[key] for m in mine)
        peer_median = statistics.median(m[key] for m in theirs) if theirs else None
        row(f"{label} (trevanix._native / gemmi)", ours_median, peer_median, peer_name="gemmi",
            case=label)
    print(f"{'':<34} numpy imported by ours: {any(m['numpy_imported'] for m in mine)}")


if __name__ == "__main__":
    main()
