#!/usr/bin/env python3
"""Draws the twelve information-hint icons (16, 20, 24 and 32 px; normal, hot and
pressed) as RGBA PNG files: a round badge with a white "i". Run from this folder to
remake them."""
from PngWriter import png
from Supersample import render as supersampled

SUPER = 4
STATES = {
    "": (255, 120, 140, 165),        # normal: a quiet slate
    "hot": (255, 30, 120, 215),      # hot: the accent blue
    "pressed": (255, 15, 80, 150),   # pressed: darker
}


def render(n, badge):
    white = (255, 255, 255, 255)
    layers = [
        (lambda u, v: (u - 0.5) ** 2 + (v - 0.5) ** 2 <= 0.47 ** 2, badge),
        (lambda u, v: (u - 0.5) ** 2 + (v - 0.27) ** 2 <= 0.085 ** 2, white),
        (lambda u, v: 0.42 <= u < 0.58 and 0.41 <= v < 0.8, white),
    ]
    return supersampled(n, n, layers, SUPER, n)


for n in (16, 20, 24, 32):
    for state, badge in STATES.items():
        png(f"infohint{n}{state}.png", n, n, render(n, badge))
