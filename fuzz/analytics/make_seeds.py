#!/usr/bin/env python3
"""Writes the seed corpus of the analytics records fuzz target (fuzz/corpus/analytics_records): detectors' metadata
records in the structured-data stream form, as frames carry them: trackers with objects, areas and texts over two
frames, records of other and of versioned classes, settings nodes of odd shapes, and records missing their parts.
The stream helpers are the overlay seeds'."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "overlay"))
from make_seeds import boolean, figure, integer, node, points, stream, string  # noqa: E402

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "corpus", "analytics_records")


def tracker(figures, areas=(), osd=None, version=None, extra=()):
    track = [node("Figures", *figures)]
    if areas:
        track.append(node("Areas", *[points("", a) for a in areas]))
    if osd is not None:
        track.append(string("OSD", osd))
    data = [node("TrackInfo", *track)]
    if version is not None:
        data.append(integer("Version", version))
    return [string("Class", "Tracker"), node("Data", *data)] + list(extra)


def settings(**values):
    return node("Settings", *[boolean(k, v) for k, v in values.items()])


def moving(fid, x, y, step=300):
    return figure(fid, (x + step, y, x + step + 800, y + 900), "active", type_="Human", tracked=True)


AREA = [(0, 0), (10000, 0), (10000, 5625), (0, 5625)]

SEEDS = {
    "tracker_two_frames": stream(node("", *tracker(
        [figure(1, (1000, 1000, 1800, 1900), "active", type_="Human"), figure(2, (6000, 3000, 7000, 4000), "stopped")],
        [AREA], "Objects: 2",
        extra=[settings(ShowOSD=True, ShowPaths=True), node("Frame2", *tracker([moving(1, 1000, 1000)], [AREA]))]))),
    "tracker_no_id": stream(node("", *tracker([node("", boolean("Tracked", True))], extra=[settings(ShowMask=False)]))),
    "tracker_negative_ids": stream(node("", *tracker([figure(-1, (0, 0, 500, 500), "active"),
                                                      figure(-9223372036854775808, (100, 100, 900, 900), "active"),
                                                      figure(4294967301, (200, 200, 400, 400), "active")]))),
    "versioned": stream(node("", *tracker([], version=0x00020000)), node("", *tracker([], version=-1)),
                        node("", string("Class", "AlarmDetectorTripwire"), node("Data", integer("Version", 0x00020000),
                                                                              integer("X", 1)))),
    "other_classes": stream(node("", string("Class", "AlarmDetectorEntry"), node("Data", integer("X", 1)),
                                 settings(ShowObjectType=False)),
                            node("", string("Class", "AlarmDetectorLPR"), node("Data", integer("X", 1))),
                            node("", string("Class", "tracker"), node("Data", integer("X", 1)))),
    "missing_parts": stream(node("", string("Class", "Tracker")), node("", node("Data", integer("X", 1))),
                            node("", string("Class", "Tracker"), node("Data", string("TrackInfo", "not a node"))),
                            node("", *tracker([], extra=[string("Settings", "not a node"), integer("Frame2", 3)]))),
    "wrong_settings": stream(node("", *tracker([figure(3, (10, 10, 20, 20), "active")],
                                               extra=[node("Settings", string("ShowOSD", "yes"), integer("ShowMask", 0),
                                                           node("ShowPaths"))]))),
    "empty": stream(),
}


def main():
    os.makedirs(ROOT, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(ROOT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
