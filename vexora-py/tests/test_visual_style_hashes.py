"""Independent confirmations of the visual-style fingerprints that the C++
tests pin: the SHA-256 of a canonical style text, and the SipHash-1-3
structural keys of its three trees, computed here from the byte messages
without any of the project's code."""

import hashlib
import json
import os
import subprocess
import sys

import pytest

MASK = (1 << 64) - 1


def _rotl(x, b):
    return ((x << b) | (x >> (64 - b))) & MASK


def siphash(c, d, k0, k1, data):
    v0 = k0 ^ 0x736F6D6570736575
    v1 = k1 ^ 0x646F72616E646F6D
    v2 = k0 ^ 0x6C7967656E657261
    v3 = k1 ^ 0x7465646279746573

    def rounds(n):
        nonlocal v0, v1, v2, v3
        for _ in range(n):
            v0 = (v0 + v1) & MASK
            v1 = _rotl(v1, 13) ^ v0
            v0 = _rotl(v0, 32)
            v2 = (v2 + v3) & MASK
            v3 = _rotl(v3, 16) ^ v2
            v0 = (v0 + v3) & MASK
            v3 = _rotl(v3, 21) ^ v0
            v2 = (v2 + v1) & MASK
            v1 = _rotl(v1, 17) ^ v2
            v2 = _rotl(v2, 32)

    whole = len(data) // 8 * 8
    blocks = [int.from_bytes(data[i : i + 8], "little") for i in range(0, whole, 8)]
    blocks.append(int.from_bytes(data[whole:], "little") | ((len(data) & 0xFF) << 56))
    for m in blocks:
        v3 ^= m
        rounds(c)
        v0 ^= m
    v2 ^= 0xFF
    rounds(d)
    return v0 ^ v1 ^ v2 ^ v3


# The published SipHash-2-4 vectors: key 00..0f, message 00..(n-1).
REFERENCE_2_4 = {
    0: 0x726FDB47DD0E0E31,
    1: 0x74F839C593DC67FD,
    2: 0x0D6C8009D9A94F5A,
    3: 0x85676696D7FB7E2D,
    7: 0xAB0200F58B01D137,
    8: 0x93F5F5799A932462,
    9: 0x9E0082DF0BA9E4B0,
    15: 0xA129CA6149BE45E5,
    63: 0x958A324CEB064572,
}

# The style colour (255, 0, 0, 255), opacity 1, visible true.
CANONICAL = (
    '{"color":{"op":"constant","args":[255,0,0,255]},'
    '"opacity":{"op":"constant","args":1.0},'
    '"visible":{"op":"constant","args":true}}'
)
STABLE_HASH = "6d9d2c12b949a42ffe8cad3e0c8f0d4c7f4935ff4161c56f7b6c7bd4e1eb0c74"

# Structural-hash messages of its three top nodes and the key the C++
# tests assert for them.
MESSAGES = [
    bytes([0x30]) + (4).to_bytes(8, "little") + bytes([255, 0, 0, 255]),
    bytes([0x00, 0x00, 0x00, 0x80, 0x3F]),
    bytes([0x20, 0x01]),
]
KEY = (0xC0BD057185B6A232, 0x923A1192E51A326E, 0x0B58CA8D30F9CD65)


@pytest.mark.parametrize("length", sorted(REFERENCE_2_4))
def test_python_siphash_passes_published_vectors(length):
    k0 = int.from_bytes(bytes(range(8)), "little")
    k1 = int.from_bytes(bytes(range(8, 16)), "little")
    assert siphash(2, 4, k0, k1, bytes(range(length))) == REFERENCE_2_4[length]


def test_stable_hash_is_sha256_of_canonical_text():
    assert hashlib.sha256(CANONICAL.encode()).hexdigest() == STABLE_HASH


def test_structural_key_is_siphash13_zero_key_of_messages():
    assert tuple(siphash(1, 3, 0, 0, m) for m in MESSAGES) == KEY


@pytest.mark.skipif(sys.hash_info.algorithm != "siphash13", reason="interpreter hashes otherwise")
def test_interpreter_siphash13_agrees():
    # With hash randomisation off, CPython hashes bytes with SipHash-1-3
    # under the zero key: a second implementation, written in C by others.
    code = (
        "import json, sys; "
        "print(json.dumps([hash(bytes.fromhex(h)) & ((1 << 64) - 1) for h in sys.argv[1:]]))"
    )
    env = dict(os.environ, PYTHONHASHSEED="0")
    out = subprocess.run(
        [sys.executable, "-c", code, *(m.hex() for m in MESSAGES)],
        env=env,
        capture_output=True,
        text=True,
        check=True,
    ).stdout
    assert json.loads(out) == list(KEY)
