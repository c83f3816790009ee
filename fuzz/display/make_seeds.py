#!/usr/bin/env python3
"""Writes the seed corpus of the layered memory image fuzz target (fuzz/corpus/display_mem_image): stored images
in the structured-data stream form, as TZRMemImage.SaveToZRData writes them, and damaged variants."""
import os
import struct
import zlib

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "corpus", "display_mem_image")


def item(tc, name, payload):
    name = name.encode("latin-1")
    return bytes([ord(tc), len(name)]) + name + struct.pack("<i", len(payload)) + payload


def stream(*items):
    return b"".join(items) + b"\x00"


def raw(name, data):
    return item("X", name, b"\x00" + data)


def integer(name, value):
    return item("I", name, struct.pack("<i", value))


def image(width, height, pixel, layers, map_bytes=None, extra_layers=None, scan=None):
    size = width * height * pixel
    main = map_bytes if map_bytes is not None else zlib.compress(bytes((i * 7) % 3 for i in range(size)), 9)
    items = [raw("Map", main), integer("Width", width), integer("Height", height),
             integer("ScanLine", width * pixel if scan is None else scan), integer("PixelSizeInByte", pixel),
             integer("LayerCount", layers)]
    if extra_layers is not None:
        items.append(item("@", "Layers", stream(*[raw("", l) for l in extra_layers])))
    return stream(*items)


def counts(width, height, values):
    return zlib.compress(b"".join(struct.pack("<I", v) for v in values[: width * height]), 9)


SEEDS = {
    "binary_one_layer": image(8, 4, 1, 1),
    "counting_three_layers": image(4, 2, 4, 3, counts(4, 2, list(range(8))),
                                   [counts(4, 2, [1] * 8), counts(4, 2, [70000] * 8)]),
    "short_layer": image(16, 16, 1, 1, zlib.compress(b"\x01" * 10, 9)),
    "missing_layers_node": image(4, 4, 4, 2, counts(4, 4, [3] * 16)),
    "corrupt_map": image(4, 4, 1, 1, b"\x78\x9c\xff\xff\xff\xff"),
    "bad_scan_line": image(4, 4, 1, 1, scan=64),
    "pixel_size_two": image(4, 4, 2, 1),
    "huge": image(60000, 60000, 4, 1, zlib.compress(b"", 9)),
    "empty_container": stream(),
    "map_not_raw": stream(integer("Map", 5), integer("Width", 2), integer("Height", 2), integer("ScanLine", 2),
                          integer("PixelSizeInByte", 1)),
    "width_as_text": stream(item("S", "Width", b"wide"), integer("Height", 2)),
}


def main():
    os.makedirs(ROOT, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(ROOT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
