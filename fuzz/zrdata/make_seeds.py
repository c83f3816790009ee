#!/usr/bin/env python3
"""Writes the seed corpora of the structured-data fuzz targets (fuzz/corpus/zrdata_stream, zrdata_file)."""
import os
import struct
import zlib

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "corpus")


def item(tc, name, payload):
    name = name.encode("latin-1") if isinstance(name, str) else name
    return bytes([ord(tc) if isinstance(tc, str) else tc, len(name)]) + name + struct.pack("<i", len(payload)) + payload


def stream(*items):
    return b"".join(items) + b"\x00"


def var_array():
    buf = struct.pack("<d", 2.5) + bytes([3]) + b"abc" + bytes(252)
    strings = [b"text", "wide".encode("utf-16-le")]
    table = struct.pack("<i", len(strings)) + b"".join(struct.pack("<i", len(s)) + s for s in strings)
    entries = [(0, 0, 5), (1, 0, 1), (2, 0, 65), (3, 1, 0), (4, 1, 8), (11, 2, 0), (15, 2, 1), (5, 0, 1234),
               (9, 0, 0x263A), (11, 0, 0)]
    ent = struct.pack("<i", len(entries)) + b"".join(struct.pack("<HHi", *e) for e in entries)
    return struct.pack("<i", len(buf)) + buf + table + ent


def shared_text(length, count):
    """Entries that all name one text of the string table."""
    table = struct.pack("<ii", 1, length) + b"t" * length
    ent = struct.pack("<i", count) + struct.pack("<HHi", 11, 2, 0) * count
    return struct.pack("<i", 0) + table + ent


def frame_sample():
    frame = stream(item("X", "FrameData", b"\x00" + bytes(range(256)) * 4), item("I", "Format", struct.pack("<i", 7)))
    frames = stream(item("@", "Frame", frame))
    record = stream(item("S", "Class", b"AlarmDetectorTripwire"), item("Q", "Id", struct.pack("<q", 99)),
                    item("F", "Confidence", struct.pack("<d", 0.75)), item("*", "Points", b"2" + struct.pack("<4h", 1, 2, 3, 4)))
    meta = stream(item("@", "", record), item("@", "", record))
    return stream(item("T", "ImageTime", struct.pack("<q", 13000000000000)), item("S", "SiteName", b"North"),
                  item("W", "CameraName", "Gate \u00e9".encode("utf-16-le")), item("B", "KeyFrame", b"\xff"),
                  item("@", "FramesForDecode", frames), item("@", "MetaData", meta))


def nested(levels):
    s = b"\x00"
    for _ in range(levels - 1):
        s = stream(item("@", "", s))
    return s


SEEDS = {
    "empty": stream(),
    "integer": stream(item("I", "", struct.pack("<i", 1))),
    "all_fixed": stream(item("B", "b", b"\x01"), item("1", "i8", b"\xfe"), item("2", "i16", b"\x01\x02"),
                        item("I", "i32", b"\x01\x02\x03\x04"), item("Q", "i64", bytes(8)), item("F", "f", struct.pack("<d", -0.0)),
                        item("D", "d", struct.pack("<d", 45000.25)), item("T", "t", bytes(8)),
                        item("G", "{00000000-0000-0000-0000-000000000000}", bytes(range(16)))),
    "texts": stream(item("S", "s", b"caf\xe9"), item("W", "w", "\u263a".encode("utf-16-le")), item("S", "", b""), item("W", "x", b"")),
    "arrays": stream(item("*", "a8", b"1\x01\xff"), item("*", "a16", b"2"), item("*", "q", b"Q" + bytes(8))),
    "unknown": stream(item("Z", "z", b"\x01\x02"), item(0xFF, "hi", b"")),
    "raw": stream(item("X", "r", b"\x00abc"), item("X", "lead", stream(item("S", "x", b"y")) + b"rest")),
    "var_array": stream(item("A", "args", var_array())),
    "frame": frame_sample(),
    "deep64": nested(64),
    "dup_names": stream(item("I", "n", bytes(4)), item("I", "N", bytes(4)), item("I", "n", bytes(4))),
    "long_name": stream(item("S", "n" * 255, b"v")),
    "bad_truncated": frame_sample()[:100],
    "bad_fixed": stream(item("I", "n", b"\x01\x02\x03")),
    "bad_nested": stream(item("@", "c", stream(item("W", "w", b"\x01")))),
    "var_array_shared_text": stream(item("A", "args", shared_text(300, 5))),
    "bad_var_array_shared_text": stream(item("A", "args", shared_text(1000, 2000))),
}


def main():
    for target in ("zrdata_stream", "zrdata_file"):
        os.makedirs(os.path.join(ROOT, target), exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(ROOT, "zrdata_stream", name), "wb") as f:
            f.write(data)
    # File seeds: the mode byte, then the bytes (mode 1 puts the checksum after the stream form).
    files = {"stream_checksum_" + n: b"\x01" + SEEDS[n] for n in ("empty", "frame", "var_array", "raw", "bad_fixed")}
    files["as_is_valid"] = b"\x00" + SEEDS["texts"] + struct.pack("<I", zlib.adler32(SEEDS["texts"]))
    files["as_is_short"] = b"\x00\x00\x01"
    files["covering_junk"] = b"\x02" + SEEDS["integer"] + b"junk"
    files["trailing_bytes"] = b"\x01" + SEEDS["dup_names"] + b"trailing"
    for name, data in files.items():
        with open(os.path.join(ROOT, "zrdata_file", name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
