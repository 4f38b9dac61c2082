"""Compare two PNG images pixel by pixel, or give the share of an image the
scene covers.

  python3 bench/compare_images.py OLD.png NEW.png...   pairs: OLD1 NEW1 OLD2 NEW2 ...
  python3 bench/compare_images.py --coverage IMAGE.png...

A pair prints whether the decoded pixels are byte-identical, else the
largest difference of one channel (in 1/255 steps) and how many pixels
differ at all. Coverage counts the pixels whose colour lies more than 24
levels in some channel from the image's top-left pixel (the background
where the scene is framed with a margin): a soft background gradient stays
within that, the molecule's shaded colours do not, except a highlight
that happens to match the background. Standard library only: 8-bit greyscale, RGB and RGBA, not
interlaced.
"""

import struct
import sys
import zlib

CHANNELS = {0: 1, 2: 3, 4: 2, 6: 4}


def read_png(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise SystemExit(f"{path}: not a PNG")
    at = 8
    idat = []
    width = height = channels = None
    while at < len(data):
        (length,) = struct.unpack(">I", data[at:at + 4])
        kind = data[at + 4:at + 8]
        body = data[at + 8:at + 8 + length]
        at += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or colour not in CHANNELS or interlace != 0:
                raise SystemExit(f"{path}: unsupported PNG (depth {depth}, colour {colour})")
            channels = CHANNELS[colour]
        elif kind == b"IDAT":
            idat.append(body)
        elif kind == b"IEND":
            break
    raw = zlib.decompress(b"".join(idat))
    stride = width * channels
    rows = []
    previous = bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind = raw[start]
        row = bytearray(raw[start + 1:start + 1 + stride])
        if kind == 1:
            for i in range(channels, stride):
                row[i] = (row[i] + row[i - channels]) & 0xFF
        elif kind == 2:
            for i in range(stride):
                row[i] = (row[i] + previous[i]) & 0xFF
        elif kind == 3:
            for i in range(stride):
                left = row[i - channels] if i >= channels else 0
                row[i] = (row[i] + ((left + previous[i]) >> 1)) & 0xFF
        elif kind == 4:
            for i in range(stride):
                a = row[i - channels] if i >= channels else 0
                b = previous[i]
                c = previous[i - channels] if i >= channels else 0
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                row[i] = (row[i] + pred) & 0xFF
        rows.append(bytes(row))
        previous = row
    return width, height, channels, rows


def compare(old_path, new_path):
    w0, h0, c0, old = read_png(old_path)
    w1, h1, c1, new = read_png(new_path)
    if (w0, h0, c0) != (w1, h1, c1):
        return f"{new_path}: size differs ({w0}x{h0}x{c0} vs {w1}x{h1}x{c1})"
    if old == new:
        return f"{new_path}: byte-identical ({w0}x{h0})"
    largest = 0
    differing = 0
    for a, b in zip(old, new):
        if a == b:
            continue
        for x in range(w0):
            pa = a[x * c0:(x + 1) * c0]
            pb = b[x * c0:(x + 1) * c0]
            if pa != pb:
                differing += 1
                largest = max(largest, max(abs(u - v) for u, v in zip(pa, pb)))
    return (f"{new_path}: {differing} of {w0 * h0} pixels differ "
            f"({100.0 * differing / (w0 * h0):.3f} %), largest channel difference {largest}/255")


def coverage(path):
    w, h, c, rows = read_png(path)
    background = rows[0][:c]
    covered = 0
    for row in rows:
        for x in range(w):
            pixel = row[x * c:(x + 1) * c]
            if max(abs(u - v) for u, v in zip(pixel[:3], background[:3])) > 24:
                covered += 1
    return f"{path}: {covered} of {w * h} pixels covered ({100.0 * covered / (w * h):.1f} %)"


def main(args):
    if args and args[0] == "--coverage":
        for path in args[1:]:
            print(coverage(path))
        return 0
    if not args or len(args) % 2 != 0:
        print(__doc__)
        return 2
    for i in range(0, len(args), 2):
        print(compare(args[i], args[i + 1]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
