"""The default image against the peer's ray-traced PNG, one table.

Runs vexora-render-bench over the scenes (ours: engine construction, first
and steady image at 1024 x 768, tier Standard, 32 samples, and a diagnostic
image timed per pass), then the peer once per scene (`pymol -cq` writing
`png(width=1024, height=768, ray=1)` of the same file and representation),
timing its png call and its whole process. Called by run_render_bench.sh.
"""

import argparse
import json
import os
import subprocess
import sys
import time


def run_ours(binary, out_dir, steady, scenes, log):
    specs = [f"{rep}:{path}" for rep, path in scenes]
    done = subprocess.run([binary, out_dir, str(steady), *specs], check=True,
                          stdout=subprocess.PIPE, stderr=log, text=True)
    return [json.loads(line) for line in done.stdout.splitlines() if line.startswith("{")]


def run_peer(pymol, script, path, rep, out, timeout, log):
    env = dict(os.environ)
    # The Debian wrapper looks for its interpreter on PATH.
    env["PATH"] = "/usr/bin:" + env.get("PATH", "")
    start = time.perf_counter()
    try:
        done = subprocess.run([pymol, "-cq", script, "--", path, rep, out], env=env,
                              stdout=subprocess.PIPE, stderr=log, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return {"error": f"timed out after {timeout} s"}
    process_s = time.perf_counter() - start
    rows = [json.loads(line) for line in done.stdout.splitlines() if line.startswith("{")]
    if done.returncode != 0 or not rows or not os.path.exists(out):
        return {"error": f"exit {done.returncode}"}
    return {"png_ms": rows[-1]["png_s"] * 1e3, "load_ms": rows[-1]["load_s"] * 1e3,
            "process_ms": process_s * 1e3}


def fmt(value, digits=1):
    return "-" if value is None else f"{value:,.{digits}f}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ours", required=True)
    parser.add_argument("--pymol", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--steady", type=int, default=3)
    parser.add_argument("--timeout", type=int, default=1800)
    parser.add_argument("--note", default="")
    parser.add_argument("scenes", nargs="+", help="REPRESENTATION:FILE")
    args = parser.parse_args()
    scenes = [tuple(s.split(":", 1)) for s in args.scenes]
    here = os.path.dirname(os.path.abspath(__file__))

    with open(os.path.join(args.out, "render_bench.log"), "w") as log:
        ours = run_ours(args.ours, args.out, args.steady, scenes, log)
        peers = []
        for rep, path in scenes:
            out = os.path.join(args.out, f"peer_{rep}_{os.path.basename(path)}.png")
            peers.append(run_peer(args.pymol, os.path.join(here, "render_peer.py"), path, rep,
                                  out, args.timeout, log))

    rows = [
        ("atoms", lambda o, p: f"{o['atoms']:,}"),
        ("realtime_passes (ms)", lambda o, p: fmt(o["realtime_passes_ms"], 2)),
        ("engine construction (ms)", lambda o, p: fmt(o["engine_ms"])),
        ("start-up: device + engine, wall (ms)", lambda o, p: fmt(o["startup_ms"])),
        ("start-up: device + engine, CPU (ms)", lambda o, p: fmt(o["startup_cpu_ms"])),
        ("first: sync (ms)", lambda o, p: fmt(o["first"]["sync_ms"])),
        ("first: per sample (ms)", lambda o, p: fmt(o["first"]["per_sample_ms"], 2)),
        ("first: image in host memory (ms)", lambda o, p: fmt(o["first"]["image_ms"])),
        ("first: PNG level 6 (ms)", lambda o, p: fmt(o["first"]["png_ms"])),
        ("first: image + PNG (ms)", lambda o, p: fmt(o["first"]["image_with_png_ms"])),
        ("steady: sync (ms)", lambda o, p: fmt(o["steady"]["sync_ms"], 2)),
        ("steady: per sample (ms)", lambda o, p: fmt(o["steady"]["per_sample_ms"], 2)),
        ("steady: readback wait (ms)", lambda o, p: fmt(o["steady"]["readback_wait_ms"])),
        ("steady: image in host memory (ms)", lambda o, p: fmt(o["steady"]["image_ms"])),
        ("steady: image, process CPU (ms)", lambda o, p: fmt(o["steady"].get("image_cpu_ms"))),
        ("steady: PNG level 6 (ms)", lambda o, p: fmt(o["steady"]["png_ms"])),
        ("steady: image + PNG (ms)", lambda o, p: fmt(o["steady"]["image_with_png_ms"])),
        ("peer: png(ray=1) call (ms)", lambda o, p: p.get("error") or fmt(p["png_ms"])),
        ("peer: whole process (ms)", lambda o, p: p.get("error") or fmt(p["process_ms"])),
        ("peer png call / our steady image + PNG",
         lambda o, p: "-" if "error" in p else
         f"{p['png_ms'] / o['steady']['image_with_png_ms']:.2f}x"),
    ]
    names = [o["scene"] for o in ours]
    width = max(len(r[0]) for r in rows)
    cols = [max(14, len(n)) for n in names]
    print(f"Default image 1024 x 768, tier Standard, 32 samples, full quality; "
          f"steady = median of {args.steady}")
    print(" | ".join([" " * width] + [n.rjust(c) for n, c in zip(names, cols)]))
    for label, cell in rows:
        print(" | ".join([label.ljust(width)] +
                         [cell(o, p).rjust(c) for o, p, c in zip(ours, peers, cols)]))

    # Where a sample's time goes: the diagnostic image, each pass node
    # submitted alone and waited for.
    print()
    print("Per pass, ms per sample, wall / process CPU (diagnostic image: each pass submitted "
          "and waited for; adapter timestamp queries: "
          f"{ours[0]['timestamp_queries'] if ours else '-'})")
    # Each entry is [name, wall ms] or [name, wall ms, process CPU ms].
    passes = [entry[0] for entry in ours[0]["per_sample_pass_ms"]] if ours else []
    pwidth = max([len(p) for p in passes] + [len("total of passes")])
    print(" | ".join([" " * pwidth] + [n.rjust(c) for n, c in zip(names, cols)]))

    def cell(entries):
        wall = sum(e[1] for e in entries)
        cpus = [e[2] for e in entries if len(e) > 2]
        return f"{wall:.3f} / {sum(cpus):.1f}" if len(cpus) == len(entries) else f"{wall:.3f}"

    for i, name in enumerate(passes):
        entries = [o["per_sample_pass_ms"][i] for o in ours]
        if max(e[1] for e in entries) < 0.005:
            continue
        print(" | ".join([name.ljust(pwidth)] + [cell([e]).rjust(c) for e, c in zip(entries, cols)]))
    print(" | ".join(["total of passes".ljust(pwidth)] +
                     [cell(o["per_sample_pass_ms"]).rjust(c) for o, c in zip(ours, cols)]))
    print(" | ".join(["diagnostic image (ms)".ljust(pwidth)] +
                     [fmt(o["diagnostic"]["image_ms"]).rjust(c) for o, c in zip(ours, cols)]))
    if args.note:
        print(args.note)
    print(f"PNGs and the log are in {args.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
