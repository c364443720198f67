#!/usr/bin/env python3
"""Draws the picture a DeckLink input shows while its card sees no signal: a
white struck-through circle on dark blue, 320 x 180. Writes
resources/images/no_signal.png."""
import math
import os

from pngfile import write_rgba_png

W, H, SS = 320, 180, 3
BACK = (16, 32, 74)


def inside(x, y):
    cx, cy, r = W / 2, H / 2, 60.0
    d = math.hypot(x - cx, y - cy)
    if r - 8 <= d <= r:
        return True
    # the stroke from upper left to lower right, inside the ring
    if d < r:
        u = ((x - cx) - (y - cy)) / math.sqrt(2)
        return abs(u) <= 5
    return False


def main():
    rows = []
    for y in range(H):
        row = bytearray([0])
        for x in range(W):
            hits = sum(inside(x + (i + 0.5) / SS, y + (j + 0.5) / SS)
                       for i in range(SS) for j in range(SS))
            t = hits / (SS * SS)
            row += bytes(round(b + (255 - b) * t) for b in BACK) + b"\xff"
        rows.append(bytes(row))
    out = os.path.join(os.path.dirname(__file__), "..", "images", "no_signal.png")
    write_rgba_png(out, W, H, b"".join(rows))


if __name__ == "__main__":
    main()
