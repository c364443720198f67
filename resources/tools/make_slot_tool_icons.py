#!/usr/bin/env python3
"""Draws the pictures of the slot tools: the volume strip's mute and
headphone buttons, the crop selector's buttons, and the fully transparent
picture that a new chroma-key panel hands over as the background. Writes
resources/images/sceneui/*.png, compiled in through resources/sceneui.qrc.

    python3 resources/tools/make_slot_tool_icons.py
"""
import os
import struct
import zlib

from make_scene_icons import (GREEN, RED, WHITE, bar, bare, box, button, disc, frame, minus, png, ring, tri,
                              union)


def speaker():
    return union(box(0.18, 0.38, 0.34, 0.62), tri(0.30, 0.50, 0.56, 0.18, 0.56, 0.82))


def headset():
    band = minus(ring(0.5, 0.55, 0.34, 0.07), box(0.0, 0.55, 1.0, 1.0))
    return union(band, box(0.13, 0.52, 0.28, 0.82), box(0.72, 0.52, 0.87, 0.82))


def padlock(open_):
    shackle = minus(ring(0.5, 0.42, 0.18, 0.06), box(0.0, 0.42, 1.0, 1.0))
    if open_:
        shackle = minus(ring(0.64, 0.36, 0.16, 0.06), box(0.0, 0.36, 1.0, 1.0))
    return union(shackle, box(0.28, 0.46, 0.72, 0.80))


SHAPES = {
    "audio_on": (union(speaker(), ring(0.56, 0.5, 0.24, 0.05)), WHITE),
    "audio_off": (union(speaker(), bar(0.64, 0.36, 0.86, 0.64, 0.045), bar(0.86, 0.36, 0.64, 0.64, 0.045)), RED),
    "headset-on": (headset(), GREEN),
    "headset-off": (headset(), WHITE),
    "cancel": (union(bar(0.3, 0.3, 0.7, 0.7, 0.05), bar(0.7, 0.3, 0.3, 0.7, 0.05)), WHITE),
    "reset": (union(minus(ring(0.5, 0.5, 0.25, 0.06), box(0.5, 0.0, 1.0, 0.5)), tri(0.5, 0.14, 0.5, 0.38, 0.66, 0.26)),
              WHITE),
    "crop_lock": (padlock(False), WHITE),
    "crop_unlock": (padlock(True), WHITE),
    "apply": (union(bar(0.28, 0.52, 0.44, 0.68, 0.05), bar(0.44, 0.68, 0.74, 0.32, 0.05)), GREEN),
}


def transparent_png(path, w, h):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = (b"\x00" + b"\x00" * (4 * w)) * h
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


def main():
    out = os.path.join(os.path.dirname(__file__), "..", "images", "sceneui")
    os.makedirs(out, exist_ok=True)
    for name, (shape, colour) in SHAPES.items():
        small = name.startswith(("audio", "headset"))
        draw = bare(shape, colour) if small else button(shape, colour)
        png(os.path.join(out, name + ".png"), 40, 40, draw)
    transparent_png(os.path.join(out, "WS_TRANSPARENT.png"), 2000, 2000)


if __name__ == "__main__":
    main()
