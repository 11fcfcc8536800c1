#!/usr/bin/env python3
"""Draws the segment editor's marks (position marker 12x7, start and end handles 8x8,
track and segment 9x9) and the folder image of file-choosing lines (16x16) as RGBA PNG
files. Run from this folder to remake them."""
from PngWriter import png
from Supersample import render as supersampled

SUPER = 4




def render(w, h, layers):
    """layers: (inside(x, y) in pixel units, (a, r, g, b)); later layers cover earlier ones."""
    return supersampled(w, h, layers, SUPER)


def rounded(x0, y0, x1, y1, r):
    def inside(u, v):
        if not (x0 <= u <= x1 and y0 <= v <= y1):
            return False
        cx = min(max(u, x0 + r), x1 - r)
        cy = min(max(v, y0 + r), y1 - r)
        return (u - cx) ** 2 + (v - cy) ** 2 <= r * r
    return inside


def triangle(p0, p1, p2):
    def side(a, b, u, v):
        return (b[0] - a[0]) * (v - a[1]) - (b[1] - a[1]) * (u - a[0])

    def inside(u, v):
        s0, s1, s2 = side(p0, p1, u, v), side(p1, p2, u, v), side(p2, p0, u, v)
        return (s0 >= 0 and s1 >= 0 and s2 >= 0) or (s0 <= 0 and s1 <= 0 and s2 <= 0)
    return inside


DARK = (255, 60, 64, 72)
ACCENT = (255, 30, 120, 215)
TRACK = (255, 190, 194, 200)
TRACK_EDGE = (255, 150, 154, 160)

# Position marker: a downward triangle over the track.
png("segmarker.png", 12, 7, render(12, 7, [(triangle((0.5, 0.5), (11.5, 0.5), (6, 6.8)), DARK)]))
# Start handle: its right edge marks the start, a tab pointing up at it.
png("segstart.png", 8, 8, render(8, 8, [(triangle((8, 0), (8, 8), (0, 8)), DARK),
                                        (rounded(0, 5, 8, 8, 1.2), DARK)]))
# End handle: its left edge marks the end.
png("segend.png", 8, 8, render(8, 8, [(triangle((0, 0), (0, 8), (8, 8)), DARK),
                                      (rounded(0, 5, 8, 8, 1.2), DARK)]))
# Track and segment: bars with rounded ends, stretched along the strip.
png("segtrack.png", 9, 9, render(9, 9, [(rounded(0, 1.5, 9, 7.5, 2.5), TRACK_EDGE),
                                        (rounded(0.8, 2.3, 8.2, 6.7, 1.8), TRACK)]))
png("segsegment.png", 9, 9, render(9, 9, [(rounded(0, 1, 9, 8, 2.5), ACCENT)]))

# Folder: a tab and a body in warm yellow with a darker outline.
OUTLINE = (255, 176, 128, 32)
BODY = (255, 240, 196, 90)
FRONT = (255, 250, 214, 120)
png("folderopen.png", 16, 16, render(16, 16, [
    (rounded(1, 2.5, 7, 6, 1), OUTLINE),
    (rounded(1, 4, 15, 14, 1.2), OUTLINE),
    (rounded(2, 5, 14, 13, 0.8), BODY),
    (rounded(2, 7, 14, 13, 0.8), FRONT),
]))
