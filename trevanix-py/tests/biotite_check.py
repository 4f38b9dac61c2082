"""Runs inside the peers' environment, never the product's: reads BinaryCIF
files with Biotite and compares each model with what our own reader read back.

    python biotite_check.py PAIRS.json

PAIRS.json maps a name to {"bcif": path, "ours": path}, where "ours" is the
JSON the bcif_round_trip tool printed for that file. Prints one JSON object
mapping each name to its list of differences (empty when Biotite agrees).
"""

import json
import pathlib
import sys

import msgpack  # a dependency of Biotite
import numpy as np
from biotite.structure.io import pdbx


def read_with_biotite(path):
    """BinaryCIFFile.read, after giving maskless columns a nil "mask".

    Our files leave the "mask" key out of a column without absent rows; the
    Biotite 1.x releases look the key up unconditionally, so it is filled in
    here and nothing else is touched.
    """
    content = msgpack.unpackb(pathlib.Path(path).read_bytes(), use_list=True, raw=False)
    for block in content["dataBlocks"]:
        for category in block["categories"]:
            for column in category["columns"]:
                column.setdefault("mask", None)
    return pdbx.BinaryCIFFile.deserialize(content)


def first_difference(what, theirs, ours):
    if len(theirs) != len(ours):
        return f"{what}: Biotite has {len(theirs)} atoms, we have {len(ours)}"
    for i, (a, b) in enumerate(zip(theirs, ours)):
        if a != b:
            return f"{what} of atom {i}: Biotite {a!r}, ours {b!r}"
    return None


def differences(bcif_path, ours):
    found = []
    models = ours["models"]
    if not models or len(models) != len(ours["model_numbers"]):
        return [f"our re-read lists {len(models)} models for {len(ours['model_numbers'])} numbers"]
    bcif = read_with_biotite(bcif_path)
    for k, model in enumerate(models, start=1):
        theirs = pdbx.get_structure(bcif, model=k, altloc="all", use_author_fields=False)
        for what, key, values in (
            ("atom name", "atom_name", theirs.atom_name),
            ("residue name", "res_name", theirs.res_name),
            ("chain id", "chain_id", theirs.chain_id),
        ):
            diff = first_difference(what, [str(v) for v in values], model[key])
            if diff:
                found.append(f"model {k}: {diff}")
        # Biotite's default reads the author fields: the author atom names
        # must be the real ones, never "?".
        by_author = pdbx.get_structure(bcif, model=k, altloc="all")
        diff = first_difference(
            "author atom name", [str(v) for v in by_author.atom_name], model["auth_atom_name"]
        )
        if diff:
            found.append(f"model {k}: {diff}")
        coord = np.array(
            [[np.nan if v is None else v for v in xyz] for xyz in model["coord"]],
            dtype=np.float32,
        ).reshape(-1, 3)
        if theirs.coord.shape != coord.shape:
            found.append(f"model {k}: coordinates {theirs.coord.shape}, ours {coord.shape}")
            continue
        known = ~np.isnan(coord).any(axis=1)
        unequal = np.flatnonzero((theirs.coord[known] != coord[known]).any(axis=1))
        if unequal.size:
            i = int(np.flatnonzero(known)[unequal[0]])
            found.append(
                f"model {k}: {unequal.size} atoms differ in position, first atom {i}: "
                f"Biotite {theirs.coord[i].tolist()}, ours {coord[i].tolist()}"
            )
    return found


def main():
    pairs = json.loads(pathlib.Path(sys.argv[1]).read_text())
    verdicts = {}
    for name, pair in pairs.items():
        ours = json.loads(pathlib.Path(pair["ours"]).read_text())
        try:
            verdicts[name] = differences(pair["bcif"], ours)
        except Exception as error:  # a file Biotite cannot read is a finding too
            verdicts[name] = [f"Biotite failed: {type(error).__name__}: {error}"]
    json.dump(verdicts, sys.stdout)


if __name__ == "__main__":
    main()
