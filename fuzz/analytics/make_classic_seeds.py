#!/usr/bin/env python3
"""Writes the seed corpus of the classic record fuzz target (fuzz/corpus/classic_record) from a krv1gen recording
with --analytics classic: for some frames, each classic record's "Data" beside the frame's tracker record, at the
recording's picture size and at odd ones.

usage: make_classic_seeds.py KRV1GEN ZRDTOOL CODEC_LIBRARY"""
import json
import os
import sys
import tempfile

from seedrec import CORPUS, TRACKER, build, item, record, value

ROOT = os.path.join(CORPUS, "classic_record")


def main():
    krv1gen, zrdtool, codec = [os.path.abspath(a) for a in sys.argv[1:4]]
    with tempfile.TemporaryDirectory() as tmp:
        env, lines = record(krv1gen, zrdtool, codec, tmp, ["--analytics", "classic"])
        os.makedirs(ROOT, exist_ok=True)
        for frame, line in enumerate(lines[:3]):
            infos = value(json.loads(line), "MotionInfos") or []
            tracker = value(infos, TRACKER) or []
            for rec in infos:
                if rec["name"] == TRACKER:
                    continue
                cls = value(rec["value"], "Class")
                data = value(rec["value"], "Data")
                size = [(160, 90), (0, 0), (4000, 3)][frame]
                seed = [item("Data", "ZRData", data), item("Tracker", "ZRData", tracker),
                        item("Width", "Integer", size[0]), item("Height", "Integer", size[1])]
                build(zrdtool, env, tmp, seed, os.path.join(ROOT, "%s_%d" % (cls, frame)))


if __name__ == "__main__":
    main()
