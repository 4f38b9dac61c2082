"""Hostile text inputs, each built at about 1 MB, read once through the front
door (examples/structure-summary) in a process of its own. Prints the wall
time and peak resident memory of each read, and what it gave.

    python bench/hostile_text.py [--build build/cpp] [--bytes 1000000]
                                 [--timeout 60] [--memory-gb 4] [SHAPE...]

A read that passes the timeout or the memory limit is reported as such.
Run by hand; not part of CI.
"""
import argparse
import json
import os
import resource
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

PDBML_HEAD = ('<?xml version="1.0" encoding="UTF-8"?>\n'
              '<PDBx:datablock datablockName="HOST" '
              'xmlns:PDBx="http://pdbml.pdb.org/schema/pdbx-v50.xsd">\n')
PDBML_TAIL = '</PDBx:datablock>\n'


def pdbml_atom(serial, model, name):
    items = [("group_PDB", "ATOM"), ("id", serial), ("type_symbol", "C"),
             ("label_atom_id", name), ("label_comp_id", "ALA"), ("label_asym_id", "A"),
             ("label_entity_id", 1), ("label_seq_id", serial), ("Cartn_x", "1.0"),
             ("Cartn_y", "2.0"), ("Cartn_z", "3.0"), ("pdbx_PDB_model_num", model)]
    return ("<PDBx:atom_site>" + "".join(f"<PDBx:{k}>{v}</PDBx:{k}>" for k, v in items) +
            "</PDBx:atom_site>\n")


def pdbml_padding(size):
    """One row with n items, then n empty rows: n x n padding values."""
    n = max(1, size // 30)
    row = "<atom_site>" + "".join(f"<i{k}>1</i{k}>" for k in range(n)) + "</atom_site>\n"
    return PDBML_HEAD + "<atom_siteCategory>\n" + row + "<atom_site/>\n" * n + \
        "</atom_siteCategory>\n" + PDBML_TAIL


def pdbml_wide(size):
    """Two rows naming the same n items: each item's column looked up."""
    n = max(1, size // 40)
    row = "<atom_site>" + "".join(f"<i{k}>1</i{k}>" for k in range(n)) + "</atom_site>\n"
    return PDBML_HEAD + "<atom_siteCategory>\n" + row + row + "</atom_siteCategory>\n" + PDBML_TAIL


def pdbml_models(size):
    """Atom rows alternating between models 1 and 2 of different atoms."""
    rows = []
    total = len(PDBML_HEAD) + len(PDBML_TAIL) + 50
    serial = 1
    while total < size:
        model = 1 + serial % 2
        row = pdbml_atom(serial, model, "CA" if model == 1 else "CB")
        rows.append(row)
        total += len(row)
        serial += 1
    return PDBML_HEAD + "<PDBx:atom_siteCategory>\n" + "".join(rows) + \
        "</PDBx:atom_siteCategory>\n" + PDBML_TAIL


def cif_tags(size):
    """An atom_site loop header of n distinct tags and one row."""
    n = max(1, size // 20)
    return ("data_HOST\nloop_\n" + "".join(f"_atom_site.i{k}\n" for k in range(n)) +
            " ".join("1" for _ in range(n)) + "\n")


def cif_models(size, ragged, own_name="CB"):
    """s struct_asym rows and s one-atom models (alternating atoms when ragged;
    own_name, the atom of every other model, may be a text no other model has)."""
    s = max(1, size // 70)
    head = "data_HOST\nloop_\n_struct_asym.id\n_struct_asym.entity_id\n"
    asym = "".join(f"A{k} 1\n" for k in range(s))
    atoms = ["loop_\n_atom_site.group_PDB\n_atom_site.id\n_atom_site.type_symbol\n"
             "_atom_site.label_atom_id\n_atom_site.label_comp_id\n_atom_site.label_asym_id\n"
             "_atom_site.label_seq_id\n_atom_site.Cartn_x\n_atom_site.Cartn_y\n"
             "_atom_site.Cartn_z\n_atom_site.pdbx_PDB_model_num\n"]
    for m in range(1, s + 1):
        name = own_name if ragged and m % 2 == 0 else "CA"
        atoms.append(f"ATOM {m} C {name} ALA A0 1 1.0 2.0 3.0 {m}\n")
    return head + asym + "".join(atoms)


def cif_ragged_conn(size):
    """Ragged one-atom models (half the bytes) and struct_conn rows naming
    residues no model holds, so that every model meets every row."""
    text = cif_models(size // 2, True)
    rows = ["loop_\n_struct_conn.id\n_struct_conn.conn_type_id\n"
            "_struct_conn.ptnr1_label_asym_id\n_struct_conn.ptnr1_label_comp_id\n"
            "_struct_conn.ptnr1_label_seq_id\n_struct_conn.ptnr1_label_atom_id\n"
            "_struct_conn.ptnr2_label_asym_id\n_struct_conn.ptnr2_label_comp_id\n"
            "_struct_conn.ptnr2_label_seq_id\n_struct_conn.ptnr2_label_atom_id\n"]
    for k in range(1, max(1, (size - len(text)) // 44) + 1):
        rows.append(f"c{k} covale A0 ALA {k} CA A0 ALA {k} CB\n")
    return text + "".join(rows)


def pdb_atom(serial, name, res_name="ALA"):
    return (f"ATOM  {serial:5d} {name:<4} {res_name} A   1       1.000   2.000   3.000"
            f"  1.00  0.00           C\n")


def pdb_headers(size):
    """REMARK lines (half the bytes) and small models of differing atoms."""
    remarks = "".join(f"REMARK 999 HOSTILE TEXT LINE {k:<10}\n" for k in range(size // 2 // 40))
    models = []
    total = len(remarks)
    m = 1
    while total < size:
        lines = [f"MODEL     {m:4d}\n", pdb_atom(1, "CA")]
        if m % 2 == 0:
            lines.append(pdb_atom(2, "CB"))
        lines.append("ENDMDL\n")
        text = "".join(lines)
        models.append(text)
        total += len(text)
        m += 1
    return remarks + "".join(models)


def pdb_title(size):
    """A long title (TITLE lines, a third of the bytes) and small differing
    models, each of which carries the entry's title."""
    title = "".join(f"TITLE     A HOSTILE TITLE THAT GOES ON, LINE {k:<10}\n"
                    for k in range(size // 3 // 57))
    models = []
    total = len(title)
    m = 1
    while total < size:
        lines = [f"MODEL     {m:4d}\n", pdb_atom(1, "CA")]
        if m % 2 == 0:
            lines.append(pdb_atom(2, "CB"))
        lines.append("ENDMDL\n")
        text = "".join(lines)
        models.append(text)
        total += len(text)
        m += 1
    return title + "".join(models)


def pdb_conect(size):
    """CONECT lines naming atoms every model has, and small differing models."""
    conect = "".join(f"CONECT{1:5d}{2:5d}\n" for _ in range(size // 2 // 17))
    models = []
    total = len(conect)
    m = 1
    while total < size:
        res_name = "ALA" if m % 2 else "GLY"
        text = (f"MODEL     {m:4d}\n" + pdb_atom(1, "N", res_name) + pdb_atom(2, "CA", res_name) +
                "ENDMDL\n")
        models.append(text)
        total += len(text)
        m += 1
    return "".join(models) + conect + "END\n"


SHAPES = {
    "pdbml-padding": (pdbml_padding, ".xml"),
    "pdbml-wide": (pdbml_wide, ".xml"),
    "pdbml-models": (pdbml_models, ".xml"),
    "cif-tags": (cif_tags, ".cif"),
    "cif-dense-models": (lambda n: cif_models(n, False), ".cif"),
    "cif-ragged-models": (lambda n: cif_models(n, True), ".cif"),
    "cif-ragged-names": (lambda n: cif_models(n, True, "QQ1"), ".cif"),
    "cif-ragged-conn": (cif_ragged_conn, ".cif"),
    "pdb-headers": (pdb_headers, ".pdb"),
    "pdb-conect": (pdb_conect, ".pdb"),
    "pdb-title": (pdb_title, ".pdb"),
}


def limit_memory(gb):
    def apply():
        limit = int(gb * (1 << 30))
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    return apply


def run(program, path, timeout, memory_gb):
    # Output goes to a file: a long finding list would fill a pipe nobody reads.
    with tempfile.TemporaryFile() as out:
        start = time.perf_counter()
        process = subprocess.Popen([program, path], stdout=out, stderr=subprocess.DEVNULL,
                                   preexec_fn=limit_memory(memory_gb))
        deadline = start + timeout
        while True:
            pid, status, usage = os.wait4(process.pid, os.WNOHANG)
            if pid != 0:
                break
            if time.perf_counter() > deadline:
                process.kill()
                _, status, usage = os.wait4(process.pid, 0)
                process.returncode = -9
                return {"seconds": None, "peak_mb": usage.ru_maxrss / 1024, "result": "timeout"}
            time.sleep(0.005)
        seconds = time.perf_counter() - start
        process.returncode = 0
        out.seek(0)
        text = out.read().decode(errors="replace").strip()
    if os.WIFSIGNALED(status) or os.WEXITSTATUS(status) not in (0, 1):
        result = "aborted (out of memory?)"
    else:
        result = summarize(text)
    return {"seconds": seconds, "peak_mb": usage.ru_maxrss / 1024, "result": result}


def summarize(line):
    try:
        record = json.loads(line.splitlines()[-1])
    except (ValueError, IndexError):
        return line[:60]
    if "models" in record:
        return f"{record['models']} models, {record.get('atoms', '?')} atoms"
    findings = record.get("findings") or []
    return (findings[0][:60] if findings else "failed")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "cpp"))
    parser.add_argument("--bytes", type=int, default=1_000_000)
    parser.add_argument("--timeout", type=float, default=60)
    parser.add_argument("--memory-gb", type=float, default=4)
    parser.add_argument("shapes", nargs="*", default=list(SHAPES))
    args = parser.parse_args()
    program = os.path.join(args.build, "examples", "structure-summary")
    if not os.path.exists(program):
        sys.exit(f"{program} is missing: build it first (make build)")
    print(f"{'shape':<20} {'bytes':>9} {'seconds':>9} {'peak MB':>9}  result")
    with tempfile.TemporaryDirectory() as folder:
        for name in args.shapes:
            make, suffix = SHAPES[name]
            text = make(args.bytes)
            path = os.path.join(folder, name + suffix)
            with open(path, "w") as f:
                f.write(text)
            r = run(program, path, args.timeout, args.memory_gb)
            seconds = "-" if r["seconds"] is None else f"{r['seconds']:.2f}"
            print(f"{name:<20} {len(text):>9} {seconds:>9} {r['peak_mb']:>9.0f}  {r['result']}",
                  flush=True)


if __name__ == "__main__":
    main()
