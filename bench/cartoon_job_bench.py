#!/usr/bin/env python3
"""The whole cartoon job in a fresh process, ours against the peer's.

Ours: import, read 1aki.cif, Scene, add a cartoon, Renderer(profile=
publication()), one 1024 x 768 image, save the PNG. The peer: `pymol -cq`
loading the same file, showing only the cartoon, orienting and writing
png(width=1024, height=768, ray=1). Rounds interleave the two jobs; each
round also runs a second process of each side that times the stages:
ours Renderer() (wall and CPU), the first and a steady image; the peer's
first and a steady png call (bench/cartoon_job_peer.py). Peak resident
memory is the job process's own (wait4). Prints medians and the ratios
peer / ours (above 1: ours is faster or smaller). Figures only, no bar.

    python3 bench/cartoon_job_bench.py [--rounds 5] [--pymol bench/.peers/bin/pymol]

Ours: make install-py. The peer: installed into bench/.peers as
bench/run_render_bench.sh does. Run by hand; never in CI.
"""
import argparse
import json
import os
import pathlib
import statistics
import subprocess
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
TESTDATA = pathlib.Path(os.environ.get("TESTDATA", ROOT.parent / "shared/testdata"))
AKI = TESTDATA / "1aki.cif"

JOB = """
import sys
from trevanix import _native as trevanix
from vexora import _engine as vx
scene = vx.Scene(trevanix.read(sys.argv[1]))
scene.add(vx.rep.cartoon(target="protein"))
image = vx.Renderer(profile=vx.profile.publication()).render_image(scene, size=(1024, 768))
image.save(sys.argv[2])
"""

STAGES = """
import json, sys, time
from trevanix import _native as trevanix
from vexora import _engine as vx
scene = vx.Scene(trevanix.read(sys.argv[1]))
scene.add(vx.rep.cartoon(target="protein"))
wall, cpu = time.perf_counter(), time.process_time()
renderer = vx.Renderer(profile=vx.profile.publication())
opened_wall, opened_cpu = time.perf_counter() - wall, time.process_time() - cpu
times = []
for _ in range(2):
    start = time.perf_counter()
    renderer.render_image(scene, size=(1024, 768))
    times.append(time.perf_counter() - start)
print(json.dumps({"renderer_s": opened_wall, "renderer_cpu_s": opened_cpu,
                  "first_s": times[0], "steady_s": times[1]}), flush=True)
"""


def run(command):
    """Wall seconds, peak resident MiB and standard output of one process."""
    start = time.perf_counter()
    child = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    out = child.stdout.read()
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        raise SystemExit(f"{command[0]} failed with {child.returncode}")
    return wall, usage.ru_maxrss / 1024.0, out.decode()


def last_json(text):
    return json.loads([line for line in text.splitlines() if line.startswith("{")][-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--pymol", default=str(HERE / ".peers/bin/pymol"))
    args = parser.parse_args()
    python = str(ROOT / ".venv/bin/python")
    ours = {"process_s": [], "rss_mib": [], "renderer_s": [], "renderer_cpu_s": [],
            "first_s": [], "steady_s": []}
    peer = {"process_s": [], "rss_mib": [], "first_s": [], "steady_s": []}
    with tempfile.TemporaryDirectory() as folder:
        for _ in range(args.rounds):
            wall, rss, _ = run([python, "-c", JOB, str(AKI), f"{folder}/ours.png"])
            ours["process_s"].append(wall)
            ours["rss_mib"].append(rss)
            wall, rss, _ = run([args.pymol, "-cq", str(HERE / "render_peer.py"), "--", str(AKI),
                                "cartoon", f"{folder}/peer.png"])
            peer["process_s"].append(wall)
            peer["rss_mib"].append(rss)
            _, _, out = run([python, "-c", STAGES, str(AKI)])
            for key, value in last_json(out).items():
                ours[key].append(value)
            _, _, out = run([args.pymol, "-cq", str(HERE / "cartoon_job_peer.py"), "--", str(AKI),
                             f"{folder}/peer2.png"])
            stages = last_json(out)
            peer["first_s"].append(stages["first_s"])
            peer["steady_s"].append(stages["steady_s"])
    print(f"load average after: {open('/proc/loadavg').read().split()[:3]}, {os.cpu_count()} CPUs")
    heading = f"median of {args.rounds} rounds"
    print(f"{heading:<28} {'ours':>10} {'peer':>10} {'peer/ours':>10}")
    rows = [("process (wall s)", "process_s"), ("Renderer() (wall s)", "renderer_s"),
            ("Renderer() (CPU s)", "renderer_cpu_s"), ("first image (s)", "first_s"),
            ("steady image (s)", "steady_s"), ("peak RSS (MiB)", "rss_mib")]
    for label, key in rows:
        ours_value = statistics.median(ours[key])
        if key in peer:
            peer_value = statistics.median(peer[key])
            ratio = peer_value / ours_value
            print(f"{label:<28} {ours_value:10.3f} {peer_value:10.3f} {ratio:10.2f}")
        else:
            print(f"{label:<28} {ours_value:10.3f} {'-':>10} {'-':>10}")
    first, steady = statistics.median(ours["first_s"]), statistics.median(ours["steady_s"])
    print(f"ours first / steady image: {first / steady:.2f}")


if __name__ == "__main__":
    main()
