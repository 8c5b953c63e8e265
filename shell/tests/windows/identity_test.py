#!/usr/bin/python3
"""Reads the Windows executable back and checks its header and resources field by field.

    identity_test.py PROGRAM.exe ICONS_DIR WINDOW_ICON_SOURCE VERSION PRODUCT

WINDOW_ICON_SOURCE is the generated C++ that holds the window icon's pixels, as compiled into the
program. Debian's python3 (for python3-pefile).
"""
import re
import struct
import sys
import unittest
import zlib

import pefile

PROGRAM, ICONS, WINDOW_ICON, VERSION, PRODUCT = sys.argv[1:6]
ICON_SIZES = [32, 16, 24, 48, 64, 256]
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
ENGLISH_US = 1033


def read(path, mode="rb"):
    with open(path, mode) as f:
        return f.read()


def decode_png(data):
    """Pixels of an 8-bit RGBA, non-interlaced PNG as bytes, rows top to bottom."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG stream"
    pos, chunks = 8, {}
    idat = b""
    while pos < len(data):
        length, kind = struct.unpack_from(">I4s", data, pos)
        body = data[pos + 8:pos + 8 + length]
        crc = struct.unpack_from(">I", data, pos + 8 + length)[0]
        assert zlib.crc32(kind + body) == crc, f"bad CRC in {kind}"
        if kind == b"IDAT":
            idat += body
        chunks.setdefault(kind, body)
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", chunks[b"IHDR"])
    assert (depth, colour, interlace) == (8, 6, 0), "not 8-bit RGBA, non-interlaced"
    raw = zlib.decompress(idat)
    stride, bpp = width * 4, 4
    out, prev = bytearray(), bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        row = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = row[x - bpp] if x >= bpp else 0
            b = prev[x]
            c = prev[x - bpp] if x >= bpp else 0
            if kind == 1:
                row[x] = (row[x] + a) & 0xFF
            elif kind == 2:
                row[x] = (row[x] + b) & 0xFF
            elif kind == 3:
                row[x] = (row[x] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                row[x] = (row[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
            else:
                assert kind == 0, f"unknown filter {kind}"
        out += row
        prev = row
    return width, height, bytes(out)


class Identity(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pe = pefile.PE(PROGRAM)
        cls.resources = {}
        for kind in cls.pe.DIRECTORY_ENTRY_RESOURCE.entries:
            for name in kind.directory.entries:
                for language in name.directory.entries:
                    entry = language.data.struct
                    cls.resources[(kind.id, name.id, language.id)] = cls.pe.get_data(
                        entry.OffsetToData, entry.Size)

    def resource(self, kind, name):
        return self.resources[(kind, name, ENGLISH_US)]

    def test_header(self):
        header, optional = self.pe.FILE_HEADER, self.pe.OPTIONAL_HEADER
        fields = {
            "machine": (header.Machine, 0x8664),
            # executable image | large-address aware
            "characteristics": (header.Characteristics, 0x0022),
            "subsystem (GUI)": (optional.Subsystem, 2),
            "OS version": ((optional.MajorOperatingSystemVersion,
                            optional.MinorOperatingSystemVersion), (6, 0)),
            "subsystem version": ((optional.MajorSubsystemVersion,
                                   optional.MinorSubsystemVersion), (6, 0)),
            # high-entropy VA | dynamic base | NX compatible | terminal-server aware
            "DLL characteristics": (optional.DllCharacteristics, 0x0020 | 0x0040 | 0x0100 | 0x8000),
            "stack": ((optional.SizeOfStackReserve, optional.SizeOfStackCommit), (1 << 20, 4096)),
            "heap": ((optional.SizeOfHeapReserve, optional.SizeOfHeapCommit), (1 << 20, 4096)),
            "checksum": (optional.CheckSum, 0),
            "signature": (optional.DATA_DIRECTORY[4].Size, 0),
        }
        for name, (found, wanted) in fields.items():
            with self.subTest(name):
                self.assertEqual(found, wanted)

    def test_needs_no_mingw_runtime_library(self):
        dlls = {entry.dll.decode().lower() for entry in self.pe.DIRECTORY_ENTRY_IMPORT}
        self.assertFalse({d for d in dlls if d.startswith(("libgcc", "libstdc++", "libwinpthread"))})
        # The loader is taken at run time, so that a machine without it reaches the dialog.
        self.assertNotIn("webview2loader.dll", dlls)

    def test_resources_are_exactly_these_in_us_english(self):
        wanted = {(RT_ICON, i, ENGLISH_US) for i in range(1, 7)}
        wanted |= {(RT_GROUP_ICON, 32512, ENGLISH_US), (RT_VERSION, 1, ENGLISH_US),
                   (RT_MANIFEST, 1, ENGLISH_US)}
        self.assertEqual(set(self.resources), wanted)

    def test_version_record(self):
        fixed = self.pe.VS_FIXEDFILEINFO[0]
        major, minor, patch = (int(part) for part in VERSION.split("."))
        ms, ls = (major << 16) | minor, patch << 16
        fields = {
            "signature": (fixed.Signature, 0xFEEF04BD),
            "structure version": (fixed.StrucVersion, 0x00010000),
            "file version": ((fixed.FileVersionMS, fixed.FileVersionLS), (ms, ls)),
            "product version": ((fixed.ProductVersionMS, fixed.ProductVersionLS), (ms, ls)),
            "flags mask": (fixed.FileFlagsMask, 0x3F),
            "flags": (fixed.FileFlags, 0),
            "OS": (fixed.FileOS, 0x00040004),
            "type": (fixed.FileType, 1),
            "subtype": (fixed.FileSubtype, 0),
            "date": ((fixed.FileDateMS, fixed.FileDateLS), (0, 0)),
        }
        for name, (found, wanted) in fields.items():
            with self.subTest(name):
                self.assertEqual(found, wanted)

        string_infos = [i for info in self.pe.FileInfo[0] if info.Key == b"StringFileInfo"
                        for i in info.StringTable]
        self.assertEqual([t.LangID for t in string_infos], [b"000004b0"])
        self.assertEqual(list(string_infos[0].entries.items()), [
            (b"CompanyName", PRODUCT.encode()),
            (b"FileDescription", PRODUCT.encode()),
            (b"FileVersion", VERSION.encode()),
            (b"ProductName", PRODUCT.encode()),
            (b"ProductVersion", VERSION.encode()),
        ])
        variables = [var.entry for info in self.pe.FileInfo[0] if info.Key == b"VarFileInfo"
                     for var in info.Var]
        self.assertEqual(variables, [{b"Translation": "0x0000 0x04b0"}])

    def test_icon_group_holds_the_six_png_images_in_order(self):
        group = self.resource(RT_GROUP_ICON, 32512)
        self.assertEqual(struct.unpack_from("<HHH", group), (0, 1, 6))
        self.assertEqual(len(group), 6 + 6 * 14)
        for index, size in enumerate(ICON_SIZES):
            with self.subTest(size=size):
                png = read(f"{ICONS}/{size}x{size}.png")
                entry = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * index)
                self.assertEqual(entry, (size % 256, size % 256, 0, 0, 1, 32, len(png), index + 1))
                image = self.resource(RT_ICON, index + 1)
                self.assertEqual(image, png)
                width, height, _ = decode_png(image)
                self.assertEqual((width, height), (size, size))

    def test_32x32_image_is_the_window_icon(self):
        _, _, pixels = decode_png(self.resource(RT_ICON, 1))
        source = read(WINDOW_ICON, "r")
        table = source[source.index("kPixels[4096] = {"):]
        window_icon = bytes(int(n) for n in re.findall(r"\d+", table[table.index("{"):
                                                                      table.index("}")]))
        self.assertEqual(len(window_icon), 4096)
        self.assertEqual(pixels, window_icon)

    def test_manifest_asks_for_common_controls_6_and_nothing_else(self):
        text = self.resource(RT_MANIFEST, 1).decode()
        self.assertNotRegex(text, r"requestedExecutionLevel|dpiAware|supportedOS|longPathAware")
        self.assertEqual(re.findall(r"<(\w+)", text),
                         ["assembly", "dependency", "dependentAssembly", "assemblyIdentity"])
        self.assertIn('xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0"', text)
        identity = dict(re.findall(r'(\w+)="([^"]*)"', text[text.index("<assemblyIdentity"):]))
        self.assertEqual(identity, {
            "type": "win32",
            "name": "Microsoft.Windows.Common-Controls",
            "version": "6.0.0.0",
            "processorArchitecture": "*",
            "publicKeyToken": "6595b64144ccf1df",
            "language": "*",
        })


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
