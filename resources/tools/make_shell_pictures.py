#!/usr/bin/env python3
"""Draws the pictures of the application shell (compiled in through
resources/shell.qrc):

- resources/images/PATTERN.png (":PATTERN"): the tile behind the main window,
  dialogs and editors; deep violet-blue with a faint diagonal weave.
- resources/images/app_icon.png (":APP_ICON"): the window and tray icon; a
  rounded violet square with a white play mark and a red on-air dot.

PNG files are written with zlib. Run again to rebuild them:

    python3 resources/tools/make_shell_pictures.py
"""
import math
import os
import zlib

from pngfile import write_rgba_png

HERE = os.path.dirname(os.path.abspath(__file__))
IMAGES = os.path.normpath(os.path.join(HERE, "..", "images"))

BASE = (0x1A, 0x19, 0x2E)


def write_png(path, w, h, pixel):
    rows = bytearray()
    for y in range(h):
        rows.append(0)
        for x in range(w):
            rows.extend(pixel(x, y))
    write_rgba_png(path, w, h, rows)


def pattern(x, y):
    # Two families of thin diagonals, 16 pixels apart, a few levels lighter.
    n = 16
    a = (x + y) % n
    b = (x - y) % n
    lift = 0
    if a == 0:
        lift += 7
    if b == 0:
        lift += 5
    return bytes((min(255, BASE[0] + lift), min(255, BASE[1] + lift), min(255, BASE[2] + lift + 2), 255))


def icon_coverage(fx, fy, size):
    # Rounded square body.
    r = size * 0.22
    m = size * 0.04
    cx = min(max(fx, m + r), size - m - r)
    cy = min(max(fy, m + r), size - m - r)
    if (fx - cx) ** 2 + (fy - cy) ** 2 > r * r:
        return None
    # Red dot, top right.
    if (fx - size * 0.74) ** 2 + (fy - size * 0.27) ** 2 <= (size * 0.09) ** 2:
        return (0xFC, 0x44, 0x4B)
    # White play mark.
    x0, x1 = size * 0.34, size * 0.70
    yc, half = size * 0.56, size * 0.20
    if x0 <= fx <= x1:
        t = (fx - x0) / (x1 - x0)
        if abs(fy - yc) <= half * (1 - t):
            return (255, 255, 255)
    # Body: violet, lighter towards the top.
    k = fy / size
    return (int(0x5C - 0x22 * k), int(0x54 - 0x22 * k), int(0xDC - 0x60 * k))


def icon(size, ss=4):
    def pixel(x, y):
        acc = [0, 0, 0]
        hits = 0
        for sy in range(ss):
            for sx in range(ss):
                c = icon_coverage(x + (sx + 0.5) / ss, y + (sy + 0.5) / ss, size)
                if c is not None:
                    hits += 1
                    for i in range(3):
                        acc[i] += c[i]
        if hits == 0:
            return bytes((0, 0, 0, 0))
        return bytes((acc[0] // hits, acc[1] // hits, acc[2] // hits, 255 * hits // (ss * ss)))
    return pixel


def main():
    os.makedirs(IMAGES, exist_ok=True)
    write_png(os.path.join(IMAGES, "PATTERN.png"), 64, 64, pattern)
    write_png(os.path.join(IMAGES, "app_icon.png"), 128, 128, icon(128))


if __name__ == "__main__":
    main()
