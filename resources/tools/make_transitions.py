#!/usr/bin/env python3
"""Draws the built-in transition masks into resources/bundle/Transitions/.

A mask's red (grey) level says how early a pixel changes over: 0 changes
linearly over the whole transition, 255 shows the incoming picture at once.
The pictures are drawn here as grey levels and written as JPEG by ffmpeg
(Debian package "ffmpeg"). Run again to rebuild them:

    python3 resources/tools/make_transitions.py
"""
import math
import os
import random
import subprocess
import sys
import tempfile

W, H = 640, 360
HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "bundle", "Transitions")


def clamp(v):
    return max(0, min(255, int(round(v * 255))))


def fade(x, y):
    return 0.0  # all black: a plain cross-fade


def wipe_right(x, y):
    return 1.0 - x / (W - 1)  # the left edge goes first


def wipe_left(x, y):
    return x / (W - 1)


def wipe_down(x, y):
    return 1.0 - y / (H - 1)  # first row is the top of the picture


def wipe_up(x, y):
    return y / (H - 1)


def circle(x, y):
    d = math.hypot(x - W / 2, y - H / 2) / math.hypot(W / 2, H / 2)
    return 1.0 - d  # opens from the centre


def diamond(x, y):
    d = abs(x - W / 2) / (W / 2) + abs(y - H / 2) / (H / 2)
    return 1.0 - d / 2


def blinds(x, y):
    return 1.0 - (y % 45) / 44.0


def checker(x, y):
    cell = 40
    first = ((x // cell) + (y // cell)) % 2 == 0
    return 0.5 if first else 0.0


_noise = random.Random(20260101)
_cells = [[_noise.random() for _ in range(W // 8 + 1)] for _ in range(H // 8 + 1)]


def dissolve(x, y):
    return _cells[y // 8][x // 8]


MASKS = {
    "Fade.jpg": fade,
    "Wipe Right.jpg": wipe_right,
    "Wipe Left.jpg": wipe_left,
    "Wipe Down.jpg": wipe_down,
    "Wipe Up.jpg": wipe_up,
    "Circle.jpg": circle,
    "Diamond.jpg": diamond,
    "Blinds.jpg": blinds,
    "Checker.jpg": checker,
    "Dissolve.jpg": dissolve,
}


def write(name, fn):
    pixels = bytearray(clamp(fn(x, y)) for y in range(H) for x in range(W))
    with tempfile.NamedTemporaryFile(suffix=".pgm", delete=False) as pgm:
        pgm.write(b"P5 %d %d 255\n" % (W, H))
        pgm.write(pixels)
        src = pgm.name
    try:
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-i", src, "-frames:v", "1",
                        "-pix_fmt", "yuvj444p", "-q:v", "2", os.path.join(OUT, name)], check=True)
    finally:
        os.unlink(src)


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, fn in MASKS.items():
        write(name, fn)
        print(name)
    return 0


if __name__ == "__main__":
    sys.exit(main())
