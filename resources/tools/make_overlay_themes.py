#!/usr/bin/env python3
"""Writes the shipped overlay themes and the overlay editors' icons.

- resources/bundle/Subtitles/<name>/: lower-third themes, a "settings.json"
  and a "background.png" each. All but one are laid out in the 1280x720
  design frame (scaled to the work size when drawn); "Studio1080" is laid
  out on its own 1920x1080 background ("original": 1080). "Minimal" is
  written as an indexed-colour (palette) PNG.
- resources/bundle/ScrollingText/<name>/settings.json: ticker themes.
- resources/images/refresh.png, play_wait.png: the editors' buttons.

Fonts are DejaVu (Debian package fonts-dejavu-core: Sans, Sans Mono, Serif,
regular and bold). Sizes are points at 72 dpi, so one point is one pixel.
PNG files are written here with zlib. Run again to rebuild them:

    python3 resources/tools/make_overlay_themes.py
"""
import json
import os
import shutil
import struct
import zlib

from pngfile import write_png

HERE = os.path.dirname(os.path.abspath(__file__))
RES = os.path.normpath(os.path.join(HERE, ".."))
BUNDLE = os.path.join(RES, "bundle")
IMAGES = os.path.join(RES, "images")




class Picture:
    """RGBA pixels, first row at the top, transparent to start with."""

    def __init__(self, w, h):
        self.w, self.h = w, h
        self.px = bytearray(w * h * 4)

    def put(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            i = (y * self.w + x) * 4
            self.px[i:i + 4] = bytes(c)

    def rect(self, x0, y0, x1, y1, c):
        x0, x1 = max(0, x0), min(self.w, x1)
        row = bytes(c) * max(0, x1 - x0)
        for y in range(max(0, y0), min(self.h, y1)):
            i = (y * self.w + x0) * 4
            self.px[i:i + len(row)] = row

    def gradient(self, x0, y0, x1, y1, left, right, alpha, radius=0):
        """Left-to-right gradient with rounded corners of `radius`."""
        cols = []
        for x in range(x0, x1):
            t = (x - x0) / max(1, x1 - x0 - 1)
            cols.append(bytes([round(left[k] + (right[k] - left[k]) * t) for k in range(3)] + [alpha]))
        for y in range(y0, y1):
            for x in range(x0, x1):
                if radius and not _inside_rounded(x, y, x0, y0, x1, y1, radius):
                    continue
                self.put(x, y, cols[x - x0])

    def write(self, path):
        raw = b"".join(b"\x00" + bytes(self.px[y * self.w * 4:(y + 1) * self.w * 4]) for y in range(self.h))
        header = struct.pack(">IIBBBBB", self.w, self.h, 8, 6, 0, 0, 0)
        write_png(path, header, [(b"IDAT", zlib.compress(raw, 9))])

    def write_palette(self, path):
        """As an indexed-colour PNG (every colour must fit in 256 entries)."""
        palette, index, raw = [], {}, bytearray()
        for y in range(self.h):
            raw.append(0)
            for x in range(self.w):
                i = (y * self.w + x) * 4
                c = bytes(self.px[i:i + 4])
                if c not in index:
                    index[c] = len(palette)
                    palette.append(c)
                raw.append(index[c])
        assert len(palette) <= 256
        header = struct.pack(">IIBBBBB", self.w, self.h, 8, 3, 0, 0, 0)
        plte = b"".join(c[:3] for c in palette)
        trns = bytes(c[3] for c in palette)
        write_png(path, header, [(b"PLTE", plte), (b"tRNS", trns), (b"IDAT", zlib.compress(bytes(raw), 9))])


def _inside_rounded(x, y, x0, y0, x1, y1, r):
    cx = min(max(x, x0 + r), x1 - 1 - r)
    cy = min(max(y, y0 + r), y1 - 1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r



def rgb(hex_colour):
    h = hex_colour.lstrip("#")
    return [int(h[i:i + 2], 16) for i in (0, 2, 4)]


def line(x, y, size, colour, family="DejaVu Sans", bold=False, italic=False):
    return {"x": x, "y": y, "color": colour, "font-size": size, "font-family": family,
            "italic": italic, "bold": bold}


# ---- lower thirds --------------------------------------------------------

def aurora():
    p = Picture(1280, 180)
    p.gradient(40, 40, 900, 170, rgb("#0b3d91"), rgb("#1fa2a8"), 235, radius=14)
    p.rect(40, 54, 52, 156, rgb("#ffcc33") + [255])
    return p, {"first": line(72, 58, 40, "#ffffff", bold=True),
               "second": line(74, 112, 24, "#e6f4ff")}


def slate():
    p = Picture(1280, 180)
    p.rect(30, 60, 820, 170, rgb("#20252b") + [230])
    p.rect(30, 60, 110, 170, rgb("#ff7a1a") + [255])
    return p, {"first": line(130, 68, 36, "#ffffff", family="DejaVu Serif", bold=True),
               "second": line(132, 122, 22, "#ffb37a")}


def ribbon():
    p = Picture(1280, 180)
    p.rect(40, 50, 760, 110, rgb("#c8102e") + [255])
    p.rect(40, 110, 640, 150, rgb("#f4f4f4") + [255])
    return p, {"first": line(60, 58, 34, "#ffffff", bold=True),
               "second": line(62, 114, 22, "#1a1a1a")}


def minimal():
    p = Picture(1280, 180)
    p.rect(40, 120, 700, 124, [255, 255, 255, 255])
    p.rect(40, 40, 52, 52, rgb("#4cc9f0") + [255])
    return p, {"first": line(60, 62, 38, "#ffffff", bold=True),
               "second": line(42, 132, 22, "#4cc9f0")}


def studio1080():
    p = Picture(1920, 1080)
    p.gradient(80, 860, 1300, 1020, rgb("#3a0ca3"), rgb("#7209b7"), 235)
    p.rect(80, 860, 1300, 868, rgb("#f72585") + [255])
    return p, {"original": 1080,
               "first": line(120, 884, 60, "#ffffff", bold=True),
               "second": line(122, 960, 36, "#f1e6ff")}


LOWER_THIRDS = {
    "Aurora": (aurora, False),
    "Minimal": (minimal, True),
    "Ribbon": (ribbon, False),
    "Slate": (slate, False),
    "Studio1080": (studio1080, False),
}

# ---- scrolling text ------------------------------------------------------

# name: family, size, bold, text colour, band colour, margins (left, right, bottom)
TICKERS = {
    "BlackYellow": ("DejaVu Sans", 22, True, "#ffd60a", "#111111", (0, 0, 0)),
    "BlueWhite": ("DejaVu Sans", 22, False, "#ffffff", "#1d4ed8", (0, 0, 30)),
    "Charcoal": ("DejaVu Sans Mono", 20, False, "#e5e5e5", "#333333", (0, 0, 0)),
    "GreenNews": ("DejaVu Sans", 22, True, "#ffffff", "#0f7b3f", (60, 60, 40)),
    "Midnight": ("DejaVu Serif", 22, False, "#cfe3ff", "#0b1026", (0, 0, 0)),
    "Orange": ("DejaVu Sans", 22, True, "#1b1b1b", "#ff8c1a", (0, 0, 20)),
    "PurpleHaze": ("DejaVu Serif", 22, True, "#ffffff", "#5b2a86", (40, 40, 40)),
    "RedAlert": ("DejaVu Sans", 24, True, "#ffffff", "#b00020", (0, 0, 0)),
    "Teal": ("DejaVu Sans", 22, False, "#ffffff", "#0f766e", (0, 0, 0)),
    "YellowRed": ("DejaVu Sans", 22, True, "#ffd400", "#c8102e", (0, 0, 0)),
}


def ticker(family, size, bold, text, band, margins):
    # The text's baseline sits at the strip's font height, so its descent
    # needs the bottom padding.
    return {"font-family": family, "font-size": size, "bold": bold, "italic": False,
            "font-color": text, "background-color": band,
            "padding-top": 2, "padding-bottom": (size * 3 + 9) // 10,
            "padding-left": 20, "padding-right": 40,
            "margin-left": margins[0], "margin-right": margins[1], "margin-bottom": margins[2]}


# ---- icons ---------------------------------------------------------------

def refresh_icon():
    p = Picture(20, 20)
    for y in range(20):
        for x in range(20):
            d = ((x - 9.5) ** 2 + (y - 9.5) ** 2) ** 0.5
            if 6 <= d <= 9 and not (x > 10 and y < 9):
                p.put(x, y, [220, 220, 220, 255])
    for k in range(5):  # arrow head at the gap
        p.rect(12 + k, 1 + k, 18, 2 + k, [220, 220, 220, 255])
    return p


def play_icon():
    p = Picture(20, 20)
    for y in range(3, 17):
        half = min(y - 3, 16 - y)
        p.rect(5, y, 5 + half * 2 + 1, y + 1, [90, 200, 120, 255])
    return p


def fresh(folder):
    if os.path.isdir(folder):
        shutil.rmtree(folder)
    os.makedirs(folder)


def main():
    subtitles = os.path.join(BUNDLE, "Subtitles")
    fresh(subtitles)
    for name, (make, palette) in LOWER_THIRDS.items():
        folder = os.path.join(subtitles, name)
        os.makedirs(folder)
        picture, settings = make()
        (picture.write_palette if palette else picture.write)(os.path.join(folder, "background.png"))
        with open(os.path.join(folder, "settings.json"), "w") as f:
            json.dump(settings, f, indent=4)
            f.write("\n")

    scrolling = os.path.join(BUNDLE, "ScrollingText")
    fresh(scrolling)
    for name, args in TICKERS.items():
        folder = os.path.join(scrolling, name)
        os.makedirs(folder)
        with open(os.path.join(folder, "settings.json"), "w") as f:
            json.dump(ticker(*args), f, indent=4)
            f.write("\n")

    refresh_icon().write(os.path.join(IMAGES, "refresh.png"))
    play_icon().write(os.path.join(IMAGES, "play_wait.png"))


if __name__ == "__main__":
    main()
