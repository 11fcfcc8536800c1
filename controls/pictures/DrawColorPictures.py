#!/usr/bin/env python3
"""Draws the pictures of the colour controls as RGBA PNG files: the box caret (a black
and white ring; 9, 11, 14 and 18 px), the bar arrow (a dark triangle pointing right with a
light edge; 8x9, 10x11, 12x14 and 16x18) and the pipette icon (an eyedropper; 20, 25, 30
and 40 px). Run from this folder to remake them."""
import math
from PngWriter import png
from Supersample import render as supersampled

SUPER = 4




def render(w, h, layers):
    """layers: (inside(x, y) in pixel units, (a, r, g, b)); later layers cover earlier ones."""
    return supersampled(w, h, layers, SUPER)


BLACK = (255, 0, 0, 0)
WHITE = (255, 255, 255, 255)
DARK = (255, 48, 48, 48)


def caret(n):
    c = n / 2.0
    r = n / 2.0 - 0.25
    t = max(1.0, n / 9.0)
    ring = lambda lo, hi: (lambda u, v: lo <= math.hypot(u - c, v - c) <= hi)
    return render(n, n, [(ring(r - 2 * t, r), BLACK), (ring(r - 1.6 * t, r - 0.6 * t), WHITE)])


def arrow(w, h):
    def tri(inset):
        def inside(u, v):
            x0, x1 = inset, w - inset * 0.6
            if u < x0 or u > x1:
                return False
            half = (h / 2.0 - inset) * (x1 - u) / (x1 - x0)
            return abs(v - h / 2.0) <= half
        return inside
    return render(w, h, [(tri(0.0), WHITE), (tri(1.0), DARK)])


def pipette(n):
    # A dropper along the diagonal from the bottom left (tip) to the top right (bulb).
    s = n / 20.0

    def along(u, v):
        # Coordinates along the diagonal (t from the tip) and across it (d).
        x, y = u / s, (n - v) / s
        t = (x + y) / math.sqrt(2)
        d = (y - x) / math.sqrt(2)
        return t, d
    body = lambda u, v: (lambda t, d: 1.5 <= t <= 17 and abs(d) <= (0.6 + 0.12 * t if t < 10 else 1.8))(*along(u, v))
    glass = lambda u, v: (lambda t, d: 3 <= t <= 16 and abs(d) <= (0.1 + 0.12 * t if t < 10 else 1.1))(*along(u, v))
    ink = lambda u, v: (lambda t, d: 3 <= t <= 9 and abs(d) <= 0.1 + 0.12 * t)(*along(u, v))
    collar = lambda u, v: (lambda t, d: 16 <= t <= 18.5 and abs(d) <= 3.2)(*along(u, v))
    bulb = lambda u, v: (lambda t, d: 18 <= t <= 25 and math.hypot(t - 21.5, d) <= 3.2)(*along(u, v))
    return render(n, n, [(body, DARK), (glass, WHITE), (ink, (255, 30, 120, 215)), (collar, DARK),
                         (bulb, (255, 90, 90, 90))])


for n in (9, 11, 14, 18):
    png("colorcaret%d.png" % n, n, n, caret(n))
for w, h in ((8, 9), (10, 11), (12, 14), (16, 18)):
    png("colorarrow%d.png" % h, w, h, arrow(w, h))
for n in (20, 25, 30, 40):
    png("pipette%d.png" % n, n, n, pipette(n))
