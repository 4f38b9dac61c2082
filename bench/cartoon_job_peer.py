# Run by the peer itself (`pymol -cq cartoon_job_peer.py -- FILE OUT`): loads
# FILE, shows it as a cartoon only, writes its ray-traced PNG at 1024 x 768,
# then writes it again (the steady image). Prints the load and both png call
# times as one JSON line.
import json
import sys
import time

from pymol import cmd

path, out = sys.argv[-2:]
start = time.perf_counter()
cmd.load(path, "molecule")
cmd.hide("everything")
cmd.show("cartoon")
cmd.orient()
loaded = time.perf_counter()
cmd.png(out, width=1024, height=768, ray=1)
first = time.perf_counter()
cmd.png(out, width=1024, height=768, ray=1)
steady = time.perf_counter()
print(json.dumps({"load_s": loaded - start, "first_s": first - loaded, "steady_s": steady - first}),
      flush=True)
