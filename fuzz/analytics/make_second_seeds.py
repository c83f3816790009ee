#!/usr/bin/env python3
"""Writes the seed corpora of the version-2.0 fuzz targets from a krv1gen recording with --analytics second:
fuzz/corpus/second_record (each version-2.0 record's "Data" beside the frame's tracker record) and
fuzz/corpus/osd_record (the "PelluxOSD" record's layer tree, at the picture's aspect and at a flat one).

usage: make_second_seeds.py KRV1GEN ZRDTOOL CODEC_LIBRARY"""
import json
import os
import random
import string
import subprocess
import sys
import tempfile

CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "corpus")
TRACKER = "{9382B5E9-7672-4720-A4C9-27ECE8992E27}"


def item(name, type_, value):
    return {"name": name, "type": type_, "value": value}


def value(node, name):
    return next((i["value"] for i in node if i["name"] == name), None)


def build(zrdtool, env, tmp, seed, target):
    src = os.path.join(tmp, "seed.json")
    with open(src, "w") as f:
        json.dump(seed, f)
    subprocess.run([zrdtool, "build", "--stream", src, target], env=env, check=True)


def main():
    krv1gen, zrdtool, codec = [os.path.abspath(a) for a in sys.argv[1:4]]
    with tempfile.TemporaryDirectory() as tmp:
        os.makedirs(os.path.join(tmp, "keys"))
        with open(os.path.join(tmp, "keys", "StreamKey.txt"), "w") as f:
            f.write("".join(random.choice(string.ascii_letters) for _ in range(20)))
        with open(os.path.join(tmp, "drivers32"), "w") as f:
            f.write("vidc.KRV1=%s\n" % codec)
        env = dict(os.environ, KORVANE_KEY_DIR=os.path.join(tmp, "keys"),
                   KORVANE_VFW_DRIVERS=os.path.join(tmp, "drivers32"), KORVANE_SYSTEM_DIR=os.path.join(tmp, "sys"))
        out = os.path.join(tmp, "rec")
        subprocess.run([krv1gen, "--out", out, "--cameras", "1", "--seconds", "2", "--fps", "2", "--size", "160x90",
                        "--objects", "2", "--analytics", "second"], env=env, check=True, stdout=subprocess.DEVNULL)
        lines = subprocess.run([zrdtool, "samples", os.path.join(out, "camera1.avi")], env=env, check=True,
                               capture_output=True, text=True).stdout.splitlines()
        second = os.path.join(CORPUS, "second_record")
        osd = os.path.join(CORPUS, "osd_record")
        os.makedirs(second, exist_ok=True)
        os.makedirs(osd, exist_ok=True)
        for frame, line in enumerate(lines[:2]):
            infos = value(json.loads(line), "MotionInfos") or []
            tracker = value(infos, TRACKER) or []
            for record in infos:
                if record["name"] == TRACKER:
                    continue
                cls = value(record["value"], "Class")
                data = value(record["value"], "Data")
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
