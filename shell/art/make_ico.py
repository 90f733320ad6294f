#!/usr/bin/env python3
"""Writes an icon file of 32-bit BMP (DIB) entries from raw RGBA pixels.

usage: make_ico.py out.ico SIZE:pixels.rgba [SIZE:pixels.rgba ...]
Each pixels file holds SIZE x SIZE pixels, four bytes each (red, green, blue, alpha), rows from the top.
"""
import struct
import sys


def bmp_entry(size, rgba):
    if len(rgba) != size * size * 4:
        raise SystemExit(f"{size}x{size}: expected {size * size * 4} bytes, got {len(rgba)}")
    mask_stride = (size + 31) // 32 * 4
    colour = bytearray()
    mask = bytearray()
    for y in reversed(range(size)):  # BMP rows go from the bottom up
        row = rgba[y * size * 4:(y + 1) * size * 4]
        bits = bytearray(mask_stride)
        for x in range(size):
            r, g, b, a = row[x * 4:x * 4 + 4]
            colour += bytes((b, g, r, a))
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    # The height counts the colour rows and the mask rows.
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(colour) + len(mask), 0, 0, 0, 0)
    return header + bytes(colour) + bytes(mask)


def main(argv):
    if len(argv) < 3:
        raise SystemExit(__doc__)
    images = []
    for size_and_path in argv[2:]:
        size_text, path = size_and_path.split(":", 1)
        size = int(size_text)
        with open(path, "rb") as f:
            images.append((size, bmp_entry(size, f.read())))
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for size, data in images:
        side = 0 if size == 256 else size
        out += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for _, data in images:
        out += data
    with open(argv[1], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main(sys.argv)
