#!/usr/bin/env python3
"""Draws the twelve information-hint icons (16, 20, 24 and 32 px; normal, hot and
pressed) as RGBA PNG files: a round badge with a white "i". Run from this folder to
remake them."""
import struct
import zlib

SUPER = 4
STATES = {
    "": (255, 120, 140, 165),        # normal: a quiet slate
    "hot": (255, 30, 120, 215),      # hot: the accent blue
    "pressed": (255, 15, 80, 150),   # pressed: darker
}


def png(name, n, pixels):
    raw = b"".join(b"\x00" + bytes(v for p in pixels[y * n:(y + 1) * n] for v in (p[1], p[2], p[3], p[0]))
                   for y in range(n))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    with open(name, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", n, n, 8, 6, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def render(n, badge):
    white = (255, 255, 255, 255)
    layers = [
        (lambda u, v: (u - 0.5) ** 2 + (v - 0.5) ** 2 <= 0.47 ** 2, badge),
        (lambda u, v: (u - 0.5) ** 2 + (v - 0.27) ** 2 <= 0.085 ** 2, white),
        (lambda u, v: 0.42 <= u < 0.58 and 0.41 <= v < 0.8, white),
    ]
    out = []
    for y in range(n):
        for x in range(n):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SUPER):
                for sx in range(SUPER):
                    u, v = (x + (sx + 0.5) / SUPER) / n, (y + (sy + 0.5) / SUPER) / n
                    c = (0, 0, 0, 0)
                    for inside, colour in layers:
                        if inside(u, v):
                            c = colour
                    a = c[0] / 255.0
                    acc[0] += c[1] * a
                    acc[1] += c[2] * a
                    acc[2] += c[3] * a
                    acc[3] += a
            alpha = acc[3] / (SUPER * SUPER)
            if alpha <= 0:
                out.append((0, 0, 0, 0))
            else:
                out.append((round(alpha * 255), round(acc[0] / acc[3]), round(acc[1] / acc[3]),
                            round(acc[2] / acc[3])))
    return out


for n in (16, 20, 24, 32):
    for state, badge in STATES.items():
        png(f"infohint{n}{state}.png", n, render(n, badge))
