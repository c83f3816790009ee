#!/usr/bin/env python3
"""Writes the seed corpus of the overlay metadata fuzz target (fuzz/corpus/overlay_metadata): analytics metadata
in the structured-data stream form, as frames carry it, with views, masks, point lists and figures, and
variants with odd views, wrong item types and values at the ends of their ranges. Files named regress_* in the
corpus are inputs the fuzzer once failed on, kept as they were found."""
import math
import os
import struct

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "corpus", "overlay_metadata")


def item(tc, name, payload):
    name = name.encode("latin-1")
    return bytes([ord(tc), len(name)]) + name + struct.pack("<i", len(payload)) + payload


def stream(*items):
    return b"".join(items) + b"\x00"


def node(name, *items):
    return item("@", name, stream(*items))


def integer(name, v):
    return item("I", name, struct.pack("<i", v))


def int64(name, v):
    return item("Q", name, struct.pack("<q", v))


def int8(name, v):
    return item("1", name, struct.pack("<b", v))


def boolean(name, v):
    return item("B", name, b"\xff" if v else b"\x00")


def double(name, v):
    return item("F", name, struct.pack("<d", v))


def utc(name, v):
    return item("T", name, struct.pack("<q", v))


def string(name, v):
    return item("S", name, v.encode("latin-1"))


def int16s(name, values):
    return item("*", name, b"2" + b"".join(struct.pack("<h", v) for v in values))


def rect(name, left, top, right, bottom):
    return node(name, double("Left", left), double("Top", top), double("Right", right), double("Bottom", bottom))


def points(name, pts):
    return node(name, *[node("", integer("X", x), integer("Y", y)) for x, y in pts])


def box(x1, y1, x2, y2):
    return node("BoundingBox", integer("X1", x1), integer("Y1", y1), integer("X2", x2), integer("Y2", y2))


def figure(fid, b, state=None, tracked=True, type_=None, confidence=None, direction=None, history=None, stop=None,
           colors=None, selected=False, extra=()):
    items = [int64("ID", fid), box(*b), boolean("Tracked", tracked)]
    if type_ is not None:
        items.append(string("Type", type_))
    if state is not None:
        items.append(string("FigureState", state))
    if confidence is not None:
        items.append(int8("Confidence", confidence))
    if direction is not None:
        items.append(node("DirectionVector", *[integer(k, v) for k, v in direction]))
    if history is not None:
        items.append(int16s("SimplifiedHistory", history))
    if stop is not None:
        items.append(utc("StopTimeMs", stop))
    if colors is not None:
        items.append(node("ObjectColors", *[integer("", c) for c in colors]))
    items.append(boolean("Selected", selected))
    items.extend(extra)
    return node("", *items)


def view(panel=(0, 0, 160, 90), zoom=(0, 0, 1, 1), image=(1920, 1080), mouse=(-1, -1), time=130000000000000,
         turn=0, fill=0, nonpow2=True):
    return node("View", rect("Panel", *panel), rect("Zoom", *zoom), integer("ImageWidth", image[0]),
                integer("ImageHeight", image[1]), integer("MouseX", mouse[0]), integer("MouseY", mouse[1]),
                utc("Time", time), integer("Turn", turn), integer("FillKind", fill), boolean("NonPow2", nonpow2))


T0 = 130000000000000
SQUARE = [(1000, 1000), (4000, 1000), (4000, 3000), (1000, 3000)]
L_SHAPE = [6000, 500, 9000, 500, 9000, 1500, 7000, 1500, 7000, 4000, 6000, 4000]
FIGURES = node("Figures",
               figure(1, (1000, 500, 2500, 3000), "active", type_="Human", confidence=90,
                      direction=[("X", 10), ("Y", -4), ("TimeMSec", 500)],
                      history=[200, 3000, 600, 2800, 900, 2900, 1300, 2500],
                      extra=(node("PosInM", double("X", 12.5), double("Y", -3.25)),)),
               figure(2, (3000, 500, 5000, 2000), "stopped", type_="Vehicle", stop=T0 - 3723000, colors=[3, 7],
                      selected=True),
               figure(3, (500, 3000, 1500, 4000), tracked=False),
               figure(4, (9500, 5000, 9800, 5300), "nonvisiblestopped", type_="SmallObject"))
FRAME = [view(), points("Mask", SQUARE), node("Int16Mask", int16s("", L_SHAPE), int16s("", [1, 2, 3, 4])),
         points("Points", SQUARE), node("Polyline", node("", integer("X0", 1), integer("Y0", 2), integer("X1", 3),
                                                         integer("Y1", 4))),
         integer("Options", 0x23), FIGURES]

SEEDS = {
    "frame": stream(*FRAME),
    "frame_bitmap_fill": stream(view(fill=1), *FRAME[1:]),
    "frame_border_fill_pow2": stream(view(fill=2, nonpow2=False), *FRAME[1:]),
    "zoomed_nonsquare_mouse": stream(view(zoom=(0.25, 0.1, 0.75, 0.35), mouse=(60, 40)), *FRAME[1:]),
    "wide_image_on_square_panel": stream(view(panel=(10, 5, 100, 85), image=(1920, 1080)), *FRAME[1:]),
    "empty_panel": stream(view(panel=(20, 20, 20, 80)), *FRAME[1:]),
    "nan_zoom": stream(view(zoom=(0, 0, math.nan, 1)), *FRAME[1:]),
    "infinite_panel": stream(view(panel=(0, 0, math.inf, 90)), *FRAME[1:]),
    "image_without_height": stream(view(image=(1920, 0)), *FRAME[1:]),
    "tiny_zoom_far_points": stream(view(zoom=(0.5, 0.5, 0.5 + 1e-9, 0.5 + 1e-9)),
                                   points("Mask", [(2147483647, -2147483648), (0, 0), (-5, 2147483647)]),
                                   node("Figures", figure(9, (-2147483648, -2147483648, 2147483647, 2147483647),
                                                          "active", history=[32767, -32768, -32768, 32767]))),
    "direction_periods": stream(view(), node("Figures", *[
        figure(i, (1000, 1000, 3000, 3000), "active", direction=[("X", 2147483647), ("Y", -5), ("TimeMSec", t)])
        for i, t in enumerate([0, -1, 1, -2147483648, 2147483647])])),
    "extreme_times": stream(view(time=-9223372036854775808),
                            node("Figures", figure(1, (1000, 1000, 5000, 4000), "stopped", type_="Other",
                                                   stop=9223372036854775807, selected=True),
                                 figure(2, (1000, 1000, 5000, 4000), "stopped", stop=1, selected=True))),
    "day_long_stop": stream(view(time=T0), node("Figures", figure(1, (1000, 1000, 9000, 5000), "stopped",
                                                                  type_="Large", stop=T0 - 90061000,
                                                                  selected=True))),
    "wrong_types": stream(
        view(), string("Mask", "not a node"), node("Int16Mask", string("", "x"), integer("", 5)),
        node("Points", integer("", 1), string("", "y")), node("Figures", integer("", 3),
             node("", string("BoundingBox", "no"), integer("Confidence", 300), string("Tracked", "yes"),
                  string("SimplifiedHistory", "none"), string("DirectionVector", "v"), string("ObjectColors", "c"),
                  double("StopTimeMs", 1.5)))),
    "over_the_point_bound": stream(view(), node("Int16Mask", int16s("", [(i * 37) % 9000 for i in range(2 * 20000)]),
                                                int16s("", [1, 1, 2, 2, 3, 3]))),
    "many_colours_and_history": stream(view(), integer("Options", 0x7F), node("Figures", figure(
        1, (100, 100, 9900, 5500), "nonvisiblestopped", type_="Vehicle", confidence=-1,
        history=list(range(0, 240)), colors=list(range(-3, 60)), selected=True, stop=T0 - 1000))),
    "turns": stream(view(turn=2), points("Points", SQUARE + [(2147483647, -2147483648)]),
                    int16s("Int16Points", [32767, -32768, 0, 0, 5]), integer("TurnWidth", 2147483647),
                    integer("TurnHeight", -7)),
    "turns_zero": stream(view(turn=1), points("Points", SQUARE), integer("TurnWidth", 0), integer("TurnHeight", 0),
                         boolean("Convert", True), integer("ConvertWidth", -640)),
    "empty": stream(),
}


def main():
    os.makedirs(ROOT, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(ROOT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
