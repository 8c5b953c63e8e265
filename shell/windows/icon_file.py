#!/usr/bin/env python3
"""Writes an icon file whose images are the given PNG files, whole and in the given order.

    icon_file.py OUT.ico A.png [B.png ...]
"""
import struct
import sys


def png_size(data, name):
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        sys.exit(f"icon_file: {name} is not a PNG image")
    width, height, depth, colour = struct.unpack(">IIBB", data[16:26])
    if depth != 8 or colour != 6:
        sys.exit(f"icon_file: {name} is not 8-bit RGBA")
    if width > 256 or height > 256:
        sys.exit(f"icon_file: {name} is larger than 256 x 256")
    return width, height


def main():
    out, pngs = sys.argv[1], sys.argv[2:]
    images = [open(name, "rb").read() for name in pngs]
    header = struct.pack("<HHH", 0, 1, len(images))
    entries = b""
    offset = len(header) + 16 * len(images)
    for name, data in zip(pngs, images):
        width, height = png_size(data, name)
        # 256 is written as 0: the field is one byte.
        entries += struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(data),
                               offset)
        offset += len(data)
    with open(out, "wb") as f:
        f.write(header + entries + b"".join(images))


if __name__ == "__main__":
    main()
