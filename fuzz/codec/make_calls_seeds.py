#!/usr/bin/env python3
"""Writes seeds of the codec calls target (fuzz/corpus/calls_codec): each a script of host calls, written as the
choices the program reads (fuzz/calls/CallFuzz.h), with the samples of the render target's corpus as frames."""
import os
import struct
import sys

here = os.path.dirname(os.path.abspath(__file__))
corpus = os.path.join(here, '..', 'corpus')


def u32(v):
    return struct.pack('<I', v & 0xFFFFFFFF)


def u16(v):
    return struct.pack('<H', v & 0xFFFF)


NOFAIL = b'\1'  # the failing allocation's choice: none


def side(v):  # IntIn(1, 640) through Side()
    return b'\2' + b'\1' + u32(v - 1)


def in_header(w, h):
    return b'\1' + side(w) + side(h) + b'\1' + b'\1' + b'\1'


def out_header(w, h):
    return side(w) + side(h) + b'\1' + b'\1' + b'\1' + b'\1'


def call(n):
    return bytes([n])


OPEN_DECOMPRESS = call(0) + b'\1\1\1\1\0' + NOFAIL
OPEN_COMPRESS = call(0) + b'\1\1\1\0' + u32(0) + b'\0' + NOFAIL  # the list's last value is read first
ID_FIRST = b'\3'  # the first open instance (one open)


def begin(w, h, software=False):
    return call(4) + ID_FIRST + in_header(w, h) + out_header(w, h) + b'\1\1' + (b'\0' if software else b'\1') + NOFAIL


def frame_raw(data, w, h, flags=b'\1'):
    n = len(data)
    return (call(5) + ID_FIRST + b'\0' + u16(4095) + u16(n) + data + b'\3' + in_header(w, h) + out_header(w, h) +
            b'\1\1\1' + flags + NOFAIL)


def frame_made(w, h):
    # A caption tree: time, site and camera words, key frame, no frames list; scrambled.
    return (call(5) + ID_FIRST + b'\1' + b'\1\5' + b'\1\0' + b'\1\1' + b'\1' + b'\1' + b'\3' + in_header(w, h) +
            out_header(w, h) + b'\1\1\1\1' + NOFAIL)


def popup_event():
    return call(13) + b'\1\0' + b'\2' + b'\1' + NOFAIL


def popup_item(name_pick=1):
    return call(13) + b'\1\0' + b'\0' + b'\1' + b'\1' + bytes([name_pick]) + b'\1\0\1' + b'\1' + NOFAIL


def popup_show(click):
    return call(13) + b'\1\0' + b'\3' + b'\1' + u32(10) + b'\1' + u32(10) + (b'\1' if click else b'\0')


def edge(eighths):  # Edge(): IntIn(-4, 12) / 8
    return b'\1' + b'\1' + u32(eighths + 4)


def zoom():
    return (call(11) + b'\1\0' + b'\0' + NOFAIL + call(11) + b'\1\0' + b'\1' + edge(2) + edge(2) + edge(6) + edge(6) +
            b'\1' + u32(1280) + b'\1' + u32(720) + b'\1\1\1' + NOFAIL)


def read():
    return call(12) + b'\1\0' + NOFAIL


def close():
    return call(2) + ID_FIRST + NOFAIL


def sample(name):
    with open(os.path.join(corpus, 'codec_render', name), 'rb') as f:
        return f.read()[1:]


def getinfo():
    return call(9) + ID_FIRST + b'\0' + b'\1' + NOFAIL


def draw_switch(stop):  # ICM_DRAW_START or ICM_DRAW_STOP, sent without a failing allocation
    return call(9) + ID_FIRST + b'\4' + (b'\x0d' if stop else b'\x0c') + b'\1\0\1\0'


def segment():
    return call(9) + ID_FIRST + b'\5' + b'\1\1' + NOFAIL


def compress_format():
    return call(8) + ID_FIRST + in_header(64, 48) + b'\1' + b'\2' + b'\1' + NOFAIL


def compress_frame():
    return (call(8) + ID_FIRST + in_header(64, 48) + b'\1' + b'\5' + u16(100) + u16(10) + b'x' * 10 + b'\1\1\1' +
            b'\1\1\1' + NOFAIL)


def motion_infos(load):
    return call(14) + b'\1' + (b'\0' if load else b'\1') + NOFAIL


seeds = {
    'messages': OPEN_DECOMPRESS + begin(64, 48) + getinfo() + draw_switch(True) + frame_made(64, 48) +
    draw_switch(False) + segment() + compress_format() + compress_frame() + motion_infos(False) + motion_infos(True) +
    frame_made(64, 48) + close(),
    'caption_frames': OPEN_DECOMPRESS + begin(64, 48) + frame_made(64, 48) + read() + zoom() + read() + close(),
    'menu': OPEN_DECOMPRESS + popup_event() + popup_item() + popup_show(True) + popup_show(False) + close(),
    'software': OPEN_DECOMPRESS + begin(64, 48, True) + frame_made(64, 48) + read() + close(),
    'compress_instance': OPEN_COMPRESS + begin(32, 24) + frame_made(32, 24) + close(),
}
for name in ('h264_0', 'h264_1', 'maker_0'):
    data = sample(name)
    seeds['frame_' + name] = OPEN_DECOMPRESS + begin(64, 48) + frame_raw(data, 64, 48) + read() + zoom() + \
        frame_raw(data, 64, 48) + popup_show(True) + close()
out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(corpus, 'calls_codec')
os.makedirs(out, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(out, name), 'wb') as f:
        f.write(data)
