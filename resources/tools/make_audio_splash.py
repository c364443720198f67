#!/usr/bin/env python3
"""Draws the picture a sound-only file shows: white beamed notes on a
transparent 800 x 550 field. Writes resources/images/audio_splash.png."""
import math
import os

from pngfile import write_rgba_png

W, H, SS = 800, 550, 3  # size and supersampling per axis


def inside(x, y):
    # Two tilted note heads, their stems and a double beam between them.
    for cx, cy in ((290.0, 400.0), (530.0, 360.0)):
        dx, dy = x - cx, y - cy
        a = math.radians(-25)
        u = dx * math.cos(a) - dy * math.sin(a)
        v = dx * math.sin(a) + dy * math.cos(a)
        if (u / 62.0) ** 2 + (v / 42.0) ** 2 <= 1.0:
            return True
        if cx + 40 <= x <= cx + 58 and 140 - (cx - 290) / 6 <= y <= cy - 10:
            return True
    for top in (120.0, 185.0):
        # beam from the first stem to the second, falling slightly to the left
        x0, x1 = 330.0, 588.0
        if x0 <= x <= x1:
            t = (x - x0) / (x1 - x0)
            y0 = top + 20 - t * 40
            if y0 <= y <= y0 + 42:
                return True
    return False


def main():
    rows = []
    for y in range(H):
        row = bytearray([0])
        for x in range(W):
            hits = sum(inside(x + (i + 0.5) / SS, y + (j + 0.5) / SS)
                       for i in range(SS) for j in range(SS))
            alpha = round(255 * hits / (SS * SS))
            row += bytes((255, 255, 255, alpha))
        rows.append(bytes(row))
    out = os.path.join(os.path.dirname(__file__), "..", "images", "audio_splash.png")
    write_rgba_png(out, W, H, b"".join(rows))


if __name__ == "__main__":
    main()
