#!/usr/bin/env python3
"""Writes the default button theme "Aqua": three 48 x 32 glossy pill images (32-bit BMP
with alpha, one per state) and the btn.ini that cuts them into nine parts.

Run from the repository root: python3 tools/make_aqua_theme.py
"""
import math
import os
import struct

W, H = 48, 32
SIDE, CAP = 14, 10  # left/right part width, top/bottom part height
RADIUS = 12.0
OUT = os.path.join("resources", "All", "Buttons", "Aqua")

STATES = [
    # file, top colour, bottom colour, gloss strength
    ("aqua_normal.bmp", (120, 190, 250), (20, 100, 200), 0.55),
    ("aqua_hover.bmp", (150, 210, 255), (40, 130, 230), 0.65),
    ("aqua_click.bmp", (60, 140, 220), (10, 70, 160), 0.30),
]


def coverage(x, y):
    """Anti-aliased coverage of the rounded rectangle at the pixel centre."""
    px, py = x + 0.5, y + 0.5
    cx = min(max(px, RADIUS), W - RADIUS)
    cy = min(max(py, RADIUS), H - RADIUS)
    d = math.hypot(px - cx, py - cy)
    return min(max(RADIUS - d + 0.5, 0.0), 1.0)


def pixel(x, y, top, bottom, gloss):
    t = y / (H - 1)
    rgb = [a + (b - a) * t for a, b in zip(top, bottom)]
    if y < H * 0.45:  # the highlight on the upper half
        g = gloss * (1 - y / (H * 0.45))
        rgb = [c + (255 - c) * g for c in rgb]
    if coverage(x, y) < 1 and coverage(x, y) > 0:  # a darker rim on the edge
        rgb = [c * 0.8 for c in rgb]
    a = round(255 * coverage(x, y))
    r, g_, b = (max(0, min(255, round(c))) for c in rgb)
    return bytes((b, g_, r, a))


def write_bmp(path, top, bottom, gloss):
    rows = []
    for y in range(H - 1, -1, -1):  # bottom-up
        rows.append(b"".join(pixel(x, y, top, bottom, gloss) for x in range(W)))
    data = b"".join(rows)
    info = struct.pack("<IiiHHIIiiII", 40, W, H, 1, 32, 0, len(data), 2835, 2835, 0, 0)
    header = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(data), 0, 0, 14 + len(info))
    with open(path, "wb") as f:
        f.write(header + info + data)


def parts(file):
    l, r, t, b = SIDE, W - SIDE, CAP, H - CAP
    rects = [
        ("LeftTop", 0, 0, l, t), ("Top", l, 0, r, t), ("RightTop", r, 0, W, t),
        ("Right", r, t, W, b), ("RightBottom", r, b, W, H), ("Bottom", l, b, r, H),
        ("LeftBottom", 0, b, l, H), ("Left", 0, t, l, b), ("Center", l, t, r, b),
    ]
    return "".join(f"{k}={file},{x0},{y0},{x1},{y1}\r\n" for k, x0, y0, x1, y1 in rects)


def main():
    os.makedirs(OUT, exist_ok=True)
    ini = []
    for section, (file, top, bottom, gloss) in zip(["NormalState", "HoverState", "ClickState"], STATES):
        write_bmp(os.path.join(OUT, file), top, bottom, gloss)
        ini.append(f"[{section}]\r\n" + parts(file) + "\r\n")
    ini.append("[TextParams]\r\nColor=255,255,255\r\nBtnOffset=0\r\nBtnMinWidth=60\r\nFiltering=Bilinear\r\n")
    with open(os.path.join(OUT, "btn.ini"), "w", newline="") as f:
        f.write("".join(ini))


if __name__ == "__main__":
    main()
