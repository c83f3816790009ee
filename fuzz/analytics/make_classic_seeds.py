#!/usr/bin/env python3
"""Writes the seed corpora of the classic infos' fuzz targets beside the others (fuzz/corpus/NAME): polygons for
the scan-line fill (target byte, width, height, then little-endian 32-bit point pairs)."""
import os
import struct

CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "corpus")


def write(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def polygon(yuv, w, h, points):
    return bytes([1 if yuv else 0, w - 1, h - 1]) + b"".join(struct.pack("<ii", x, y) for x, y in points)


def polygon_fill():
    big = 2**31 - 1
    shapes = {
        "square": [(2, 2), (9, 2), (9, 9), (2, 9)],
        "apex": [(8, 1), (14, 12), (2, 12)],
        "crossing": [(0, 0), (20, 0), (20, 20), (10, 20), (10, 10), (30, 10), (30, 30), (0, 30)],
        "outside": [(-50, -50), (5, 3), (70, 80), (-3, 40)],
        "extreme": [(-big - 1, -big - 1), (big, -big - 1), (big, big), (-big - 1, big)],
        "wide": [(-70000, 1), (70000, 1), (70000, 3), (-70000, 3)],
        "point": [(3, 3)],
    }
    for name, points in shapes.items():
        write("polygon_fill", name + "_argb", polygon(False, 17, 13, points))
        write("polygon_fill", name + "_yuv", polygon(True, 17, 13, points))


if __name__ == "__main__":
    polygon_fill()
