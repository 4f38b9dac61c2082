"""Decoding of the engine's PNG images for the tests: chunks with their CRCs
checked, and the RGBA bytes behind the row filters."""
import struct
import zlib


def chunks(png):
    """(type, data) of every chunk, checking each CRC."""
    assert png[:8] == bytes([137, 80, 78, 71, 13, 10, 26, 10])
    at, out = 8, []
    while at < len(png):
        (length,) = struct.unpack(">I", png[at : at + 4])
        kind = png[at + 4 : at + 8]
        data = png[at + 8 : at + 8 + length]
        (crc,) = struct.unpack(">I", png[at + 8 + length : at + 12 + length])
        assert crc == zlib.crc32(kind + data)
        out.append((kind.decode(), data))
        at += 12 + length
    return out


def unfilter(raw, width, height):
    """The rows' filter types and the RGBA bytes they encode."""
    stride = width * 4
    types, pixels, prior = [], bytearray(), bytearray(stride)
    for y in range(height):
        line = raw[y * (stride + 1) : (y + 1) * (stride + 1)]
        kind, row = line[0], bytearray(line[1:])
        types.append(kind)
        for i in range(stride):
            a = row[i - 4] if i >= 4 else 0
            b = prior[i]
            c = prior[i - 4] if i >= 4 else 0
            if kind == 1:
                p = a
            elif kind == 2:
                p = b
            elif kind == 3:
                p = (a + b) // 2
            elif kind == 4:
                e = a + b - c
                pa, pb, pc = abs(e - a), abs(e - b), abs(e - c)
                p = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
            else:
                p = 0
            row[i] = (row[i] + p) & 0xFF
        pixels += row
        prior = row
    return types, bytes(pixels)


def rgba(image):
    """The RGBA bytes of an image, decoded from its PNG."""
    parts = chunks(image.png_bytes())
    raw = zlib.decompress(b"".join(d for k, d in parts if k == "IDAT"))
    return unfilter(raw, image.width, image.height)[1]
