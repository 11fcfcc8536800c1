#!/usr/bin/env python3
"""Draws the pictures of the file strip: the two selection-frame masks (7 x 256, 8-bit
grey BMP with a palette; the frame's alpha is 765 - (r + g + b), so lighter is more
transparent) and the tile drop shadow (139 x 125 RGBA PNG, a nine-slice image with
30-pixel margins). Run from this folder to remake them."""
import math
import struct
import zlib


def grey_bmp(name, w, h, alpha):
    """alpha(x, y) in 0..246 becomes the grey (765 - alpha) / 3."""
    pitch = (w + 3) & ~3
    rows = []
    for y in range(h - 1, -1, -1):
        row = bytearray()
        for x in range(w):
            a = max(0, min(246, int(round(alpha(x, y)))))
            row.append(255 - (a + 2) // 3)
        row += b"\x00" * (pitch - w)
        rows.append(bytes(row))
    data = b"".join(rows)
    palette = b"".join(bytes((i, i, i, 0)) for i in range(256))
    offset = 14 + 40 + len(palette)
    header = struct.pack("<2sIHHI", b"BM", offset + len(data), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 8, 0, len(data), 2835, 2835, 256, 0)
    with open(name, "wb") as f:
        f.write(header + info + palette + data)


def png(name, w, h, pixel):
    raw = b"".join(b"\x00" + bytes(v for x in range(w) for v in pixel(x, y)) for y in range(h))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    with open(name, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


W, H = 7, 256


def ring(x, y):
    """0 on the outer ring, 1 on the second, 2 inside; the corners are cut round."""
    dx, dy = min(x, W - 1 - x), min(y, H - 1 - y)
    if dx == 0 and dy == 0:
        return -1  # the very corner stays clear
    return min(dx, dy, 2)


def border_mask(x, y):
    r = ring(x, y)
    return {-1: 40, 0: 170, 1: 30, 2: 0}[r]


def selected_mask(x, y):
    r = ring(x, y)
    if r == -1:
        return 90
    if r == 0:
        return 230
    # A soft fill, a little stronger at the top.
    return 120 - 40 * y / (H - 1) + (25 if r == 1 else 0)


grey_bmp("selframe1.bmp", W, H, border_mask)
grey_bmp("selframe2.bmp", W, H, selected_mask)

SW, SH = 139, 125
# The picture covers (8, 8) to (SW - 12, SH - 12); the shadow falls 2 px right, 3 down.
L, T, R, B = 10, 11, SW - 10, SH - 9


def shadow(x, y):
    cx, cy = x + 0.5, y + 0.5
    dx = max(L - cx, 0, cx - R)
    dy = max(T - cy, 0, cy - B)
    d = math.hypot(dx, dy)
    a = 120 * math.exp(-(d / 3.5) ** 2)
    return (0, 0, 0, int(round(a)))


png("slideshadow.png", SW, SH, shadow)
