"""One table of every speed comparison, from the rows the benches wrote.

    speed_table.py CONTACTS_SELECT.jsonl WRITE_IMPORT.jsonl LOAD_TEXT

CONTACTS_SELECT.jsonl is what run_contacts_select_bench.sh writes, and
WRITE_IMPORT.jsonl what write_import_bench.py --json appends. Each row is
ours, the peer, peer / ours (above 1 means we are faster) and the bar: a
least ratio, or for the import a most wall time of ours. A row whose bench
failed says so.
"""
import json
import sys

# Least peer / ours per selection.
SELECTION_BARS = {"name CA": 5.0, "resname HOH": 5.0, "within 5 of resname HOH": 20.0,
                  "around 5 resname HOH": 20.0, "byres (within 3.5 of chain A)": 20.0}
CONTACT_BAR = 1.5
WRITE_BAR = 1.0
IMPORT_MOST_SECONDS = 0.05


def read_rows(path):
    try:
        with open(path) as f:
            return [json.loads(line) for line in f if line.strip()]
    except FileNotFoundError:
        return []


def main():
    contacts_select, write_import, load = read_rows(sys.argv[1]), read_rows(sys.argv[2]), sys.argv[3]
    table = []  # (case, ours, peer seconds, peer name, bar text, met)

    def ratio_row(case, ours, peer, peer_name, bar):
        if ours is None or peer is None:
            table.append((case, ours, peer, peer_name, f">= {bar:g}x", None))
        else:
            table.append((case, ours, peer, peer_name, f">= {bar:g}x", peer / ours >= bar))

    for r in write_import:
        if r["case"].startswith("BinaryCIF write"):
            ratio_row(r["case"], r["ours"], r["peer"], r["peer_name"], WRITE_BAR)
    for file, atoms in (("big.cif", "1M"), ("big5m.cif", "5M")):
        case = f"contacts {file}"
        peer = next((r["result"] for r in contacts_select
                     if r["case"] == case and r["lib"] == "scipy"), None)
        for r in contacts_select:
            if r["case"] != case or not r["lib"].startswith("ours"):
                continue
            name = f"all pairs 5 A, {atoms} atoms, {r['lib'][6:-1]}"
            # The bar holds for the pool's threads; one thread is shown beside it.
            bar = CONTACT_BAR if r["lib"] == "ours (threads)" else 0.0
            ratio_row(name, r["result"]["seconds"], peer["seconds"] if peer else None, "scipy", bar)
    ours = [r["result"] for r in contacts_select if r["case"] == "select" and r["lib"] == "ours"]
    peer = [r["result"] for r in contacts_select
            if r["case"] == "select" and r["lib"] == "MDAnalysis"]
    for i, o in enumerate(ours):
        p = peer[i] if i < len(peer) else None
        bar = SELECTION_BARS.get(o["query"], 0.0)
        ratio_row(f"select {o['query']}", o.get("median"), p.get("median") if p else None,
                  "MDAnalysis", bar)
    for r in write_import:
        if r["case"].startswith("import"):
            met = None if r["ours"] is None else r["ours"] < IMPORT_MOST_SECONDS
            bar = f"< {IMPORT_MOST_SECONDS:g} s" if r["case"] == "import, wall" else ""
            table.append((f"{r['case']} of the module", r["ours"], r["peer"], r["peer_name"], bar,
                          met if bar else None))

    print(load)
    print(f"{'case':<46} {'ours s':>9} {'peer s':>9} {'peer':<10} {'peer/ours':>9} "
          f"{'bar':>9}  met")
    for case, mine, theirs, peer_name, bar, met in table:
        mine_text = f"{mine:9.4f}" if mine is not None else f"{'failed':>9}"
        theirs_text = f"{theirs:9.4f}" if theirs is not None else f"{'-':>9}"
        ratio = f"{theirs / mine:8.2f}x" if mine and theirs else f"{'-':>9}"
        verdict = "" if met is None or not bar or bar == ">= 0x" else ("yes" if met else "NO")
        bar_text = "" if bar == ">= 0x" else bar
        print(f"{case[:46]:<46} {mine_text} {theirs_text} {peer_name:<10} {ratio} "
              f"{bar_text:>9}  {verdict}")


if __name__ == "__main__":
    main()
