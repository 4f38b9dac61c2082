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

    python3 bench/py_render_bench.py [--runs 5] [--pymol bench/.peers/bin/pymol]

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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--pymol", default=str(HERE / ".peers/bin/pymol"))
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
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
