# Run by the peer itself (`pymol -cq render_peer.py -- FILE REPRESENTATION OUT`):
# loads FILE, shows it as REPRESENTATION only and writes its ray-traced PNG
# at 1024 x 768. Prints the load and the png call times as one JSON line.
# REPRESENTATION: cartoon, spacefill, ball_and_stick or surface (the
# protein's solvent-excluded surface).
import json
import sys
import time

from pymol import cmd

path, representation, out = sys.argv[-3:]
start = time.perf_counter()
cmd.load(path, "molecule")
cmd.hide("everything")
if representation == "cartoon":
    cmd.show("cartoon")
elif representation == "spacefill":
    cmd.show("spheres")
elif representation == "ball_and_stick":
    cmd.set("sphere_scale", 0.25)
    cmd.set("stick_radius", 0.15)
    cmd.show("sticks")
    cmd.show("spheres")
elif representation == "surface":
    # surface_type 0 with solvent off: the solvent-excluded surface.
    cmd.set("surface_type", 0)
    cmd.show("surface", "polymer.protein")
else:
    raise SystemExit(f"unknown representation {representation}")
cmd.orient()
loaded = time.perf_counter()
cmd.png(out, width=1024, height=768, ray=1)
written = time.perf_counter()
print(json.dumps({"load_s": loaded - start, "png_s": written - loaded}), flush=True)
