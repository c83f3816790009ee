#!/usr/bin/env python3
"""Writes the seeds of records that once made a frame slow, wrong or undefined, into the corpora of the record,
custom-layer and OSD fuzz targets: layers of thousands of commands and of one picture shown 200 times, OSD texts
asking for dozens of large fonts, a block-motion record without its map, alarm degrees beyond what single
precision holds, privacy zones that cannot be read whole, layers of more pictures than a record decodes, and
texts and lists far longer than a frame can show.

usage: make_hostile_seeds.py ZRDTOOL"""
import os
import struct
import sys
import tempfile
import zlib

from seedrec import CORPUS, build, item

HUGE = -5.99e307


def write(corpus, name, data):
    os.makedirs(os.path.join(CORPUS, corpus), exist_ok=True)
    with open(os.path.join(CORPUS, corpus, name), "wb") as f:
        f.write(data)


def grey_picture(width, height, level):
    """A picture in the image library's serialised form: 8-bit grey (pixel-format code 0)."""
    raw = bytes([level]) * (width * height)
    packed = zlib.compress(raw, 9)
    header = b"ZRIM" + struct.pack("<6I", 1, 0, width, height, len(packed), zlib.adler32(raw))
    return (header + packed).hex()


def node(name, items):
    return item(name, "ZRData", items)


def point(x, y):
    return node("", [item("X", "Integer", x), item("Y", "Integer", y)])


def main():
    zrdtool = os.path.abspath(sys.argv[1])

    # The custom layer target: a switch byte (aspect, texts) and one layer's program.
    circles = "frame_size_x 96;" + "circlef 255 0 0 255 40 48 36;" * 2000
    write("custom_layer", "regress_2000_circlef", b"\x00" + circles.encode())
    pictures = "frame_size_x 96;" + "pic 0 255 0 0 96 72;" * 200
    write("custom_layer", "regress_200_pic_commands", b"\x04" + pictures.encode())
    # The same with the layer's pictures (switch bit 8): one is decoded and uploaded once for both frames, and
    # a frame's pictures cover no more than its budget allows.
    write("custom_layer", "regress_200_pictures_shown", b"\x08" + pictures.encode())
    shown = "frame_size_x 96;pic 0 255 0 0 48 36;pic 1 255 48 0 96 36;pic 2 128 0 36 96 72;pic 0 255 10 10 20 20"
    write("custom_layer", "pictures", b"\x08" + shown.encode())

    # The OSD layer target: "Dx", no picture, then forty text records of heights 120 to 510 at one pixel a unit.
    texts = b""
    for size in range(120, 520, 10):
        texts += struct.pack("<HHHIIHH", 12, 2, 2, 0xFFFFFFFF, 0xFF0000FF, size, 1) + b"W"
    write("osd_layer", "regress_many_large_fonts", struct.pack("<HB", 96, 0) + texts)

    with tempfile.TemporaryDirectory() as tmp:
        env = dict(os.environ)

        def seed(corpus, name, data, extra=()):
            os.makedirs(os.path.join(CORPUS, corpus), exist_ok=True)
            build(zrdtool, env, tmp, [node("Data", data)] + list(extra), os.path.join(CORPUS, corpus, name))

        # Alarm degrees of the area, entry, direction and tripwire readers (and the version-2.0 ones).
        figure = node("", [item("Figure_Id", "Int64", 1), item("Detected", "Boolean", True),
                           item("AlarmPercent", "Double", HUGE), item("Deg_X", "Integer", 3),
                           item("Deg_Y", "Integer", 4), item("X1", "Integer", 100), item("Y1", "Integer", 100),
                           item("X2", "Integer", 4000), item("Y2", "Integer", 3000),
                           item("ObjectType", "String", "Vehicle")])
        degrees = [item("AlarmPercent", "Double", HUGE), item("Target_deg", "Double", HUGE),
                   item("Max_delta_deg", "Double", -HUGE), item("DetectPercent", "Double", HUGE),
                   item("AlarmDirectionDeg", "Double", HUGE), item("AlarmDirectionDegRange", "Double", HUGE),
                   node("Figures", [figure, figure])]
        seed("classic_record", "regress_huge_alarm_percent", degrees)
        seed("second_record", "regress_huge_alarm_percent", degrees)

        # Every class's reader with a record that has no block map (the motion detector then has no texture).
        seed("classic_record", "regress_block_motion_without_map", [item("Marker", "Integer", 1)])

        # Privacy zones that cannot be read whole: a polygon that is no node after a readable one.
        square = node("", [point(1000, 1000), point(4000, 1000), point(4000, 3000), point(1000, 3000)])
        zones = node("Zones", [node("", [node("Masks", [square, item("", "Integer", 5)])])])
        seed("classic_record", "regress_privacy_zone_not_whole", [zones])

        # A layer showing one 1024 x 1024 picture 200 times, next to 2,000 filled circles.
        program = "frame_size_x 160;" + "pic 0 255 0 0 160 90;" * 200
        layers = node("Layers", [item("P", "String", program), item("C", "String", circles)])
        picture = node("", [item("ImageData", "RawData", grey_picture(1024, 1024, 200))])
        seed("classic_record", "regress_layer_picture_200_times", [layers, node("Pictures", [node("P", [picture])])])

        # Eight layers of sixteen 512 x 512 pictures each: far more than a record may decode.
        small = node("", [item("ImageData", "RawData", grey_picture(512, 512, 90))])
        names = ["L%d" % i for i in range(8)]
        many = node("Layers", [item(n, "String", "frame_size_x 160;pic 15 255 0 0 160 90") for n in names])
        seed("classic_record", "regress_many_layers_of_pictures",
             [many, node("Pictures", [node(n, [small] * 16) for n in names])])

        # Long values: a figure type, an OSD text and a status of up to 60,000 characters, and a tracker of 1,500
        # figures.
        long_text = "W" * 60000
        box = node("BoundingBox", [item("X1", "Integer", 1000), item("Y1", "Integer", 1000),
                                   item("X2", "Integer", 3000), item("Y2", "Integer", 3000)])
        long_figure = node("", [item("ID", "Int64", 7), item("Figure_Id", "Int64", 7), item("Tracked", "Boolean", True),
                                item("Type", "String", long_text), item("ObjectType", "String", long_text), box])
        seed("classic_record", "long_figure_type", [node("Figures", [long_figure])],
             [node("Tracker", [node("TrackInfo", [node("Figures", [long_figure])])])])
        seed("second_record", "long_figure_type", [node("Figures", [long_figure])],
             [node("Tracker", [node("TrackInfo", [node("Figures", [long_figure])])])])

        def figure_at(k):
            x, y = (k * 7919) % 9000, (k * 104729) % 9000
            return node("", [item("ID", "Int64", k), item("Tracked", "Boolean", True), item("Type", "String", "Car"),
                             node("BoundingBox", [item("X1", "Integer", x), item("Y1", "Integer", y),
                                                  item("X2", "Integer", x + 500), item("Y2", "Integer", y + 500)])])
        many = node("", [item("Class", "String", "Tracker"),
                         node("Data", [node("TrackInfo", [item("OSD", "Text", long_text[:20000]),
                                                          node("Figures", [figure_at(k) for k in range(1500)])])])])
        os.makedirs(os.path.join(CORPUS, "analytics_records"), exist_ok=True)
        build(zrdtool, env, tmp, [many], os.path.join(CORPUS, "analytics_records", "long_tracker_1500_figures"))
        texts = node("", [item("Class", "String", "Tracker"),
                          node("Data", [node("TrackInfo", [item("OSD", "Text", long_text[:30000]),
                                                           item("Status", "String", long_text[:40000]),
                                                           node("Figures", [long_figure])])])])
        build(zrdtool, env, tmp, [texts], os.path.join(CORPUS, "analytics_records", "long_tracker_texts"))


if __name__ == "__main__":
    main()
