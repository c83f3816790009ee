#!/usr/bin/env python3
"""Writes the seed corpora of the version-2.0 fuzz targets from a krv1gen recording with --analytics second:
fuzz/corpus/second_record (each version-2.0 record's "Data" beside the frame's tracker record) and
fuzz/corpus/osd_record (the "PelluxOSD" record's layer tree, at the picture's aspect and at a flat one).

usage: make_second_seeds.py KRV1GEN ZRDTOOL CODEC_LIBRARY"""
import json
import os
import sys
import tempfile

from seedrec import CORPUS, TRACKER, build, item, record, value


def main():
    krv1gen, zrdtool, codec = [os.path.abspath(a) for a in sys.argv[1:4]]
    with tempfile.TemporaryDirectory() as tmp:
        env, lines = record(krv1gen, zrdtool, codec, tmp, ["--objects", "2", "--analytics", "second"])
        second = os.path.join(CORPUS, "second_record")
        osd = os.path.join(CORPUS, "osd_record")
        os.makedirs(second, exist_ok=True)
        os.makedirs(osd, exist_ok=True)
        for frame, line in enumerate(lines[:2]):
            infos = value(json.loads(line), "MotionInfos") or []
            tracker = value(infos, TRACKER) or []
            for rec in infos:
                if rec["name"] == TRACKER:
                    continue
                cls = value(rec["value"], "Class")
                data = value(rec["value"], "Data")
                if cls == "PelluxOSD":
                    tree = value(value(data, "FrameInfo"), "Osd")
                    for aspect in (177, 0):
                        build(zrdtool, env, tmp, [item("Osd", "ZRData", tree), item("Aspect", "Integer", aspect)],
                              os.path.join(osd, "layers_%d_%d" % (frame, aspect)))
                    continue
                # The embedded OSD rides on two records; the other frames' copies add nothing.
                if frame > 0:
                    data = [i for i in data if i["name"] != "OSD"]
                build(zrdtool, env, tmp, [item("Data", "ZRData", data), item("Tracker", "ZRData", tracker)],
                      os.path.join(second, "%s_%d" % (cls, frame)))


if __name__ == "__main__":
    main()
