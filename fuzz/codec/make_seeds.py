#!/usr/bin/env python3
"""Writes the seed corpus of the codec's sample target: a flag selector byte, then the unscrambled stream
form of a sample tree (items: type char, name length, name, int32 payload length, payload; a zero byte
ends a container)."""
import os
import struct
import sys

def item(tc, name, payload):
    n = name.encode()
    return tc.encode() + bytes([len(n)]) + n + struct.pack('<i', len(payload)) + payload

def tree(*items):
    return b''.join(items) + b'\0'

def text(s):
    return s.encode('utf-16-le')

def utc(ms):
    return struct.pack('<q', ms)

def frm(code, w, h, payload):
    return b'FRM' + bytes([1]) + struct.pack('<iHH', code, w, h) + b'\0' * 4 + payload

def raw(data):
    return b'\0' + data  # the leading nested stream of a block is empty

T0 = 13_300_000_000_000
tracker = tree(
    item('S', 'Class', b'Tracker'),
    item('B', 'Empty', b'\0'),
    item('W', 'DisplayName', text('Tracker')),
    item('@', 'Data', tree(item('@', 'TrackInfo', tree(
        item('S', 'Status', b'Enabled'),
        item('@', 'Figures', tree(item('@', '', tree(
            item('Q', 'ID', struct.pack('<q', 7)),
            item('S', 'Type', b'Vehicle'),
            item('S', 'FigureState', b'active'),
            item('B', 'Tracked', b'\xff'),
            item('@', 'BoundingBox', tree(*(item('I', k, struct.pack('<i', v))
                                              for k, v in (('X1', 1000), ('Y1', 2000), ('X2', 3000), ('Y2', 4000))))),
        )))),
    )))))
key = tree(
    item('T', 'ImageTime', utc(T0)),
    item('W', 'SiteName', text('North')),
    item('W', 'CameraName', text('Gate 2')),
    item('B', 'KeyFrame', b'\xff'),
    item('B', 'ReferenceFrame', b'\xff'),
    item('X', 'Frame', raw(frm(0x8002, 64, 48, b'\0\0\0\1\x67' + b'\x42' * 20))),
    item('@', 'MotionInfos', tree(item('@', '{9382B5E9-7672-4720-A4C9-27ECE8992E27}', tracker))),
)
delta = tree(
    item('T', 'ImageTime', utc(T0 + 40)),
    item('B', 'KeyFrame', b'\0'),
    item('T', 'ReferenceFrameTime', utc(T0)),
    item('@', 'KeyFrameData', key),
    item('@', 'FramesForDecode', tree(
        item('@', '', tree(item('B', 'KeyFrame', b'\0'), item('T', 'ImageTime', utc(T0 + 20)))),
        item('@', '', tree(item('B', 'KeyFrame', b'\xff'), item('T', 'ImageTime', utc(T0)))))),
)
seeds = {
    'key': b'\0' + key,
    'delta': b'\0' + delta,
    'preroll': b'\1' + key,
    'hurryup': b'\2' + delta,
    'nullframe': b'\3' + key,
    'empty15': b'\0' + tree(item('T', '', utc(T0))),
    'sixteen': b'\0' + tree(item('T', 'X', utc(T0))),
    'nothing': b'\0',
    # A record list whose child is named by no GUID: the parse raises, as it does inside the decompress call.
    'regress_record_name_not_a_guid': b'\0' + tree(
        item('T', 'ImageTime', utc(T0)),
        item('B', 'KeyFrame', b'\xff'),
        item('X', 'Frame', raw(frm(0x8002, 64, 48, b'\0\0\0\1\x67' + b'\x42' * 20))),
        item('@', 'MotionInfos', tree(item('@', 'not a guid', tracker)))),
}
out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..', 'corpus', 'codec_sample')
os.makedirs(out, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(out, name), 'wb') as f:
        f.write(data)
