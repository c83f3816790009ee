#!/usr/bin/env python3
"""Writes the seed corpus of the encrypted-file fuzz target (fuzz/corpus/zrdata_encrypted).

The first byte of a seed picks the harness's mode: 0 a file as it is, 1 the plaintext of the six
enciphered fields, 2 p1, a byte to flip and a stream form (taken from the zrdata_stream corpus)."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "..", "corpus")
STREAMS = os.path.join(CORPUS, "zrdata_stream")
OUT = os.path.join(CORPUS, "zrdata_encrypted")


def pattern(n, seed):
    return bytes((i * 131 + seed) & 0xFF for i in range(n))


def fields(p1, d, data, p2, pad2=None):
    return (struct.pack("<H", p1) + pattern(p1, 7) + struct.pack("<i", d) + data + struct.pack("<H", p2)
            + pattern(p2 if pad2 is None else pad2, 3))


def stream(name):
    with open(os.path.join(STREAMS, name), "rb") as f:
        return f.read()


def main():
    os.makedirs(OUT, exist_ok=True)
    integer = stream("integer")
    frame = stream("frame")
    header = b"EZRD" + struct.pack("<i", 1)
    seeds = {
        "file_empty": b"\x00",
        "file_header_only": b"\x00" + header,
        "file_version_2": b"\x00EZRD" + struct.pack("<ii", 2, 128) + pattern(128, 1),
        "file_key_beyond": b"\x00" + header + struct.pack("<i", 0x7FFFFFFF) + pattern(16, 2),
        "file_shaped": b"\x00" + header + struct.pack("<i", 128) + pattern(128, 5)
                       + pattern(4168 + len(integer), 9) + struct.pack("<i", 20) + pattern(20, 11),
        "fields_frame": b"\x01" + fields(64, len(frame), frame, 4096),
        "fields_no_padding": b"\x01" + fields(0, len(integer), integer, 0),
        "fields_data_beyond": b"\x01" + fields(64, 0x7FFFFFFF, integer, 4096),
        "fields_negative_data": b"\x01" + fields(64, -1, integer, 4096),
        "fields_padding_beyond": b"\x01" + fields(64, len(integer), integer, 65535, 10),
        "fields_bad_stream": b"\x01" + fields(64, len(integer), integer[:-1] + b"Z", 4096),
    }
    for i, name in enumerate(["integer", "frame", "texts", "var_array", "deep64", "empty", "bad_truncated"]):
        seeds["wrap_" + name] = b"\x02" + struct.pack("<HB", 64 + 300 * i, 37 * i) + stream(name)
    for name, data in seeds.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
