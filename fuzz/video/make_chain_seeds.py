#!/usr/bin/env python3
"""Writes the seed corpora of the video_frame_records and video_decoder_packets fuzz targets.

Tiny elementary streams are made with ffmpeg's encoders and split into packets at the positions ffprobe
reports; the frame-record seeds are structured-data streams written with zrdtool.

Usage: make_chain_seeds.py ZRDTOOL
"""
import json
import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "..", "corpus")


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def encode(tmp, name, size, frames, args, vf=None, fmt=None):
    path = os.path.join(tmp, name)
    cmd = ["ffmpeg", "-y", "-nostdin", "-f", "lavfi", "-i", f"testsrc2=size={size}:rate=25", "-frames:v", str(frames),
           "-pix_fmt", "yuvj420p" if "mjpeg" in args else "yuv420p"]
    if vf:
        cmd += ["-vf", vf]
    cmd += args
    if fmt:
        cmd += ["-f", fmt]
    run(*cmd, path)
    return path


def packets(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_packets", "-show_entries", "packet=pos,size", "-of", "json",
                          path], check=True, capture_output=True).stdout
    data = open(path, "rb").read()
    return [data[int(p["pos"]):int(p["pos"]) + int(p["size"])] for p in json.loads(out)["packets"]]


def custom(code, w, h, payload):
    return b"FRM\x01" + struct.pack("<iHH", code, w, h) + b"\0" * 4 + payload


def maker(code, w, h, payload, key):
    import zlib
    head = struct.pack("<I4sIIII", 2, b"ZR6F", 112, len(payload), w, h)
    head += struct.pack("<HBBBBBB", code, 0 if key else 1, 1, 1, 1, 0, 0)
    head += struct.pack("<IIII", len(payload), 0, 0, 0) + struct.pack("<II", zlib.adler32(payload), 0)
    return head + b"\0" * (112 - len(head)) + payload


def write(folder, name, data):
    os.makedirs(os.path.join(CORPUS, folder), exist_ok=True)
    with open(os.path.join(CORPUS, folder, name), "wb") as f:
        f.write(data)


def record(frame, key, frame_id, extra=()):
    items = [{"name": "FrameID", "type": "Integer", "value": frame_id},
             {"name": "KeyFrame", "type": "Boolean", "value": key},
             {"name": "ReferenceFrame", "type": "Boolean", "value": True},
             {"name": "Frame", "type": "RawData", "value": frame.hex()}]
    return items + list(extra)


def sample(zrdtool, tmp, records):
    doc = [{"name": "", "type": "ZRData", "value": r} for r in records]
    src = os.path.join(tmp, "sample.json")
    dst = os.path.join(tmp, "sample.bin")
    json.dump(doc, open(src, "w"))
    run(zrdtool, "build", "--stream", src, dst)
    return open(dst, "rb").read()


def main():
    zrdtool = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        x264 = ["-c:v", "libx264", "-x264-params", "keyint=2:bframes=0:threads=1"]
        h264 = packets(encode(tmp, "a.h264", "64x48", 3, x264))
        mpeg4 = packets(encode(tmp, "a.m4v", "64x48", 2, ["-c:v", "mpeg4", "-bf", "0"], fmt="m4v"))
        mpeg2 = packets(encode(tmp, "a.m2v", "64x48", 2, ["-c:v", "mpeg2video", "-bf", "0", "-flags", "+ildct+ilme"]))
        h263 = packets(encode(tmp, "a.h263", "128x96", 2, ["-c:v", "h263"]))
        mjpeg = packets(encode(tmp, "a.mjpeg", "32x32", 1, ["-c:v", "mjpeg", "-q:v", "20"]))
        fields = packets(encode(tmp, "f.h264", "64x48", 2, ["-c:v", "libx264", "-x264-params", "keyint=1:threads=1"],
                                vf="setfield=bff,separatefields"))
        hevc = packets(encode(tmp, "a.hevc", "64x64", 2, ["-c:v", "libx265", "-x265-params",
                                                          "keyint=2:bframes=0:frame-threads=1:pools=none:log-level=error"]))

        # Decoder seeds: decoder, settings byte, then packets behind 16-bit lengths.
        def run_of(ps):
            return b"".join(struct.pack("<H", len(p)) + p for p in ps)
        two_fields = [struct.pack("<I", len(fields[0])) + fields[0] + fields[1]]
        jpeg = [b"\1\0\0\0" + b"\0" * 4 + struct.pack("<I", 112) + b"\0" * 12 + b"\3\0" + b"\0" * 86 + mjpeg[0]]
        seeds = {
            "h264": (2, 0, h264), "h264_scaled_turned": (2, 0x48, h264), "h264_deinterlaced": (7, 2, h264),
            "hevc": (8, 1, hevc), "mpeg4": (1, 0, mpeg4), "mpeg2": (6, 0, mpeg2), "h263": (4, 0, h263),
            "h263_split": (0, 0x8A, h263), "two_fields": (3, 0, two_fields), "two_fields_half": (3, 0x08, two_fields),
            "mjpeg": (10, 2, jpeg), "maker_h264": (12, 0, [maker(6, 64, 48, p, i == 0) for i, p in enumerate(h264)]),
            "maker_mpeg4": (11, 0, [maker(5, 64, 48, p, i == 0) for i, p in enumerate(mpeg4)]),
        }
        for name, (which, settings, ps) in seeds.items():
            write("video_decoder_packets", name, bytes([which, settings]) + run_of(ps))

        # Frame-record seeds: samples of frame records.
        chain = [record(custom(0x8002, 64, 48, p), i == 0, i) for i, p in enumerate(h264)]
        write("video_frame_records", "h264_chain", sample(zrdtool, tmp, chain))
        turned = [{"name": "DisplaySettings", "type": "ZRData",
                   "value": [{"name": "RotationType", "type": "String", "value": "rt90"}]}]
        write("video_frame_records", "h263_turned",
              sample(zrdtool, tmp, [record(custom(0x8004, 128, 96, h263[0]), True, 1, turned)]))
        write("video_frame_records", "maker_mpeg4",
              sample(zrdtool, tmp, [record(maker(5, 64, 48, p, i == 0), i == 0, i) for i, p in enumerate(mpeg4)]))
        meta = [{"name": "MetaData", "type": "ZRData", "value": [
                    {"name": "{11111111-2222-3333-4444-555555555555}", "type": "ZRData",
                     "value": [{"name": "Class", "type": "String", "value": "Known"}]}]},
                {"name": "Alerts", "type": "ZRData",
                 "value": [{"name": "", "type": "GUID", "value": "{11111111-2222-3333-4444-555555555555}"}]},
                {"name": "TemporalID", "type": "Integer", "value": 9}]
        write("video_frame_records", "metadata_and_layer",
              sample(zrdtool, tmp, [record(custom(0x8001, 64, 48, mpeg4[0]), True, 1),
                                    record(custom(0x8001, 64, 48, mpeg4[1]), False, 2, meta)]))
        loss = [[{"name": "FrameType", "type": "Text", "value": "LossOfSignal"},
                 {"name": "LossType", "type": "String", "value": "vflLossOfServer"}]]
        write("video_frame_records", "loss_of_signal", sample(zrdtool, tmp, loss))


if __name__ == "__main__":
    main()
