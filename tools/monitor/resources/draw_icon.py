#!/usr/bin/env python3
"""Draws the register monitor's icon, gultan.png: a register table beside a live trace.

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
        distance = abs(py - trace)
        if distance < 2.2:
            alpha = max(0.0, min(1.0, 2.2 - distance))
            colour = blend(colour[:3], (255, 190, 70), alpha) + (255,)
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
    with open("gultan.png", "wb") as out:
        out.write(png(SIZE, SIZE, rows))
