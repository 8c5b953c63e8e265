#!/usr/bin/env python3
"""Sets the header fields of a linked executable that GNU ld cannot be told to leave alone.

    pe_header.py PROGRAM.exe

ld always computes the header checksum, which Windows checks only for drivers and boot-time
programs, and marks a stripped image with obsolete stripped-symbol flags. The program states
neither: checksum 0, and characteristics executable image and large-address aware alone.
"""
import struct
import sys

EXECUTABLE_IMAGE = 0x0002
LARGE_ADDRESS_AWARE = 0x0020


def main():
    path = sys.argv[1]
    with open(path, "r+b") as f:
        data = bytearray(f.read())
        if data[:2] != b"MZ":
            sys.exit(f"pe_header: {path} is not an executable")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            sys.exit(f"pe_header: {path} has no PE header")
        characteristics_at = pe + 4 + 18
        optional = pe + 24
        if struct.unpack_from("<H", data, optional)[0] != 0x20B:
            sys.exit(f"pe_header: {path} is not a 64-bit image")
        characteristics = struct.unpack_from("<H", data, characteristics_at)[0]
        if not characteristics & EXECUTABLE_IMAGE:
            sys.exit(f"pe_header: {path} is not an executable image")
        struct.pack_into("<H", data, characteristics_at, EXECUTABLE_IMAGE | LARGE_ADDRESS_AWARE)
        struct.pack_into("<I", data, optional + 64, 0)
        f.seek(0)
        f.write(data)


if __name__ == "__main__":
    main()
