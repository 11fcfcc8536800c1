"""Draws layered shapes with supersampled edges, for the picture-drawing scripts."""


def render(w, h, layers, supersample, unit=1.0):
    """layers: (inside(u, v), (a, r, g, b)); later layers cover earlier ones. u and v are
    pixel positions divided by unit (1: pixel units; the picture's size: 0..1).
    Answers w * h straight-alpha (a, r, g, b) pixels, row by row."""
    out = []
    for y in range(h):
        for x in range(w):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(supersample):
                for sx in range(supersample):
                    u, v = (x + (sx + 0.5) / supersample) / unit, (y + (sy + 0.5) / supersample) / unit
                    c = (0, 0, 0, 0)
                    for inside, colour in layers:
                        if inside(u, v):
                            c = colour
                    a = c[0] / 255.0
                    acc[0] += c[1] * a
                    acc[1] += c[2] * a
                    acc[2] += c[3] * a
                    acc[3] += a
            alpha = acc[3] / (supersample * supersample)
            if alpha <= 0:
                out.append((0, 0, 0, 0))
            else:
                out.append((round(alpha * 255), round(acc[0] / acc[3]), round(acc[1] / acc[3]),
                            round(acc[2] / acc[3])))
    return out
