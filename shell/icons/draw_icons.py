#!/usr/bin/env python3
"""Draw tansyfold's icon images: a save sheet with a folded corner and a
cluster of tansy flower heads, in the page's warm palette.

Standard library only. The output is deterministic: the same Python and zlib
give byte-identical files on every run, so a rerun shows up in git only when
the drawing itself changed.

    python3 shell/icons/draw_icons.py            # writes next to this script
    python3 shell/icons/draw_icons.py OUT_DIR    # writes into OUT_DIR
"""

import math
import os
import struct
import sys
import zlib

# The page's palette, plus a few shades mixed from it for depth.
BROWN = (0x1a, 0x08, 0x00)
BROWN_HI = (0x3a, 0x18, 0x02)
ORANGE = (0xff, 0x9b, 0x3c)
ORANGE_DEEP = (0xd4, 0x64, 0x0a)
GOLD = (0xff, 0xd7, 0x00)
GOLD_PALE = (0xff, 0xf0, 0x8a)
TAN = (0xe8, 0xb0, 0x7a)
TAN_SHADE = (0xc8, 0x84, 0x4a)


# ---------------------------------------------------------------- geometry
# Each shape is a signed distance in pixels: negative inside, positive
# outside. Intersections of half-planes use the largest distance, which is
# exact inside and never larger than the true distance outside; the
# renderer relies on that to skip supersampling far from every edge.

def half_plane(nx, ny, c):
    """Inside where nx*x + ny*y <= c; (nx, ny) need not be unit length."""
    k = math.hypot(nx, ny)
    nx, ny, c = nx / k, ny / k, c / k
    return lambda x, y: nx * x + ny * y - c


def intersect(*fs):
    return lambda x, y: max(f(x, y) for f in fs)


def rect(x0, y0, x1, y1):
    return intersect(half_plane(-1, 0, -x0), half_plane(1, 0, x1),
                     half_plane(0, -1, -y0), half_plane(0, 1, y1))


def disc(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) - r


def capsule(ax, ay, bx, by, r):
    dx, dy = bx - ax, by - ay
    dd = dx * dx + dy * dy

    def f(x, y):
        t = ((x - ax) * dx + (y - ay) * dy) / dd
        t = 0.0 if t < 0.0 else 1.0 if t > 1.0 else t
        return math.hypot(x - ax - t * dx, y - ay - t * dy) - r
    return f


def grow(f, d):
    return lambda x, y: f(x, y) - d


def solid(rgb, a=1.0):
    return lambda x, y: (rgb[0], rgb[1], rgb[2], a)


def linear(p0, c0, p1, c1):
    """Colour ramp along the segment p0 -> p1, clamped at both ends."""
    dx, dy = p1[0] - p0[0], p1[1] - p0[1]
    dd = dx * dx + dy * dy

    def f(x, y):
        t = ((x - p0[0]) * dx + (y - p0[1]) * dy) / dd
        t = 0.0 if t < 0.0 else 1.0 if t > 1.0 else t
        return (c0[0] + (c1[0] - c0[0]) * t, c0[1] + (c1[1] - c0[1]) * t,
                c0[2] + (c1[2] - c0[2]) * t, 1.0)
    return f


# ---------------------------------------------------------------- artwork

def snap(v, n, small):
    """Small icons put edges on pixel boundaries so they stay crisp."""
    return float(round(v * n)) if small else v * n


def lens(ax, ay, bx, by, h):
    """A pointed leaf from a to b, h wide at its middle on either side."""
    dx, dy = bx - ax, by - ay
    length = math.hypot(dx, dy)
    nx, ny = -dy / length, dx / length
    rad = (length * length / 4.0 + h * h) / (2.0 * h)
    off = rad - h
    mx, my = (ax + bx) / 2.0, (ay + by) / 2.0
    return intersect(disc(mx + nx * off, my + ny * off, rad),
                     disc(mx - nx * off, my - ny * off, rad))


# The small sizes are placed by hand on the pixel grid: fold size, flower
# head centres, head radius and the y of the fork where the stems meet. Heads
# keep clear of the fold, and the stem runs down the middle of one pixel
# column.
SMALL = {
    16: (5, [(5.0, 7.0), (11.0, 8.0), (8.0, 11.0)], 2.0, 12.0),
    24: (7, [(7.5, 10.5), (14.5, 11.5), (10.5, 16.5)], 3.0, 19.0),
    32: (8, [(8.5, 11.5), (15.5, 10.5), (22.5, 13.5), (11.5, 18.5),
             (19.5, 19.5)], 3.5, 25.0),
}


def design(n):
    """Layers (distance, colour), bottom first, for an n x n image.

    The small sizes are not a shrunk copy of the large one: heads sit on the
    pixel grid with a gap of sheet colour around each, strokes stay whole
    pixels, and texture and shadows that would only turn to mud are left out.
    """
    small = n <= 32
    bw = {16: 1, 24: 1, 32: 2, 48: 2, 64: 3}.get(n, n / 24.0)

    # The sheet: square corners like every box on the page, top-right
    # corner folded down over the inside.
    x0 = snap(0.09, n, small)
    x1 = n - x0
    y0 = snap(0.03, n, small)
    y1 = n - y0
    f = float(SMALL[n][0]) if small else n * 0.30
    cut = x1 - f - y0          # the fold line: x - y = cut
    sheet = intersect(rect(x0, y0, x1, y1), half_plane(1, -1, cut))
    inner = grow(sheet, -bw)
    flap = intersect(half_plane(-1, 0, -(x1 - f)), half_plane(0, 1, y0 + f),
                     half_plane(1, -1, cut))
    flap_inner = grow(flap, -bw)

    layers = []
    if n >= 48:
        # A soft drop shadow keeps the dark sheet apart from dark desktops.
        off = n * 0.012
        sh = intersect(rect(x0 + off, y0 + off * 2, x1 + off, y1 + off * 2),
                       half_plane(1, -1, cut - off))
        layers.append((grow(sh, n * 0.004), solid((0, 0, 0), 0.35)))
    layers.append((sheet, solid(ORANGE)))
    layers.append((inner, linear((x0, y0), BROWN_HI, (x0, y1), BROWN)))
    if n >= 48:
        # The flap casts a shadow on the sheet beside and below the fold.
        d = n * 0.03
        sh = intersect(half_plane(-1, 0, -(x1 - f - d)),
                       half_plane(0, 1, y0 + f + d),
                       half_plane(1, -1, cut + d * 0.5))
        layers.append((intersect(sh, inner), solid((0, 0, 0), 0.35)))
    paper = linear((x1 - f, y0 + f), TAN, (x1 - f / 2, y0 + f / 2), TAN_SHADE)
    if small:
        # An outline around a flap this small would leave no paper to see:
        # keep only the sheet's own edge along the fold.
        layers.append((intersect(flap, grow(half_plane(1, -1, cut), -bw)),
                       paper))
    else:
        layers.append((flap, solid(ORANGE)))
        layers.append((flap_inner, paper))

    # The tansy: a flat-topped cluster of button heads on stems that meet
    # at a fork, with a pair of leaves on the main stem.
    if small:
        _, heads, r, fork_y = SMALL[n]
        fork = (n / 2.0 - 0.5, fork_y)
        stem_r = 0.5
        base = (n / 2.0 - 0.5, y1 - bw - stem_r)
        gap = 1.0
    else:
        r = n * 0.09
        heads = [(0.30, 0.42), (0.48, 0.36), (0.68, 0.46),
                 (0.38, 0.60), (0.58, 0.62)]
        heads = [(hx * n, hy * n) for hx, hy in heads]
        fork = (0.48 * n, 0.76 * n)
        stem_r = n * 0.014
        base = (0.48 * n, y1 - bw - stem_r)
        gap = n * 0.016

    layers.append((capsule(base[0], base[1], fork[0], fork[1], stem_r),
                   solid(TAN)))
    for hx, hy in heads:
        layers.append((capsule(fork[0], fork[1], hx, hy, stem_r),
                       solid(TAN)))
    if n >= 48:
        # Leaves in the deep orange of the page's save button.
        ly = fork[1] + (base[1] - fork[1]) * 0.45
        for side in (-1, 1):
            tip = (fork[0] + side * n * 0.17, ly - n * 0.09)
            layers.append((lens(fork[0], ly, tip[0], tip[1],
                                max(1.0, n * 0.035)),
                           linear((fork[0], ly), ORANGE_DEEP, tip, ORANGE)))

    for hx, hy in heads:
        # A ring of sheet colour parts heads that overlap.
        layers.append((intersect(disc(hx, hy, r + gap), inner), solid(BROWN)))
        if n >= 48:
            layers.append((disc(hx, hy, r), solid(ORANGE_DEEP)))
            face = r - max(1.0, n * 0.012)
        else:
            face = r
        layers.append((disc(hx, hy, face),
                       linear((hx - r, hy - r), GOLD_PALE,
                              (hx + r * 0.6, hy + r * 0.6), GOLD)))
        if n >= 64:
            # The buttons of tansy are packed with tiny florets.
            fr = r * 0.12
            for k in range(6):
                a = k * math.pi / 3 + 0.3
                layers.append((disc(hx + math.cos(a) * r * 0.5,
                                    hy + math.sin(a) * r * 0.5, fr),
                               solid(ORANGE, 0.6)))
            layers.append((disc(hx, hy, fr), solid(ORANGE, 0.6)))
    return layers


# ---------------------------------------------------------------- renderer

def shade(layers, x, y):
    """Straight-alpha colour of one sample, compositing bottom to top."""
    r = g = b = a = 0.0
    for dist, colour in layers:
        if dist(x, y) <= 0.0:
            cr, cg, cb, ca = colour(x, y)
            na = ca + a * (1.0 - ca)
            if na > 0.0:
                k = a * (1.0 - ca)
                r = (cr * ca + r * k) / na
                g = (cg * ca + g * k) / na
                b = (cb * ca + b * k) / na
            a = na
    return r, g, b, a


def render(n, ss):
    """RGBA rows for an n x n image, supersampled ss x ss near edges."""
    layers = design(n)
    near = 0.75  # beyond this distance from every edge a pixel is uniform
    offs = [(i + 0.5) / ss for i in range(ss)]
    rows = []
    for py in range(n):
        row = bytearray()
        for px in range(n):
            cx, cy = px + 0.5, py + 0.5
            if all(abs(d(cx, cy)) > near for d, _ in layers):
                samples = [shade(layers, cx, cy)]
            else:
                samples = [shade(layers, px + ox, py + oy)
                           for oy in offs for ox in offs]
            # Average premultiplied so edges do not darken or lighten.
            sa = sum(s[3] for s in samples)
            if sa <= 0.0:
                row += b"\0\0\0\0"
                continue
            out = [sum(s[i] * s[3] for s in samples) / sa for i in range(3)]
            out.append(sa / len(samples) * 255.0)
            row += bytes(min(255, max(0, int(v + 0.5))) for v in out)
        rows.append(bytes(row))
    return rows


# ---------------------------------------------------------------- encoders

def png(n, rows):
    """A PNG stream: 8-bit RGBA (colour type 6), not interlaced."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff))

    bpp = 4
    raw = bytearray()
    prev = bytes(n * bpp)
    for row in rows:
        # Per row, keep whichever filter leaves the smallest absolute sum,
        # the usual heuristic; ties go to the lower filter number.
        best = None
        for ftype in range(5):
            line = _filter(ftype, row, prev, bpp)
            score = sum(v if v < 128 else 256 - v for v in line)
            if best is None or score < best[0]:
                best = (score, ftype, line)
        raw.append(best[1])
        raw += best[2]
        prev = row
    ihdr = struct.pack(">IIBBBBB", n, n, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def _filter(ftype, row, prev, bpp):
    out = bytearray(len(row))
    for i, v in enumerate(row):
        a = row[i - bpp] if i >= bpp else 0
        b = prev[i]
        c = prev[i - bpp] if i >= bpp else 0
        if ftype == 0:
            p = 0
        elif ftype == 1:
            p = a
        elif ftype == 2:
            p = b
        elif ftype == 3:
            p = (a + b) >> 1
        else:
            p = _paeth(a, b, c)
        out[i] = (v - p) & 0xff
    return out


def ico(entries):
    """An ICO whose images are whole PNG streams, in the order given."""
    head = struct.pack("<HHH", 0, 1, len(entries))
    offset = len(head) + 16 * len(entries)
    dirs, blobs = b"", b""
    for n, data in entries:
        side = 0 if n >= 256 else n
        dirs += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32,
                            len(data), offset)
        offset += len(data)
        blobs += data
    return head + dirs + blobs


def icns(entries):
    body = b"".join(kind + struct.pack(">I", 8 + len(data)) + data
                    for kind, data in entries)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


# ---------------------------------------------------------------- main

def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(
        os.path.abspath(__file__))
    os.makedirs(out, exist_ok=True)

    images = {}
    for n in (16, 24, 32, 48, 64, 128, 256, 512):
        # More samples where a pixel is a large share of the picture.
        images[n] = png(n, render(n, 8 if n <= 64 else 4))

    files = {
        "16x16.png": images[16], "24x24.png": images[24],
        "32x32.png": images[32], "48x48.png": images[48],
        "64x64.png": images[64], "128x128.png": images[128],
        "128x128@2x.png": images[256], "256x256.png": images[256],
        # Windows lists the 32 first: it is the image the window uses.
        "icon.ico": ico([(n, images[n]) for n in (32, 16, 24, 48, 64, 256)]),
        "icon.icns": icns([
            (b"icp4", images[16]), (b"icp5", images[32]),
            (b"icp6", images[64]), (b"ic07", images[128]),
            (b"ic08", images[256]), (b"ic09", images[512]),
            (b"ic11", images[32]), (b"ic12", images[64]),
            (b"ic13", images[256]), (b"ic14", images[512]),
        ]),
    }
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as fh:
            fh.write(data)
        print("%-16s %7d bytes" % (name, len(data)))


if __name__ == "__main__":
    main()
