#!/usr/bin/env python3
"""Renderer, PickResult and Image from Python: what each step costs.

Prints, for a tiled million-atom mmCIF (made on first use into bench/.data):
Scene(); the first and second add(rep.cartoon(target="protein")) (the second
reuses the structure's assets); Renderer(); render_image at 256 x 256 and
1024 x 1024, first and steady; png_bytes of a 1920 x 1080 image beside
zlib.compress(level=6) of the same filtered rows (inflated back out of
that PNG); pick of the centre pixel. Then the wall time of a fresh process doing
the main job (import, read 1aki.cif, Scene, cartoon, Renderer,
render_image(size=(1024, 768)), save), median of --runs, beside the peer
loading 1aki.cif, showing only the cartoon and writing png(width=1024,
height=768, ray=1) (bench/render_peer.py). Figures only, no bar.

With --forms, instead: each of cartoon, spacefill, ball-and-stick and the
protein's surface of 1aki (or --file) as a fresh process with the
publication renderer at 1024 x 768 (a first image, then a steady image of
the same scene, then the PNG), interleaved with the peer writing the same
representation; --runs rounds, medians, ratios peer / ours.

    python3 bench/py_render_bench.py [--runs 5] [--pymol bench/.peers/bin/pymol]
    python3 bench/py_render_bench.py --forms [--runs 3] [--file big.cif] [--only cartoon]

Ours: make install-py (the checkout's .venv runs this script's children).
The peer: installed into bench/.peers as bench/run_render_bench.sh does.
Run by hand; never in CI.
"""
import argparse
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time
import zlib
import json

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
TESTDATA = pathlib.Path(os.environ.get("TESTDATA", ROOT.parent / "shared/testdata"))
TOOLS = pathlib.Path(os.environ.get("SHARED_TOOLS", ROOT.parent / "shared/tools"))
AKI = TESTDATA / "1aki.cif"

MAIN_JOB = """
import sys
from trevanix import _native as trevanix
from vexora import _engine as vx
scene = vx.Scene(trevanix.read(sys.argv[1]))
scene.add(vx.rep.cartoon(target="protein"))
image = vx.Renderer().render_image(scene, size=(1024, 768))
image.save(sys.argv[2])
"""


FORM_JOB = """
import json, sys, time
start = time.perf_counter()
from trevanix import _native as trevanix
from vexora import _engine as vx
path, form, out = sys.argv[1:4]
scene = vx.Scene(trevanix.read(path))
make = {"cartoon": vx.rep.cartoon, "spacefill": vx.rep.spacefill,
        "ball_and_stick": vx.rep.ball_and_stick, "surface": vx.rep.surface}[form]
scene.add(make(target="protein"))
renderer = vx.Renderer(profile=vx.profile.publication())
ready = time.perf_counter()
renderer.render_image(scene, size=(1024, 768))
first = time.perf_counter()
image = renderer.render_image(scene, size=(1024, 768))
steady = time.perf_counter()
image.save(out)
saved = time.perf_counter()
print(json.dumps({"startup_s": ready - start, "first_s": first - ready,
                  "steady_s": steady - first, "save_s": saved - steady}), flush=True)
"""

FORMS = ("cartoon", "spacefill", "ball_and_stick", "surface")


def timed(label, call):
    start = time.perf_counter()
    result = call()
    print(f"{label:<44} {time.perf_counter() - start:9.3f} s", flush=True)
    return result


def in_process(big):
    from trevanix import _native as trevanix
    from vexora import _engine as vx

    structure = timed("read big.cif", lambda: trevanix.read(str(big)))
    scene = timed("Scene()", lambda: vx.Scene(structure))
    timed("add(rep.cartoon) first", lambda: scene.add(vx.rep.cartoon(target="protein")))
    timed("add(rep.cartoon) second (asset reuse)",
          lambda: scene.add(vx.rep.cartoon(target="protein")))
    renderer = timed("Renderer()", vx.Renderer)
    try:
        render_steps(vx, renderer, scene)
    except vx.VexoraError as error:
        # A device whose storage binding limit the scene's tables exceed
        # (lavapipe: 128 MiB) cannot draw it; the figures before still hold.
        print(f"{'render_image':<44} failed: {error}")


def render_steps(vx, renderer, scene):
    for side in (256, 1024):
        timed(f"render_image {side}x{side} first",
              lambda: renderer.render_image(scene, size=(side, side)))
        timed(f"render_image {side}x{side} steady",
              lambda: renderer.render_image(scene, size=(side, side)))
    image = timed("render_image 1920x1080", lambda: renderer.render_image(scene, size=(1920, 1080)))
    png = timed("png_bytes 1920x1080", image.png_bytes)
    timed("pick centre", lambda: renderer.pick(960, 540))
    # The raw pixels come back out of our own PNG; the filtering is not timed.
    chunks, at = [], 8
    while at < len(png):
        length = int.from_bytes(png[at : at + 4], "big")
        if png[at + 4 : at + 8] == b"IDAT":
            chunks.append(png[at + 8 : at + 8 + length])
        at += 12 + length
    raw = zlib.decompress(b"".join(chunks))
    stride = 1920 * 4 + 1
    assert len(raw) == 1080 * stride
    timed("zlib.compress(level=6) of the filtered rows", lambda: zlib.compress(raw, 6))


def fresh_process(runs, pymol):
    python = ROOT / ".venv/bin/python"
    with tempfile.TemporaryDirectory() as folder:
        ours, peer = [], []
        for _ in range(runs):
            start = time.perf_counter()
            subprocess.run([str(python), "-c", MAIN_JOB, str(AKI), f"{folder}/ours.png"], check=True)
            ours.append(time.perf_counter() - start)
            if pymol:
                start = time.perf_counter()
                subprocess.run([pymol, "-cq", str(HERE / "render_peer.py"), "--", str(AKI), "cartoon",
                                f"{folder}/peer.png"], check=True, stdout=subprocess.DEVNULL)
                peer.append(time.perf_counter() - start)
        print(f"{'fresh process, main job (ours), median':<44} {statistics.median(ours):9.3f} s")
        if peer:
            print(f"{'fresh process, peer cartoon ray=1, median':<44} {statistics.median(peer):9.3f} s")
        else:
            print("peer not installed: bash bench/run_render_bench.sh installs it into bench/.peers")


def run_json(command, env=None):
    start = time.perf_counter()
    done = subprocess.run(command, check=True, stdout=subprocess.PIPE, text=True, env=env)
    wall = time.perf_counter() - start
    rows = [line for line in done.stdout.splitlines() if line.startswith("{")]
    return wall, json.loads(rows[-1])


def forms(runs, pymol, path, only, keep):
    python = ROOT / ".venv/bin/python"
    env = dict(os.environ)
    # The Debian wrapper of the peer looks for its interpreter on PATH.
    env["PATH"] = "/usr/bin:" + env.get("PATH", "")
    chosen = [f for f in FORMS if not only or f in only]
    ours = {f: [] for f in chosen}
    peer = {f: [] for f in chosen}
    with tempfile.TemporaryDirectory() as folder:
        out = pathlib.Path(keep or folder)
        for round_ in range(runs):
            for form in chosen:
                wall, row = run_json([str(python), "-c", FORM_JOB, str(path), form,
                                      str(out / f"ours_{form}.png")])
                # The job of one image: the process without its second image.
                row["job_s"] = wall - row["steady_s"]
                ours[form].append(row)
                if pymol:
                    wall, row = run_json([pymol, "-cq", str(HERE / "render_peer.py"), "--",
                                          str(path), form, str(out / f"peer_{form}.png")], env)
                    row["job_s"] = wall
                    peer[form].append(row)
                print(f"round {round_ + 1} {form}: ours {ours[form][-1]}, "
                      f"peer {peer[form][-1] if peer[form] else '-'}", file=sys.stderr, flush=True)

    def median(rows, key):
        return statistics.median(r[key] for r in rows) if rows else None

    def fmt(value, unit=" s"):
        return "-" if value is None else f"{value:.2f}{unit}"

    print(f"{path.name}, 1024 x 768, publication renderer, medians of {runs} rounds")
    print("| form | our steady image | peer's | ratio | our first image | our start-up "
          "| our whole job (one image) | peer's |")
    print("|---|---|---|---|---|---|---|---|")
    for form in chosen:
        steady, png = median(ours[form], "steady_s"), median(peer[form], "png_s")
        ratio = f"{png / steady:.2f}x" if png is not None else "-"
        print(f"| {form.replace('_', '-')} | {fmt(steady)} | {fmt(png)} | {ratio} "
              f"| {fmt(median(ours[form], 'first_s'))} | {fmt(median(ours[form], 'startup_s'))} "
              f"| {fmt(median(ours[form], 'job_s'))} | {fmt(median(peer[form], 'job_s'))} |")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--pymol", default=str(HERE / ".peers/bin/pymol"))
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--forms", action="store_true")
    parser.add_argument("--file", default=str(AKI))
    parser.add_argument("--only", action="append", choices=FORMS)
    parser.add_argument("--keep", help="folder that keeps the PNGs of --forms")
    args = parser.parse_args()
    if args.forms:
        pymol = args.pymol if os.access(args.pymol, os.X_OK) else None
        forms(args.runs, pymol, pathlib.Path(args.file), args.only, args.keep)
        return
    big = HERE / ".data/big1m.cif"
    if args.child:
        in_process(big)
        return
    if not big.exists():
        big.parent.mkdir(parents=True, exist_ok=True)
        subprocess.run([sys.executable, str(TOOLS / "make-big-cif.py"), "--atoms", "1000000",
                        "-o", str(big)], check=True)
    subprocess.run([str(ROOT / ".venv/bin/python"), __file__, "--child"], check=True)
    fresh_process(args.runs, args.pymol if os.access(args.pymol, os.X_OK) else None)


if __name__ == "__main__":
    main()
