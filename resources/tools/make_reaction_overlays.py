#!/usr/bin/env python3
"""Writes the audience-counter icons and the shipped reactions-overlay themes.

- resources/images/reactions/FB_<NAME>.png and FB_<NAME>_BLACK.png: the
  counter icons of the statistics strips (coloured, and a dark form for a
  counter without data), 28x28, drawn here from circles and simple marks.
- resources/bundle/FBoverlays/<name>/: reactions-overlay themes, a
  "settings.json" and a "background.png" (960x540, stretched over the
  programme by the compositor).

Run again to rebuild them:

    python3 resources/tools/make_reaction_overlays.py
"""
import json
import math
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_overlay_themes import Picture, rgb  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
RES = os.path.normpath(os.path.join(HERE, ".."))
ICONS = os.path.join(RES, "images", "reactions")
THEMES = os.path.join(RES, "bundle", "FBoverlays")

COUNTERS = ["EYE", "LIKE", "LOVE", "HAHA", "WOW", "SAD", "ANGRY", "COMMENTS"]
COLOURS = {
    "EYE": "#2f9be0", "LIKE": "#3b6fe0", "LOVE": "#e0405a", "HAHA": "#f2c230",
    "WOW": "#f0a030", "SAD": "#8fb0d0", "ANGRY": "#e0662a", "COMMENTS": "#40b070",
}
DARK = (0x55, 0x55, 0x55)


def disc(p, cx, cy, r, c, alpha=255):
    """A filled circle with a one-pixel soft edge."""
    for y in range(int(cy - r - 1), int(cy + r + 2)):
        for x in range(int(cx - r - 1), int(cx + r + 2)):
            d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
            cover = max(0.0, min(1.0, r + 0.5 - d))
            if cover > 0:
                p.put(x, y, (c[0], c[1], c[2], round(alpha * cover)))


def ring(p, cx, cy, r, width, c):
    for y in range(int(cy - r - 1), int(cy + r + 2)):
        for x in range(int(cx - r - 1), int(cx + r + 2)):
            d = abs(math.hypot(x + 0.5 - cx, y + 0.5 - cy) - r)
            cover = max(0.0, min(1.0, width / 2 + 0.5 - d))
            if cover > 0:
                p.put(x, y, (c[0], c[1], c[2], round(255 * cover)))


def mark(p, name, c):
    """The white sign inside each counter's circle."""
    if name == "EYE":
        ring(p, 14, 14, 6, 2, c)
        disc(p, 14, 14, 2.5, c)
    elif name == "LIKE":
        p.rect(8, 13, 11, 21, c)
        p.rect(12, 12, 20, 21, c)
        p.rect(13, 7, 16, 12, c)
    elif name == "LOVE":
        disc(p, 11, 12, 3.5, c)
        disc(p, 17, 12, 3.5, c)
        for y in range(12, 21):
            half = max(0, 20 - y) * 0.85
            p.rect(round(14 - half - 2), y, round(14 + half + 2), y + 1, c)
    elif name in ("HAHA", "WOW", "SAD", "ANGRY"):
        disc(p, 10.5, 11, 1.6, c)
        disc(p, 17.5, 11, 1.6, c)
        if name == "HAHA":
            for x in range(9, 20):
                y = 16 + round(3 * math.sin((x - 9) / 10 * math.pi))
                p.rect(x, 16, x + 1, y + 1, c)
        elif name == "WOW":
            ring(p, 14, 18, 2.5, 1.6, c)
        elif name == "SAD":
            for x in range(10, 19):
                y = 20 - round(2 * math.sin((x - 10) / 8 * math.pi))
                p.rect(x, y, x + 1, y + 2, c)
        else:
            p.rect(10, 18, 19, 20, c)
            p.rect(8, 7, 12, 8, c)
            p.rect(16, 7, 20, 8, c)
    elif name == "COMMENTS":
        p.rect(7, 8, 21, 17, c)
        p.rect(9, 17, 12, 21, c)
        p.rect(9, 10, 19, 11, (0, 0, 0, 0))
        p.rect(9, 13, 17, 14, (0, 0, 0, 0))


def icon(name, dark):
    p = Picture(28, 28)
    base = DARK if dark else rgb(COLOURS[name])
    disc(p, 14, 14, 13, base)
    mark(p, name, (0x22, 0x22, 0x22, 255) if dark else (255, 255, 255, 255))
    return p


def panel(p, x0, y0, x1, y1, c, alpha):
    p.gradient(x0, y0, x1, y1, c, c, alpha, radius=10)


def theme_bar():
    """A bar along the top with one icon and number field per counter."""
    p = Picture(960, 540)
    panel(p, 20, 16, 940, 70, (0x20, 0x24, 0x30), 210)
    items = {}
    for i, name in enumerate(COUNTERS):
        x = 32 + i * 114
        disc(p, x + 13, 43, 13, rgb(COLOURS[name]))
        mark_p = Picture(28, 28)
        mark(mark_p, name, (255, 255, 255, 255))
        for yy in range(28):
            for xx in range(28):
                k = (yy * 28 + xx) * 4
                if mark_p.px[k + 3] > 0:
                    p.put(x - 1 + xx, 29 + yy, tuple(mark_p.px[k:k + 4]))
        items[name] = {"x": x + 30, "y": 31, "color": "#ffffff", "font-size": 22,
                       "font-family": "DejaVu Sans", "bold": True, "italic": False}
    return p, items


def theme_column():
    """A column at the right edge: a caption in each row's colour."""
    p = Picture(960, 540)
    items = {}
    for i, name in enumerate(COUNTERS):
        y = 60 + i * 52
        panel(p, 800, y, 940, y + 44, rgb(COLOURS[name]), 200)
        items[name] = {"x": 830, "y": y + 8, "color": "#ffffff", "font-size": 26,
                       "font-family": "DejaVu Sans Mono", "bold": False, "italic": False}
    return p, items


def write_theme(name, picture, items):
    folder = os.path.join(THEMES, name)
    os.makedirs(folder, exist_ok=True)
    picture.write(os.path.join(folder, "background.png"))
    with open(os.path.join(folder, "settings.json"), "w") as f:
        json.dump(items, f, indent=2, sort_keys=True)
        f.write("\n")


def main():
    os.makedirs(ICONS, exist_ok=True)
    for name in COUNTERS:
        icon(name, False).write(os.path.join(ICONS, "FB_%s.png" % name))
        icon(name, True).write(os.path.join(ICONS, "FB_%s_BLACK.png" % name))
    if os.path.isdir(THEMES):
        shutil.rmtree(THEMES)
    write_theme("Bar", *theme_bar())
    write_theme("Column", *theme_column())


if __name__ == "__main__":
    main()
