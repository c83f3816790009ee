"""What the seed writers of the record fuzz targets share: a short krv1gen recording read back sample by sample,
and seeds built as structured-data streams."""
import json
import os
import random
import string
import subprocess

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


def record(krv1gen, zrdtool, codec, tmp, extra):
    """Records one camera for 2 s at 2 fps, 160x90, with the krv1gen arguments EXTRA, in the directory TMP; gives
    the environment the tools ran in and the samples' trees, one JSON line each."""
    os.makedirs(os.path.join(tmp, "keys"))
    with open(os.path.join(tmp, "keys", "StreamKey.txt"), "w") as f:
        f.write("".join(random.choice(string.ascii_letters) for _ in range(20)))
    with open(os.path.join(tmp, "drivers32"), "w") as f:
        f.write("vidc.KRV1=%s\n" % codec)
    env = dict(os.environ, KORVANE_KEY_DIR=os.path.join(tmp, "keys"),
               KORVANE_VFW_DRIVERS=os.path.join(tmp, "drivers32"), KORVANE_SYSTEM_DIR=os.path.join(tmp, "sys"))
    out = os.path.join(tmp, "rec")
    subprocess.run([krv1gen, "--out", out, "--cameras", "1", "--seconds", "2", "--fps", "2", "--size", "160x90"]
                   + extra, env=env, check=True, stdout=subprocess.DEVNULL)
    lines = subprocess.run([zrdtool, "samples", os.path.join(out, "camera1.avi")], env=env, check=True,
                           capture_output=True, text=True).stdout.splitlines()
    return env, lines
