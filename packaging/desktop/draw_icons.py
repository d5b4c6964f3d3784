#!/usr/bin/env python3
"""Draws the programs' 64-pixel icons into their resource folders:
tools/scanner/resources/pravis.png (an instrument screen with a trace and two knobs) and
tools/monitor/resources/gultan.png (a register table beside a live trace).

Run it again only to change a picture; the build uses the committed PNGs.
"""
import math
import os
import struct
import zlib

SIZE = 64
ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def blend(dst, src, alpha):
    return tuple(int(d * (1 - alpha) + s * alpha) for d, s in zip(dst, src))


def inside_rounded(x, y, x0, y0, x1, y1, r):
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def with_trace(colour, py, trace, rgb):
    """The colour with an anti-aliased trace line at height `trace` laid over it."""
    distance = abs(py - trace)
    if distance < 2.2:
        alpha = max(0.0, min(1.0, 2.2 - distance))
        return blend(colour[:3], rgb, alpha) + (255,)
    return colour


def pravis_pixel(px, py):
    colour = (0, 0, 0, 0)
    if inside_rounded(px, py, 2, 2, 62, 62, 10):
        colour = (38, 52, 74, 255)  # the instrument's body
    if inside_rounded(px, py, 8, 8, 56, 44, 4):
        colour = (14, 30, 22, 255)  # its screen
        if int(px - 8) % 8 == 0 or int(py - 8) % 9 == 0:
            colour = (30, 60, 44, 255)  # graticule
        trace = 26 - 12 * math.sin((px - 8) / 48 * 2 * math.pi * 1.5)
        colour = with_trace(colour, py, trace, (120, 255, 140))
    for kx in (18, 46):  # two knobs below the screen
        if (px - kx) ** 2 + (py - 53) ** 2 <= 16:
            colour = (220, 170, 60, 255)
    return colour


def gultan_pixel(px, py):
    colour = (0, 0, 0, 0)
    if inside_rounded(px, py, 2, 2, 62, 62, 10):
        colour = (44, 40, 70, 255)  # the window
    if inside_rounded(px, py, 7, 8, 27, 56, 3):
        colour = (236, 236, 242, 255)  # the register table
        if int(py - 8) % 8 in (0, 1) and py > 10:
            colour = (150, 150, 175, 255)  # its row lines
        if 10 < px < 16 and int(py - 8) % 8 in (3, 4, 5):
            colour = (60, 90, 200, 255)  # register ids
    if inside_rounded(px, py, 31, 8, 57, 56, 3):
        colour = (14, 24, 36, 255)  # the plot
        trace = 32 - 14 * math.sin((px - 31) / 26 * 2 * math.pi)
        colour = with_trace(colour, py, trace, (255, 190, 70))
    return colour


def png(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = b"".join(b"\x00" + bytes(c for p in row for c in p) for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def draw(pixel, path):
    rows = [[pixel(x + 0.5, y + 0.5) for x in range(SIZE)] for y in range(SIZE)]
    with open(os.path.join(ROOT, path), "wb") as out:
        out.write(png(SIZE, SIZE, rows))


if __name__ == "__main__":
    draw(pravis_pixel, "tools/scanner/resources/pravis.png")
    draw(gultan_pixel, "tools/monitor/resources/gultan.png")
