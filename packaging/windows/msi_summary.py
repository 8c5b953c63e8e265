#!/usr/bin/python3
"""Gives an MSI file the package code and the times of its summary information that a
reproducible build needs: wixl writes a random package code and the current time there.

    msi_summary.py MSI PACKAGE_CODE EPOCH

The package code becomes the revision number ({PACKAGE_CODE}, same length as wixl's) and EPOCH,
in seconds, the creation and last-saved times. The stream keeps its size, so it is rewritten in
place.
"""
import struct
import sys

import olefile

REVISION, CREATED, LAST_SAVED = 9, 12, 13
VT_LPSTR, VT_FILETIME = 30, 64
STREAM = "\x05SummaryInformation"


def patched(stream, package_code, epoch):
    data = bytearray(stream)
    (section,) = struct.unpack_from("<I", data, 44)
    _, count = struct.unpack_from("<II", data, section)
    offsets = dict(struct.unpack_from("<II", data, section + 8 + 8 * i) for i in range(count))
    seen = set()
    for pid, offset in offsets.items():
        at = section + offset
        (kind,) = struct.unpack_from("<H", data, at)
        if pid == REVISION and kind == VT_LPSTR:
            (size,) = struct.unpack_from("<I", data, at + 4)
            text = ("{" + package_code.upper() + "}").encode("ascii") + b"\0"
            if len(text) != size:
                raise SystemExit(f"revision number of {size} bytes, expected {len(text)}")
            data[at + 8:at + 8 + size] = text
            seen.add(pid)
        elif pid in (CREATED, LAST_SAVED) and kind == VT_FILETIME:
            # FILETIME: 100 ns intervals since 1601-01-01.
            struct.pack_into("<Q", data, at + 4, (epoch + 11644473600) * 10_000_000)
            seen.add(pid)
    missing = {REVISION, CREATED, LAST_SAVED} - seen
    if missing:
        raise SystemExit(f"summary information lacks properties {sorted(missing)}")
    return bytes(data)


def main():
    path, package_code, epoch = sys.argv[1], sys.argv[2], int(sys.argv[3])
    with olefile.OleFileIO(path, write_mode=True) as msi:
        msi.write_stream(STREAM, patched(msi.openstream(STREAM).read(), package_code, epoch))


if __name__ == "__main__":
    main()
