"""One reader on one file, in a process of its own: a warm-up read, then N
timed reads. Prints one JSON line:
{"reader", "bytes", "atoms", "models", "seconds": [...], "cpu": [...],
 "first": seconds of the warm-up read, the process's first,
 "rss_base": bytes before the first read, "rss_peak": bytes at the end}
or {"reader", "unsupported": why} when the reader cannot read the format.

    python read_worker.py READER SOURCE FILE [--name NAME] [--runs 5]

READER: ours (trevanix._native.read), ours1 (the same with the process held
to one processor, so the data-parallel pool has one thread), filebonds (ours
with file_bonds_only, no bonds inferred from distances), bonds (ours, then the
first request for bonds: a bonded selection), mmtf
(mmtf-python's decode of the file's MessagePack), gemmi (gemmi.read_structure), biotite
(the file read plus get_structure of every model, every
alternate location). SOURCE: bytes (the file is
read into memory before timing; ours gets the bytes and NAME, Biotite a
BytesIO) or path (each read opens the file itself).

Only the reader asked for is imported, so this runs under our environment
(ours) and under bench/.peers (the peers) alike.
"""
import argparse
import gc
import io
import json
import os
import resource
import sys
import tempfile
import time


def rss_peak():
    # The high-water mark of this process's own memory map. ru_maxrss also
    # keeps the peak of the image a spawned child replaced, i.e. the
    # parent's, which would put the bench's own size under every reader.
    try:
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


def kind_of(name):
    lower = name.lower()
    if lower.endswith(".bcif"):
        return "bcif"
    if lower.endswith((".pdb", ".ent")):
        return "pdb"
    return "cif"


# --- ours --------------------------------------------------------------------


def ours(source, path, name, data, file_bonds_only=False):
    import trevanix._native as native

    if source == "bytes":
        read = lambda: native.read(data, name=name, file_bonds_only=file_bonds_only)  # noqa: E731
    else:
        read = lambda: native.read(path, file_bonds_only=file_bonds_only)  # noqa: E731

    def count(structure):
        models = len(structure.models)
        atoms = len(structure.atoms)
        # A ragged ensemble exposes no shared atom table; its atoms are not
        # counted here (the driver takes the count from a peer).
        return (atoms * models if atoms else None), models

    return read, count


# --- gemmi -------------------------------------------------------------------


def gemmi_reader(source, path, name, data):
    import gemmi

    kind = kind_of(name)
    if kind == "bcif":
        # The installed release may or may not read BinaryCIF; it reads only
        # from a file, so one written here is read (from the page cache).
        probe = tempfile.NamedTemporaryFile(suffix=".bcif")
        probe.write(data if data is not None else open(path, "rb").read())
        probe.flush()
        try:
            gemmi.read_structure(probe.name)
        except Exception as error:  # noqa: BLE001 - any refusal means unsupported
            return f"gemmi {gemmi.__version__} does not read BinaryCIF ({error})", None
        read = lambda: (probe, gemmi.read_structure(probe.name))[1]  # noqa: E731
        return read, lambda st: (sum(m.count_atom_sites() for m in st), len(st))
    if source == "bytes":
        text = data.decode("latin-1")
        fmt = gemmi.CoorFormat.Pdb if kind == "pdb" else gemmi.CoorFormat.Mmcif
        read = lambda: gemmi.read_structure_string(text, format=fmt)  # noqa: E731
    else:
        read = lambda: gemmi.read_structure(path)  # noqa: E731

    def count(structure):
        return sum(model.count_atom_sites() for model in structure), len(structure)

    return read, count


# --- Biotite -----------------------------------------------------------------


def biotite_reader(source, path, name, data):
    import biotite
    import biotite.structure
    import biotite.structure.io.pdb as pdb
    import biotite.structure.io.pdbx as pdbx

    kind = kind_of(name)
    if kind == "bcif":

        import msgpack

        def open_file():
            # What BinaryCIFFile.read does (unpackb, then deserialize), with
            # one fix-up between: Biotite 1.x looks a column's "mask" key up
            # unconditionally, while the format lets a column without absent
            # rows leave it out (our writer does). Its cost is a walk over
            # the column list.
            raw = data if source == "bytes" else open(path, "rb").read()
            tree = msgpack.unpackb(raw, use_list=True, raw=False)
            for block in tree["dataBlocks"]:
                for category in block["categories"]:
                    for column in category["columns"]:
                        column.setdefault("mask", None)
            return pdbx.BinaryCIFFile.deserialize(tree)

        get = pdbx.get_structure
        count_models = pdbx.get_model_count
    elif kind == "cif":

        def open_file():
            content = io.StringIO(data.decode("latin-1")) if source == "bytes" else path
            return pdbx.CIFFile.read(content)

        get = pdbx.get_structure
        count_models = pdbx.get_model_count
    else:

        def open_file():
            content = io.StringIO(data.decode("latin-1")) if source == "bytes" else path
            return pdb.PDBFile.read(content)

        get = lambda f, model=None, altloc="first": f.get_structure(model=model, altloc=altloc)  # noqa: E731, E501
        count_models = lambda f: f.get_model_count()  # noqa: E731

    # Every alternate location, as ours keeps them all (Biotite's default
    # keeps the first), so both build the same atoms.
    options = {"altloc": "all"}

    def read():
        handle = open_file()
        try:
            return [get(handle, model=None, **options)]
        except biotite.InvalidFileError:
            # Models of unequal size make no stack: every model on its own.
            return [get(handle, model=k, **options) for k in range(1, count_models(handle) + 1)]

    def count(parts):
        if len(parts) == 1 and isinstance(parts[0], biotite.structure.AtomArrayStack):
            return parts[0].stack_depth() * parts[0].array_length(), parts[0].stack_depth()
        return sum(p.array_length() for p in parts), len(parts)

    return read, count


# --- ours on one thread ------------------------------------------------------


def ours_one_thread(source, path, name, data):
    # The process keeps one processor before the library starts its pool, so
    # the data-parallel pool sees one thread and every read runs on it.
    first = min(os.sched_getaffinity(0))
    os.sched_setaffinity(0, {first})
    return ours(source, path, name, data)


# --- mmtf-python ---------------------------------------------------------------


def mmtf_reader(source, path, name, data):
    import mmtf
    from mmtf.api.mmtf_reader import MMTFDecoder
    import msgpack

    if not name.lower().endswith(".mmtf"):
        return "mmtf-python reads MMTF only", None

    def read():
        if source == "path":
            return mmtf.parse(path)
        decoder = MMTFDecoder()
        decoder.decode_data(msgpack.unpackb(data, raw=False))
        return decoder

    def count(decoder):
        return decoder.num_atoms, decoder.num_models

    return read, count


# --- ours without inferred bonds, and ours asked for bonds ----------------------


def ours_file_bonds(source, path, name, data):
    # The read without the bonds inferred from distances.
    return ours(source, path, name, data, file_bonds_only=True)


def ours_with_bonds(source, path, name, data):
    # The read and then the first request for bonds, which infers those the
    # file implies and builds the adjacency: beside "ours" it shows what the
    # inference costs.
    read, count = ours(source, path, name, data)

    def read_and_ask():
        structure = read()
        structure.select("bonded (index 0)")
        return structure

    return read_and_ask, count


READERS = {"ours": ours, "ours1": ours_one_thread, "filebonds": ours_file_bonds,
           "bonds": ours_with_bonds, "gemmi": gemmi_reader,
           "biotite": biotite_reader, "mmtf": mmtf_reader}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("reader", choices=sorted(READERS))
    ap.add_argument("source", choices=["bytes", "path"])
    ap.add_argument("file")
    ap.add_argument("--name", help="the name our reader is given with bytes (default: the file's)")
    ap.add_argument("--runs", type=int, default=5)
    args = ap.parse_args()

    name = args.name or os.path.basename(args.file)
    data = None
    if args.source == "bytes":
        with open(args.file, "rb") as f:
            data = f.read()
    size = os.path.getsize(args.file)

    read, count = READERS[args.reader](args.source, args.file, name, data)
    if count is None:
        print(json.dumps({"reader": args.reader, "unsupported": read}))
        return

    gc.collect()
    base = rss_peak()
    # The warm-up read is the process's first: its memory is all fresh, as
    # a program that reads one file and exits finds it.
    wall0 = time.perf_counter()
    result = read()  # warm-up
    first = time.perf_counter() - wall0
    atoms, models = count(result)
    atoms = None if atoms is None else int(atoms)
    seconds, cpu = [], []
    for _ in range(args.runs):
        result = None
        gc.collect()
        wall0, cpu0 = time.perf_counter(), time.process_time()
        result = read()
        seconds.append(time.perf_counter() - wall0)
        cpu.append(time.process_time() - cpu0)
    print(json.dumps({
        "reader": args.reader, "bytes": size, "atoms": atoms, "models": models,
        "seconds": seconds, "cpu": cpu, "first": first, "rss_base": base, "rss_peak": rss_peak(),
    }))


if __name__ == "__main__":
    sys.exit(main())
