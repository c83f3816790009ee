#!/usr/bin/env python3
"""Writes the seed corpus of the classic record fuzz target (fuzz/corpus/classic_record) from a krv1gen recording
with --analytics classic: for some frames, each classic record's "Data" beside the frame's tracker record, at the
recording's picture size and at odd ones.

usage: make_classic_seeds.py KRV1GEN ZRDTOOL CODEC_LIBRARY"""
import json
import os
import random
import string
import subprocess
import sys
import tempfile

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "corpus", "classic_record")
TRACKER = "{9382B5E9-7672-4720-A4C9-27ECE8992E27}"


def item(name, type_, value):
    return {"name": name, "type": type_, "value": value}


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
                        "--analytics", "classic"], env=env, check=True, stdout=subprocess.DEVNULL)
        lines = subprocess.run([zrdtool, "samples", os.path.join(out, "camera1.avi")], env=env, check=True,
                               capture_output=True, text=True).stdout.splitlines()
        os.makedirs(ROOT, exist_ok=True)
        for frame, line in enumerate(lines[:3]):
            tree = json.loads(line)
            infos = next((i["value"] for i in tree if i["name"] == "MotionInfos"), [])
            tracker = next((i["value"] for i in infos if i["name"] == TRACKER), [])
            for record in infos:
                if record["name"] == TRACKER:
                    continue
                cls = next(i["value"] for i in record["value"] if i["name"] == "Class")
                data = next(i["value"] for i in record["value"] if i["name"] == "Data")
                size = [(160, 90), (0, 0), (4000, 3)][frame]
                seed = [item("Data", "ZRData", data), item("Tracker", "ZRData", tracker),
                        item("Width", "Integer", size[0]), item("Height", "Integer", size[1])]
                src = os.path.join(tmp, "seed.json")
                with open(src, "w") as f:
                    json.dump(seed, f)
                subprocess.run([zrdtool, "build", "--stream", src, os.path.join(ROOT, "%s_%d" % (cls, frame))],
                               env=env, check=True)


if __name__ == "__main__":
    main()
