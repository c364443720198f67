#!/usr/bin/env python3
"""Draws the scene strip's and the slot buttons' pictures: simple white
shapes on a dark rounded square (buttons) or bare (strip icons). Writes
resources/images/sceneui/*.png, compiled in through resources/sceneui.qrc.

    python3 resources/tools/make_scene_icons.py
"""
import math
import os

from pngfile import write_rgba_png

SS = 3  # supersampling per axis


def png(path, w, h, pixel):
    rows = []
    for y in range(h):
        row = bytearray([0])
        for x in range(w):
            acc = [0.0, 0.0, 0.0, 0.0]
            for i in range(SS):
                for j in range(SS):
                    r, g, b, a = pixel((x + (i + 0.5) / SS) / w, (y + (j + 0.5) / SS) / h)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            a = acc[3] / (SS * SS)
            if acc[3] > 0:
                row += bytes((round(acc[0] / acc[3]), round(acc[1] / acc[3]), round(acc[2] / acc[3]), round(255 * a)))
            else:
                row += bytes((0, 0, 0, 0))
        rows.append(bytes(row))
    write_rgba_png(path, w, h, b"".join(rows))


# Shapes in unit coordinates (0..1, y down).
def disc(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, r, t):
    return lambda x, y: (r - t) ** 2 <= (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def box(x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1


def frame(x0, y0, x1, y1, t):
    return lambda x, y: box(x0, y0, x1, y1)(x, y) and not box(x0 + t, y0 + t, x1 - t, y1 - t)(x, y)


def tri(ax, ay, bx, by, cx, cy):
    def side(px, py, qx, qy, x, y):
        return (qx - px) * (y - py) - (qy - py) * (x - px)

    def inside(x, y):
        d1, d2, d3 = side(ax, ay, bx, by, x, y), side(bx, by, cx, cy, x, y), side(cx, cy, ax, ay, x, y)
        return not ((d1 < 0 or d2 < 0 or d3 < 0) and (d1 > 0 or d2 > 0 or d3 > 0))
    return inside


def bar(x0, y0, x1, y1, t):
    def inside(x, y):
        dx, dy = x1 - x0, y1 - y0
        length = dx * dx + dy * dy
        k = max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / length))
        return (x - x0 - k * dx) ** 2 + (y - y0 - k * dy) ** 2 <= t * t
    return inside


def union(*shapes):
    return lambda x, y: any(s(x, y) for s in shapes)


def minus(a, b):
    return lambda x, y: a(x, y) and not b(x, y)


WHITE = (255, 255, 255)
BUTTON = (40, 40, 62)

SHAPES = {
    "cam": union(box(0.2, 0.35, 0.62, 0.68), tri(0.62, 0.52, 0.82, 0.36, 0.82, 0.68)),
    "screen_capture": union(frame(0.18, 0.24, 0.82, 0.66, 0.05), box(0.45, 0.66, 0.55, 0.74), box(0.35, 0.74, 0.65, 0.78)),
    "video": union(frame(0.2, 0.25, 0.8, 0.75, 0.05), tri(0.43, 0.38, 0.43, 0.62, 0.62, 0.5)),
    "guest": union(disc(0.5, 0.37, 0.12), minus(disc(0.5, 0.8, 0.26), box(0, 0.8, 1, 1))),
    "filter": union(ring(0.4, 0.42, 0.18, 0.05), ring(0.6, 0.42, 0.18, 0.05), ring(0.5, 0.6, 0.18, 0.05)),
    "crop": union(box(0.28, 0.15, 0.36, 0.72), box(0.28, 0.64, 0.85, 0.72), box(0.15, 0.28, 0.72, 0.36), box(0.64, 0.28, 0.72, 0.85)),
    "remove": union(bar(0.28, 0.28, 0.72, 0.72, 0.05), bar(0.28, 0.72, 0.72, 0.28, 0.05)),
    "chroma": union(disc(0.5, 0.5, 0.3)),
    "rewind": union(tri(0.5, 0.3, 0.5, 0.7, 0.22, 0.5), tri(0.78, 0.3, 0.78, 0.7, 0.5, 0.5)),
    "loop_on": union(ring(0.5, 0.5, 0.28, 0.06), tri(0.66, 0.14, 0.66, 0.36, 0.84, 0.25)),
    "loop_off": union(ring(0.5, 0.5, 0.28, 0.06), tri(0.66, 0.14, 0.66, 0.36, 0.84, 0.25)),
    "play": union(tri(0.3, 0.25, 0.3, 0.75, 0.55, 0.5), box(0.6, 0.25, 0.66, 0.75), box(0.72, 0.25, 0.78, 0.75)),
    "cam_setup": union(ring(0.5, 0.5, 0.25, 0.08), *[bar(0.5 + 0.24 * math.cos(a), 0.5 + 0.24 * math.sin(a),
                                                          0.5 + 0.34 * math.cos(a), 0.5 + 0.34 * math.sin(a), 0.06)
                                                      for a in [k * math.pi / 4 for k in range(8)]]),
    "LEFT": tri(0.62, 0.25, 0.62, 0.75, 0.32, 0.5),
    "RIGHT": tri(0.38, 0.25, 0.38, 0.75, 0.68, 0.5),
    "SLIDES": union(frame(0.2, 0.3, 0.7, 0.7, 0.05), frame(0.3, 0.2, 0.8, 0.6, 0.05)),
}

GREEN = (60, 200, 90)
RED = (220, 70, 70)


def button(shape, colour=WHITE):
    def pixel(x, y):
        if shape(x, y):
            return colour + (1.0,)
        if box(0.04, 0.04, 0.96, 0.96)(x, y):
            return BUTTON + (0.85,)
        return (0, 0, 0, 0.0)
    return pixel


def bare(shape, colour=WHITE):
    return lambda x, y: colour + (1.0,) if shape(x, y) else (0, 0, 0, 0.0)


def main():
    out = os.path.join(os.path.dirname(__file__), "..", "images", "sceneui")
    os.makedirs(out, exist_ok=True)
    for name, shape in SHAPES.items():
        size = 70 if name in ("cam", "screen_capture", "video", "guest") else 40
        colour = GREEN if name in ("chroma", "loop_on") else WHITE
        png(os.path.join(out, name + ".png"), size, size, button(shape, colour))
    png(os.path.join(out, "SCENE_CONFIG.png"), 20, 20, bare(SHAPES["cam_setup"]))
    png(os.path.join(out, "scene_del.png"), 20, 20, bare(SHAPES["remove"], RED))
    # The sleep mark over a scene the compositor lets sleep: "z z" in grey.
    zz = union(*[union(bar(x, y, x + s, y, 0.02), bar(x + s, y, x, y + s, 0.02), bar(x, y + s, x + s, y + s, 0.02))
                 for x, y, s in ((0.35, 0.45, 0.12), (0.52, 0.32, 0.16))])
    png(os.path.join(out, "SLEEP.png"), 120, 68, bare(zz, (200, 200, 200)))


if __name__ == "__main__":
    main()
