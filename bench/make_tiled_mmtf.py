#!/usr/bin/env python3
"""Make a large MMTF file by tiling a real entry on a grid, the way
../shared/tools/make-big-cif.py tiles 1aki as mmCIF and PDB.

Copies of the entry's first model are placed 80 Angstrom apart on a cube
grid, each copy with its own chain ids (label and auth alike, A..Z, AA..),
until the requested atom count is reached; atom ids run from 1, residue
numbers and sequence indices are the entry's, each entity's chains are
every copy's of it, and the bonds between groups are repeated per copy. As
in the tiled mmCIF, the entry id is BIG and nothing else of the header is
kept (no title, cell, space group or assembly). Written by mmtf-python's
encoder, so this runs under the peers' interpreter. Two of the encoder's
byte-packing helpers build their output by repeated concatenation, which
is quadratic in its length (hours at a million atoms); they are swapped for
linear ones that give the same bytes (--check-packing compares the two on
the source entry).

    bench/.peers/bin/python bench/make_tiled_mmtf.py --atoms 1000000 -o tiled.mmtf
"""
import argparse
import math
import os
import sys

import struct

import mmtf
from mmtf import converters
from mmtf.api.mmtf_writer import MMTFEncoder
from mmtf.utils import constants

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_SOURCE = os.path.join(HERE, "..", "..", "shared", "testdata", "1aki.mmtf")
SPACING = 80.0


def chain_label(k):
    # make-big-cif.py's labels: A..Z, then AA, AB, ...
    letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
    s = ""
    k += 1
    while k:
        k, r = divmod(k - 1, 26)
        s = letters[r] + s
    return s


def ints_to_bytes(in_ints, num):
    """converters.convert_ints_to_bytes, joined once."""
    pack = struct.Struct(constants.NUM_DICT[num]).pack
    return b"".join(pack(int(v)) for v in in_ints)


def chain_list_to_bytes(in_strings):
    """converters.encode_chain_list, joined once."""
    width = constants.CHAIN_LEN
    return b"".join(s.encode("ascii") + b"\x00" * (width - len(s)) for s in in_strings)


SLOW_PACKING = (converters.convert_ints_to_bytes, converters.encode_chain_list)


def use_linear_packing():
    converters.convert_ints_to_bytes = ints_to_bytes
    converters.encode_chain_list = chain_list_to_bytes


def first_model(source):
    """The source's first model, passed through mmtf-python's encoder: its
    per-atom, per-group and per-chain lists, its group types and bonds."""
    decoded = mmtf.parse(source)
    if len(decoded.chains_per_model) > 1:
        chains = decoded.chains_per_model[0]
        groups = sum(decoded.groups_per_chain[:chains])
        atoms = sum(len(decoded.group_list[t]["atomNameList"]) for t in decoded.group_type_list[:groups])
        decoded.chains_per_model = decoded.chains_per_model[:1]
        decoded.groups_per_chain = decoded.groups_per_chain[:chains]
        decoded.chain_id_list = decoded.chain_id_list[:chains]
        decoded.chain_name_list = decoded.chain_name_list[:chains]
        for name in ("group_type_list", "group_id_list", "ins_code_list", "sequence_index_list",
                     "sec_struct_list"):
            setattr(decoded, name, getattr(decoded, name)[:groups])
        for name in ("x_coord_list", "y_coord_list", "z_coord_list", "atom_id_list", "alt_loc_list",
                     "occupancy_list", "b_factor_list"):
            setattr(decoded, name, getattr(decoded, name)[:atoms])
        keep = [i for i in range(len(decoded.bond_order_list or []))
                if max(decoded.bond_atom_list[2 * i], decoded.bond_atom_list[2 * i + 1]) < atoms]
        decoded.bond_atom_list = [decoded.bond_atom_list[2 * i + j] for i in keep for j in (0, 1)]
        decoded.bond_order_list = [decoded.bond_order_list[i] for i in keep]
        for entity in decoded.entity_list:
            entity["chainIndexList"] = [c for c in entity["chainIndexList"] if c < chains]
        decoded.entity_list = [e for e in decoded.entity_list if e["chainIndexList"]]
    if decoded.bond_order_list is None:
        decoded.bond_atom_list, decoded.bond_order_list = [], []
    encoder = MMTFEncoder()
    decoded.pass_data_on(encoder)
    return encoder


def tile(encoder, atoms):
    """Turns the one-copy encoder into the tiled structure in place; returns
    (copies, atoms written)."""
    e = encoder
    n_atoms = len(e.x_coord_list)
    n_chains = len(e.chain_id_list)
    copies = max(1, math.ceil(atoms / n_atoms))
    side = math.ceil(copies ** (1 / 3))
    # The tiled mmCIF relabels by the sorted set of label chain ids, and uses
    # the new label as the auth id too.
    order = sorted(set(e.chain_id_list))
    slot = [order.index(c) for c in e.chain_id_list]

    xs, ys, zs = list(e.x_coord_list), list(e.y_coord_list), list(e.z_coord_list)
    x, y, z = [], [], []
    chain_ids = []
    for c in range(copies):
        dx, dy, dz = (SPACING * (c % side), SPACING * ((c // side) % side), SPACING * (c // (side * side)))
        x.extend(v + dx for v in xs)
        y.extend(v + dy for v in ys)
        z.extend(v + dz for v in zs)
        chain_ids.extend(chain_label(c * len(order) + k) for k in slot)
    e.x_coord_list, e.y_coord_list, e.z_coord_list = x, y, z
    e.chain_id_list = chain_ids
    e.chain_name_list = list(chain_ids)
    e.atom_id_list = list(range(1, copies * n_atoms + 1))
    for name in ("alt_loc_list", "occupancy_list", "b_factor_list", "group_type_list", "group_id_list",
                 "ins_code_list", "sequence_index_list", "sec_struct_list", "groups_per_chain"):
        setattr(e, name, list(getattr(e, name)) * copies)
    bond_atoms = list(e.bond_atom_list)
    e.bond_atom_list = [a + c * n_atoms for c in range(copies) for a in bond_atoms]
    e.bond_order_list = list(e.bond_order_list) * copies
    for entity in e.entity_list:
        entity["chainIndexList"] = [c * n_chains + k for c in range(copies) for k in entity["chainIndexList"]]
    e.chains_per_model = [n_chains * copies]
    e.num_atoms = copies * n_atoms
    e.num_groups = len(e.group_type_list)
    e.num_chains = len(e.chain_id_list)
    e.num_models = 1
    e.num_bonds *= copies
    e.structure_id = "BIG"
    e.title = None
    e.experimental_methods = None
    e.resolution = e.r_free = e.r_work = None
    e.deposition_date = e.release_date = None
    e.unit_cell = None
    e.space_group = None
    e.bio_assembly = []
    return copies, e.num_atoms


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--atoms", type=int, default=1_000_000, help="atoms to reach (at least)")
    ap.add_argument("--source", default=DEFAULT_SOURCE, help="MMTF entry to tile (default: testdata 1aki.mmtf)")
    ap.add_argument("-o", "--output")
    ap.add_argument("--check-packing", action="store_true",
                    help="write nothing; compare the encoder's own packing with the linear one")
    a = ap.parse_args()
    if a.check_packing:
        slow = first_model(a.source).get_msgpack()
        use_linear_packing()
        fast = first_model(a.source).get_msgpack()
        print("same bytes" if slow == fast else "DIFFERENT bytes")
        return 0 if slow == fast else 1
    if not a.output:
        ap.error("-o is required")
    use_linear_packing()
    encoder = first_model(a.source)
    copies, written = tile(encoder, a.atoms)
    encoder.write_file(a.output)
    print(f"{a.output}: {written} atoms in {copies} copies of {os.path.basename(a.source)}", file=sys.stderr)


if __name__ == "__main__":
    sys.exit(main())
