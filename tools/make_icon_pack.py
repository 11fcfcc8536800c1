#!/usr/bin/env python3
"""Draws the program's stock icons (dlg_error, dlg_warning, dlg_question,
dlg_information, file, folder) at 16, 24, 32 and 48 px and packs them as icon groups
into the packed resource file given as the only argument (icons.zkres).

Pack layout: "ZKRES0", then per entry a 32-bit length and the bytes, then the UTF-8
INI index ([icon] _<id>=offset, [icogrp] <name>=offset) and its 32-bit length."""
import math
import struct
import sys

SIZES = (16, 24, 32, 48)
SUPER = 4  # samples per pixel side


def disc(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x < x1 and y0 <= y < y1


def triangle(ax, ay, bx, by, cx, cy):
    def inside(x, y):
        def side(px, py, qx, qy):
            return (qx - px) * (y - py) - (qy - py) * (x - px)
        s1, s2, s3 = side(ax, ay, bx, by), side(bx, by, cx, cy), side(cx, cy, ax, ay)
        return (s1 >= 0 and s2 >= 0 and s3 >= 0) or (s1 <= 0 and s2 <= 0 and s3 <= 0)
    return inside


def bar(x0, y0, x1, y1, half):
    # A thick line segment with round ends.
    def inside(x, y):
        dx, dy = x1 - x0, y1 - y0
        t = max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / (dx * dx + dy * dy)))
        px, py = x0 + t * dx, y0 + t * dy
        return (x - px) ** 2 + (y - py) ** 2 <= half * half
    return inside


def ring(cx, cy, r, half, start, end):
    # An arc from start to end degrees (clockwise from the top).
    def inside(x, y):
        d = math.hypot(x - cx, y - cy)
        if abs(d - r) > half:
            return False
        a = math.degrees(math.atan2(x - cx, cy - y)) % 360
        return start <= a <= end
    return inside


# Each icon: layers of (shape in unit coordinates 0..1, ARGB), painted in order.
def shapes(name):
    white = (255, 255, 255, 255)
    if name == "dlg_error":
        red = (255, 200, 40, 40)
        return [(disc(0.5, 0.5, 0.47), red), (bar(0.32, 0.32, 0.68, 0.68, 0.07), white),
                (bar(0.68, 0.32, 0.32, 0.68, 0.07), white)]
    if name == "dlg_warning":
        amber = (255, 240, 180, 20)
        dark = (255, 40, 30, 10)
        return [(triangle(0.5, 0.04, 0.97, 0.94, 0.03, 0.94), amber), (rect(0.45, 0.3, 0.55, 0.66), dark),
                (disc(0.5, 0.79, 0.06), dark)]
    if name == "dlg_question":
        blue = (255, 40, 100, 200)
        return [(disc(0.5, 0.5, 0.47), blue), (ring(0.5, 0.38, 0.15, 0.055, 0, 200), white),
                (rect(0.45, 0.5, 0.55, 0.64), white), (disc(0.5, 0.78, 0.06), white)]
    if name == "dlg_information":
        blue = (255, 30, 110, 210)
        return [(disc(0.5, 0.5, 0.47), blue), (disc(0.5, 0.27, 0.07), white), (rect(0.44, 0.41, 0.56, 0.78), white)]
    if name == "file":
        edge = (255, 120, 120, 130)
        paper = (255, 250, 250, 250)
        return [(rect(0.16, 0.04, 0.84, 0.96), edge), (rect(0.2, 0.08, 0.8, 0.92), paper),
                (triangle(0.6, 0.04, 0.84, 0.04, 0.84, 0.28), (0, 0, 0, 0)),
                (triangle(0.6, 0.04, 0.6, 0.28, 0.84, 0.28), edge)]
    if name == "folder":
        back = (255, 220, 170, 60)
        front = (255, 245, 200, 90)
        return [(rect(0.04, 0.14, 0.44, 0.3), back), (rect(0.04, 0.22, 0.96, 0.88), back),
                (rect(0.04, 0.34, 0.96, 0.88), front)]
    raise ValueError(name)


def render(name, n):
    layers = shapes(name)
    pixels = []
    for y in range(n):
        for x in range(n):
            acc = [0.0, 0.0, 0.0, 0.0]  # premultiplied r, g, b and alpha
            for sy in range(SUPER):
                for sx in range(SUPER):
                    u, v = (x + (sx + 0.5) / SUPER) / n, (y + (sy + 0.5) / SUPER) / n
                    colour = (0, 0, 0, 0)
                    for inside, argb in layers:
                        if inside(u, v):
                            colour = argb
                    a = colour[0] / 255.0
                    acc[0] += colour[1] * a
                    acc[1] += colour[2] * a
                    acc[2] += colour[3] * a
                    acc[3] += a
            count = SUPER * SUPER
            alpha = acc[3] / count
            if alpha <= 0:
                pixels.append((0, 0, 0, 0))
            else:
                pixels.append((round(alpha * 255), round(acc[0] / acc[3]), round(acc[1] / acc[3]),
                               round(acc[2] / acc[3])))
    return pixels


def icon_dib(n, pixels):
    # 32-bit rows bottom-up, then the AND mask (all zero: the alpha decides).
    rows = bytearray()
    for y in range(n - 1, -1, -1):
        for x in range(n):
            a, r, g, b = pixels[y * n + x]
            rows += bytes((b, g, r, a))
    mask = bytes(((n + 31) // 32) * 4 * n)
    header = struct.pack("<IiiHHIIiiII", 40, n, n * 2, 1, 32, 0, len(rows) + len(mask), 2835, 2835, 0, 0)
    return header + bytes(rows) + mask


def group_directory(entries):
    out = struct.pack("<HHH", 0, 1, len(entries))
    for n, ident in entries:
        out += struct.pack("<BBBBHHIH", n & 0xFF, n & 0xFF, 0, 0, 1, 32, 0, ident)
    return out


def main():
    data = bytearray(b"ZKRES0")
    index = {"icon": [], "icogrp": []}

    def add(section, key, payload):
        offset = len(data)
        data.extend(struct.pack("<I", len(payload)))
        data.extend(payload)
        index[section].append(f"{key}={offset}")

    ident = 1
    for name in ("dlg_error", "dlg_warning", "dlg_question", "dlg_information", "file", "folder"):
        entries = []
        for n in SIZES:
            add("icon", f"_{ident}", icon_dib(n, render(name, n)))
            entries.append((n, ident))
            ident += 1
        add("icogrp", name, group_directory(entries))
    text = "\ufeff" + "".join(f"[{s}]\r\n" + "".join(line + "\r\n" for line in lines) for s, lines in index.items())
    encoded = text.encode("utf-8")
    with open(sys.argv[1], "wb") as f:
        f.write(bytes(data) + encoded + struct.pack("<I", len(encoded)))


if __name__ == "__main__":
    main()
