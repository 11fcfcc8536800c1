#!/usr/bin/env python3
"""Draws the built-in pictures of the media button strips and tracker thumbs as 32-bit
BMP files (straight alpha, bottom-up). Run from this folder to remake them."""
import struct


def write_bmp(name, w, h, pixel):
    rows = []
    for y in range(h - 1, -1, -1):
        row = bytearray()
        for x in range(w):
            a, r, g, b = pixel(x, y)
            row += bytes((b, g, r, a))
        rows.append(bytes(row))
    data = b"".join(rows)
    header = struct.pack("<2sIHHI", b"BM", 14 + 40 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 32, 0, len(data), 2835, 2835, 0, 0)
    with open(name, "wb") as f:
        f.write(header + info + data)


def box(x, y, w, h, fill, edge):
    # A box with a one-pixel edge and cut corners.
    if (x in (0, w - 1)) and (y in (0, h - 1)):
        return (0, 0, 0, 0)
    if x in (0, w - 1) or y in (0, h - 1):
        return edge
    return fill


# The icons in image-index order: a media button shows image index i from cell i + 2, so
# the players' indexes (back 0, play 1, pause 2, stop 3) name these glyphs.
ICONS = ("back", "play", "pause", "stop")


def icon(kind, x, y, w, h):
    ink = (255, 64, 64, 64)
    cx, cy = w // 2, h // 2
    s = h // 3  # half size of the glyph
    dx, dy = x - cx, y - cy
    if abs(dy) > s or abs(dx) > s:
        return (0, 0, 0, 0)
    if kind == "back":  # a bar and a triangle pointing left
        return ink if dx <= -s + 1 or s - dx <= 2 * (s - abs(dy)) else (0, 0, 0, 0)
    if kind == "play":  # a triangle pointing right
        return ink if dx + s <= 2 * (s - abs(dy)) else (0, 0, 0, 0)
    if kind == "pause":  # two bars
        return ink if abs(dx) >= max(1, s // 3) else (0, 0, 0, 0)
    if kind == "stop":  # a square
        return (255, 96, 32, 32)
    return (0, 0, 0, 0)


def strip(name, w, h, cells):
    cw = w // cells

    def pixel(x, y):
        c, lx = x // cw, x % cw
        if c >= cells:
            return (0, 0, 0, 0)
        if c == 0:
            return box(lx, y, cw, h, (255, 236, 236, 236), (255, 170, 170, 170))
        if c == 1:
            return box(lx, y, cw, h, (255, 204, 204, 204), (255, 128, 128, 128))
        return icon(ICONS[c - 2], lx, y, cw, h) if c - 2 < len(ICONS) else (0, 0, 0, 0)

    write_bmp(name, w, h, pixel)


def thumb(name, w, h):
    # A coloured face in a grey edge: tinting moves the face to the selection colour.
    write_bmp(name, w, h, lambda x, y: box(x, y, w, h, (255, 80, 140, 220), (255, 110, 110, 110)))


strip("mediastrip1.bmp", 114, 17, 5)
strip("mediastrip.bmp", 308, 20, 6)
thumb("trackthumb100.bmp", 10, 16)
thumb("trackthumb125.bmp", 12, 20)
thumb("trackthumb150.bmp", 14, 24)
