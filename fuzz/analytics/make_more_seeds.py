#!/usr/bin/env python3
"""Writes the seed corpora of the scan-line fill, event-info and custom layer fuzz targets (fuzz/corpus/NAME):
polygons for the fill (target byte, width, height, then little-endian 32-bit point pairs); event-info records
(event code byte, then the record's structured-data stream); layer programs (an option byte, then the program
text). The stream helpers are the overlay seeds'."""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "overlay"))
from make_seeds import double, int64, int8, integer, item, node, stream, string  # noqa: E402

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


def guid(name, text):
    import uuid
    return item("G", name, uuid.UUID(text).bytes_le)


def event_info():
    mmr = node("MMRData", string("Category", "bus"), integer("Color", 255), string("Make", "Volvo"),
               string("Model", "7900"), string("View", "vtRear"), integer("ViewConfidence", 80))
    colors = node("PlateColors", node("BackColor", string("ColorName", "lprWhite")),
                  node("FontColor", string("ColorName", "lprBlack")))
    server = "11111111-2222-3333-4444-555555555555"
    events = {
        "plate": (0, [string("Plate", "ABC123"), string("Direction", "lmdApproach"), integer("Confidence", 91)]),
        "plate_full": (0, [string("Plate", "M XY 12"), colors, string("CountryCode", "DE"),
                           string("CountrySubCode", "BY"), integer("GroupIndex", 2), mmr]),
        "plate_quotes": (0, [string("Plate", "=1;\"2\""), string("Text", "-x\r\n"), string("CountryCode", "@")]),
        "reader": (0, [string("Text", "KA 1"), string("Direction", "lmdAway")]),
        "io": (0, [integer("PortIndex", 2**31 - 1)]),
        "speed": (7, [string("ObjectType", "Car"), double("SpeedKmPerH", 72.456)]),
        "speed_avg": (11, [double("SpeedAvgKmPerHPerTimeWindow", float("inf"))]),
        "count": (15, [integer("ObjectCountPerTimeWindow", -5)]),
        "face": (0, [string("Gender", "QFT_GENDER_MALE"), integer("Age", 20), int64("FrontalTime", 2500),
                     node("AgeGroup", integer("Lo", 30))]),
        "site": (0, [guid("ServerID", server), guid("SourceServerID", server), string("ServerName", "North"),
                     string("SourceServerName", "South")]),
        "tracker": (0, [int8("Confidence", 55)]),
        "wrong_types": (7, [integer("Plate", 5), string("PortIndex", "x"), node("Confidence"), string("Age", "x")]),
    }
    for name, (code, items) in events.items():
        write("event_info", name, bytes([code & 0xFF]) + stream(*items))


def custom_layer():
    programs = {
        "circle": "frame_size_x 640;circle 255 0 0 255 10 320 240",
        "all": "frame_size_x 96;circlef 0 0 255 128 3 10 10;line 1 2 3 4 1 0 0 50 50;line 1 2 3 4 3 0 0 5 50;"
               "str 255 255 255 255 0 0 0 128 10 10 12 Hello world;poly 9 9 9 255 3 0 0 10 0 10 10;"
               "polyf 0 255 0 255 4 60 40 90 40 90 70 60 70;pic 0 255 0 0 10 10",
        "late_frame": "circle 1 1 1 1 1 1 1;frame_size_x 100",
        "short": "frame_size_x 100;line 1 2;circle 1 1 1 1 1 1 1",
        "crlf": "frame_size_x 96;\r\ncircle 255 255 0 255 5 20 20;\r\nline 1 1 1 255 1 0 0 9 9",
        "extremes": "frame_size_x 1;circle 2147483647 -1 0 999 2147483647 -2147483648 2147483647;"
                    "str 1 1 1 1 1 1 1 1 -2147483648 2147483647 2147483647 x;line 1 1 1 1 -2147483648 0 0 1 1",
        "poly_count": "frame_size_x 96;poly 1 1 1 1 1000000 0 0;polyf 1 1 1 1 -3",
        "zero_frame": "frame_size_x 0;circle 1 1 1 1 1 1 1",
    }
    for i, (name, text) in enumerate(programs.items()):
        write("custom_layer", name, bytes([i & 7]) + text.encode("latin-1"))


if __name__ == "__main__":
    polygon_fill()
    event_info()
    custom_layer()
