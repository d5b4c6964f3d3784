#!/usr/bin/env python3
"""Draws the scanner's icon, pravis.png: an instrument screen with a trace and a plug mark.

Run it again only to change the picture; the build uses the committed PNG.
"""
import math
import struct
import zlib

SIZE = 64


def blend(dst, src, alpha):
    return tuple(int(d * (1 - alpha) + s * alpha) for d, s in zip(dst, src))


def inside_rounded(x, y, x0, y0, x1, y1, r):
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def pixel(x, y):
    px, py = x + 0.5, y + 0.5
    colour = (0, 0, 0, 0)
    if inside_rounded(px, py, 2, 2, 62, 62, 10):
        colour = (38, 52, 74, 255)  # the instrument's body
    if inside_rounded(px, py, 8, 8, 56, 44, 4):
        colour = (14, 30, 22, 255)  # its screen
        if int(px - 8) % 8 == 0 or int(py - 8) % 9 == 0:
            colour = (30, 60, 44, 255)  # graticule
        trace = 26 - 12 * math.sin((px - 8) / 48 * 2 * math.pi * 1.5)
        distance = abs(py - trace)
        if distance < 2.2:
            alpha = max(0.0, min(1.0, 2.2 - distance))
            colour = blend(colour[:3], (120, 255, 140), alpha) + (255,)
    # two knobs below the screen
    for kx in (18, 46):
        if (px - kx) ** 2 + (py - 53) ** 2 <= 16:
            colour = (220, 170, 60, 255)
    return colour


def png(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = b"".join(b"\x00" + bytes(c for p in row for c in p) for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


if __name__ == "__main__":
    rows = [[pixel(x, y) for x in range(SIZE)] for y in range(SIZE)]
    with open("pravis.png", "wb") as out:
        out.write(png(SIZE, SIZE, rows))
