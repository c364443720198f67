#!/usr/bin/env python3
"""Draws the built-in pictures of the program.

- resources/images/WS_BKG.jpg and WS_SQ_BKG.jpg: the default backgrounds
  (1280x720 JPEG, compiled in through resources/images.qrc as ":WS_BKG" and
  ":WS_SQ_BKG"; the square one is drawn so that it looks right once stretched
  to a square work size).
- resources/bundle/SCENES and SCENES_SQ: the scene templates, in both forms
  the program reads: "<base>.png" with "<base>_slots.png" (each slot painted
  pure red, green or blue), and template folders with "scene.png" and
  "slot_1.png".. (each slot painted opaque black). "A_scene.png" is the
  default scene. Every template has an "_example.png" icon for the chooser.

PNG files are written here with zlib; JPEG files by ffmpeg (Debian package
"ffmpeg"). Run again to rebuild them:

    python3 resources/tools/make_content.py
"""
import math
import os
import shutil
import subprocess
import sys
import tempfile

from pngfile import write_rgba_png

HERE = os.path.dirname(os.path.abspath(__file__))
RES = os.path.normpath(os.path.join(HERE, ".."))
IMAGES = os.path.join(RES, "images")
BUNDLE = os.path.join(RES, "bundle")

FRAME = (236, 238, 250, 235)   # slot frame of the scene pictures
ACCENT = (92, 84, 220, 255)    # accent bar under each slot
RED, GREEN, BLUE = (255, 0, 0, 255), (0, 255, 0, 255), (0, 0, 255, 255)
BLACK = (0, 0, 0, 255)


class Canvas:
    """RGBA pixels, first row at the top."""

    def __init__(self, w, h, fill=(0, 0, 0, 0)):
        self.w, self.h = w, h
        self.px = bytearray(bytes(fill) * (w * h))

    def rect(self, x0, y0, x1, y1, colour):
        x0, y0 = max(0, int(x0)), max(0, int(y0))
        x1, y1 = min(self.w, int(x1)), min(self.h, int(y1))
        if x1 <= x0 or y1 <= y0:
            return
        row = bytes(colour) * (x1 - x0)
        for y in range(y0, y1):
            i = (y * self.w + x0) * 4
            self.px[i:i + len(row)] = row

    def frame(self, x0, y0, x1, y1, t, colour):
        self.rect(x0 - t, y0 - t, x1 + t, y0, colour)
        self.rect(x0 - t, y1, x1 + t, y1 + t, colour)
        self.rect(x0 - t, y0, x0, y1, colour)
        self.rect(x1, y0, x1 + t, y1, colour)

    def write_png(self, path):
        raw = b"".join(b"\x00" + bytes(self.px[y * self.w * 4:(y + 1) * self.w * 4])
                       for y in range(self.h))
        write_rgba_png(path, self.w, self.h, raw)


# Layouts: slots as (x, y, w, h) in 0..1 of the frame, y from the top. For
# the two-picture form the slot order follows area (the program sorts them);
# in the folder form slots are drawn in file order, later ones on top.
WIDE = {
    "pairs": {
        "A_scene": [(0.0, 0.0, 1.0, 1.0)],
        "B_side_by_side": [(0.02, 0.17, 0.47, 0.66), (0.51, 0.17, 0.47, 0.66)],
        "C_picture_in_picture": [(0.0, 0.0, 1.0, 1.0), (0.66, 0.06, 0.30, 0.30)],
        "D_three_columns": [(0.015, 0.2, 0.32, 0.6), (0.34, 0.2, 0.32, 0.6), (0.665, 0.2, 0.32, 0.6)],
    },
    "folders": {
        "Interview": [(0.03, 0.1, 0.62, 0.8), (0.67, 0.25, 0.30, 0.5)],
        "Single": [(0.08, 0.08, 0.84, 0.84)],
        "Spotlight": [(0.18, 0.05, 0.64, 0.6), (0.18, 0.68, 0.31, 0.28), (0.51, 0.68, 0.31, 0.28)],
        "Corner guest": [(0.0, 0.0, 1.0, 1.0), (0.03, 0.05, 0.28, 0.28)],
    },
}
SQUARE = {
    "pairs": {
        "A_scene": [(0.0, 0.0, 1.0, 1.0)],
        "B_stacked": [(0.1, 0.02, 0.8, 0.47), (0.1, 0.51, 0.8, 0.47)],
        "C_picture_in_picture": [(0.0, 0.0, 1.0, 1.0), (0.62, 0.62, 0.34, 0.34)],
        "D_three_rows": [(0.15, 0.015, 0.7, 0.32), (0.15, 0.34, 0.7, 0.32), (0.15, 0.665, 0.7, 0.32)],
    },
    "folders": {
        "Interview": [(0.04, 0.04, 0.92, 0.6), (0.3, 0.67, 0.4, 0.3)],
        "Single": [(0.08, 0.08, 0.84, 0.84)],
        "Spotlight": [(0.04, 0.04, 0.92, 0.6), (0.04, 0.67, 0.45, 0.29), (0.51, 0.67, 0.45, 0.29)],
        "Corner guest": [(0.0, 0.0, 1.0, 1.0), (0.04, 0.04, 0.3, 0.3)],
    },
}


def box(slot, w, h):
    x, y, sw, sh = slot
    return round(x * w), round(y * h), round((x + sw) * w), round((y + sh) * h)


def scene_picture(slots, w, h):
    """Frames around the slots, an accent bar under each; the rest clear."""
    c = Canvas(w, h)
    t = max(4, w // 320)
    for slot in slots:
        x0, y0, x1, y1 = box(slot, w, h)
        c.frame(x0 + t, y0 + t, x1 - t, y1 - t, t, FRAME)
        c.rect(x0 + t, y1 - 3 * t, x0 + (x1 - x0) // 3, y1 - t, ACCENT)
    return c


def slot_map(slots, w, h):
    """The two-picture form: one pure colour per slot, larger slots first."""
    c = Canvas(w, h)
    order = sorted(slots, key=lambda s: -(s[2] * s[3]))
    for slot, colour in zip(order, (RED, GREEN, BLUE)):
        c.rect(*box(slot, w, h), colour)
    return c


def slot_file(slot, w, h):
    c = Canvas(w, h)
    c.rect(*box(slot, w, h), BLACK)
    return c


def example(slots, w, h):
    """The chooser's icon: the layout in grey boxes over the default colours."""
    c = Canvas(w, h, (26, 25, 46, 255))
    shades = [(120, 126, 150, 255), (160, 166, 190, 255), (196, 200, 220, 255)]
    for slot, shade in zip(slots, shades):
        x0, y0, x1, y1 = box(slot, w, h)
        c.rect(x0, y0, x1, y1, FRAME)
        c.rect(x0 + 2, y0 + 2, x1 - 2, y1 - 2, shade)
        c.rect(x0 + 2, y1 - 5, x0 + (x1 - x0) // 3, y1 - 2, ACCENT)
    return c


def templates(folder, layouts, w, h, icon):
    out = os.path.join(BUNDLE, folder)
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    for base, slots in layouts["pairs"].items():
        scene_picture(slots, w, h).write_png(os.path.join(out, base + ".png"))
        slot_map(slots, w, h).write_png(os.path.join(out, base + "_slots.png"))
        example(slots, *icon).write_png(os.path.join(out, base + "_example.png"))
        print(folder, base)
    for name, slots in layouts["folders"].items():
        d = os.path.join(out, name)
        os.makedirs(d)
        scene_picture(slots, w, h).write_png(os.path.join(d, "scene.png"))
        for i, slot in enumerate(slots, 1):
            slot_file(slot, w, h).write_png(os.path.join(d, "slot_%d.png" % i))
        example(slots, *icon).write_png(os.path.join(d, "scene_example.png"))
        print(folder, name)


def background(path, square):
    """Deep violet-blue with a soft glow and light bands. For the square
    picture u, v run over a square that is later squeezed into 1280x720."""
    W, H = 1280, 720
    rows = []
    for y in range(H):
        row = bytearray()
        v = y / (H - 1)
        for x in range(W):
            u = x / (W - 1)
            if square:
                gx, gy = 0.5, 0.42
                d = math.hypot(u - gx, v - gy)
            else:
                gx, gy = 0.72, 0.35
                d = math.hypot((u - gx) * 16 / 9, v - gy) / 1.6
            glow = max(0.0, 1.0 - d * 1.5) ** 2
            band = 0.5 + 0.5 * math.sin((u * (1 if square else 16 / 9) + v) * 9.0)
            band = band ** 12 * 0.12
            dots = 0.05 if (x % 24 < 2 and y % (24 if not square else 43) < 2) else 0.0
            r = 26 + 60 * glow + 70 * band + 200 * dots
            g = 25 + 34 * glow + 50 * band + 200 * dots
            b = 46 + 120 * glow + 110 * band + 200 * dots
            row += bytes((min(255, int(r)), min(255, int(g)), min(255, int(b))))
        rows.append(bytes(row))
    with tempfile.NamedTemporaryFile(suffix=".ppm", delete=False) as ppm:
        ppm.write(b"P6 %d %d 255\n" % (W, H))
        ppm.write(b"".join(rows))
        src = ppm.name
    try:
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-i", src, "-frames:v", "1",
                        "-pix_fmt", "yuvj444p", "-q:v", "2", path], check=True)
    finally:
        os.unlink(src)
    print(os.path.basename(path))


def main():
    os.makedirs(IMAGES, exist_ok=True)
    background(os.path.join(IMAGES, "WS_BKG.jpg"), square=False)
    background(os.path.join(IMAGES, "WS_SQ_BKG.jpg"), square=True)
    templates("SCENES", WIDE, 1920, 1080, (320, 180))
    templates("SCENES_SQ", SQUARE, 1080, 1080, (180, 180))
    return 0


if __name__ == "__main__":
    sys.exit(main())
