#!/usr/bin/env python3
"""Draws the task list's icons as RGBA PNG files: the row buttons' pencil ("taskedit")
and cross ("taskdelete") at 16, 20, 24 and 32 px, the show/hide toggle's arrow
("taskarrow", pointing down) at 12, 15, 18 and 24 px, and the progress window's ready
mark ("encoder_preview_readycheck", a green disc with a white tick, 64 px). The row and
toggle icons are dark grey on transparent: the dark scheme shows them inverted. Run
from this folder to remake them."""
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "controls", "pictures"))
from PngWriter import png  # noqa: E402
from Supersample import render as supersampled  # noqa: E402

SUPER = 5
INK = (255, 64, 64, 64)


def render(n, layers):
    """layers: (inside(u, v) with u, v in 0..1, (a, r, g, b)); later layers cover earlier ones."""
    return supersampled(n, n, layers, SUPER, n)


def segment_distance(u, v, a, b):
    dx, dy = b[0] - a[0], b[1] - a[1]
    t = max(0.0, min(1.0, ((u - a[0]) * dx + (v - a[1]) * dy) / (dx * dx + dy * dy)))
    return math.hypot(u - a[0] - t * dx, v - a[1] - t * dy)


def stroke(a, b, half):
    return lambda u, v: segment_distance(u, v, a, b) <= half


def pencil():
    # A pencil from the lower left to the upper right: a square-ended body with a light
    # band at its cap, the sharpened wood and the dark point.
    tip, start, end = (0.14, 0.86), (0.34, 0.66), (0.84, 0.16)
    axis = ((end[0] - tip[0]) / math.hypot(end[0] - tip[0], end[1] - tip[1]),
            (end[1] - tip[1]) / math.hypot(end[0] - tip[0], end[1] - tip[1]))
    full = math.hypot(end[0] - tip[0], end[1] - tip[1])
    cone = math.hypot(start[0] - tip[0], start[1] - tip[1])

    def coords(u, v):
        du, dv = u - tip[0], v - tip[1]
        return du * axis[0] + dv * axis[1], abs(-du * axis[1] + dv * axis[0])

    def body(u, v):
        along, across = coords(u, v)
        return cone <= along <= full and across <= 0.12

    def band(u, v):
        along, across = coords(u, v)
        return full - 0.14 <= along <= full - 0.08 and across <= 0.12

    def wood(u, v):
        along, across = coords(u, v)
        return 0 <= along < cone and across <= 0.12 * along / cone

    def point(u, v):
        along, across = coords(u, v)
        return 0 <= along < cone * 0.4 and across <= 0.12 * along / cone

    return [(body, INK), (band, (255, 190, 190, 190)), (wood, (255, 150, 150, 150)), (point, INK)]


def cross():
    return [(stroke((0.22, 0.22), (0.78, 0.78), 0.085), INK), (stroke((0.78, 0.22), (0.22, 0.78), 0.085), INK)]


def arrow():
    return [(stroke((0.18, 0.36), (0.5, 0.68), 0.09), INK), (stroke((0.5, 0.68), (0.82, 0.36), 0.09), INK)]


def ready_mark():
    green = (255, 46, 160, 67)
    white = (255, 255, 255, 255)
    return [(lambda u, v: (u - 0.5) ** 2 + (v - 0.5) ** 2 <= 0.48 ** 2, green),
            (stroke((0.27, 0.52), (0.44, 0.69), 0.06), white),
            (stroke((0.44, 0.69), (0.74, 0.34), 0.06), white)]


for n in (16, 20, 24, 32):
    png(f"taskedit{n}.png", n, n, render(n, pencil()))
    png(f"taskdelete{n}.png", n, n, render(n, cross()))
for n in (12, 15, 18, 24):
    png(f"taskarrow{n}.png", n, n, render(n, arrow()))
png("encoder_preview_readycheck.png", 64, 64, render(64, ready_mark()))
