# Run by the peer itself (`pymol -cq render_peer.py -- FILE REPRESENTATION OUT`):
# loads FILE, shows it as REPRESENTATION only and writes its ray-traced PNG
# at 1024 x 768. Prints the load and the png call times as one JSON line.
import json
import sys
import time

from pymol import cmd

path, representation, out = sys.argv[-3:]
shown = {"cartoon": "cartoon", "spacefill": "spheres"}[representation]
start = time.perf_counter()
cmd.load(path, "molecule")
cmd.hide("everything")
cmd.show(shown)
loaded = time.perf_counter()
cmd.png(out, width=1024, height=768, ray=1)
written = time.perf_counter()
print(json.dumps({"load_s": loaded - start, "png_s": written - loaded}), flush=True)
