#!/usr/bin/env python3
"""Writes the seed inputs of fuzz_calls_video: a few call sequences spelled out choice by choice, and a few
random streams. Usage: make_calls_seeds.py OUTDIR"""
import os
import random
import sys


class Choices:
    """Spells choices the way fuzz/calls/CallFuzz.h reads them."""

    def __init__(self):
        # The first choice of an input: the size of the memory-mapped store.
        self.b = bytearray([0])

    def byte(self, v):
        self.b.append(v & 0xFF)
        return self

    def u32(self, v):
        self.b += (v & 0xFFFFFFFF).to_bytes(4, "little")
        return self

    def pick(self, v):  # Pick(n) with n <= 256, Bool, Nil (v != 0 -> not nil when 1..7)
        return self.byte(v)

    def int_in(self, v, lo):  # IntIn(lo, hi) taking the plain branch
        return self.byte(1).u32(v - lo)

    def code(self, index):  # Code(): one of its table
        return self.byte(1).byte(index)

    def fail_at(self, n=0):  # FailAt(): 0 for none, else 1 + (b >> 2) % 64 with b % 4 == 0
        return self.byte(1 if n == 0 else ((n - 1) << 2))


CODES = [-1, 0, 1, 2, 3, 4, 5, 8, 9, 10, 6, 7, 11]


def code_index(c):
    return CODES.index(c)


def call(c, slot, op):
    return c.pick(slot).byte(op)


def by_size(c, slot, code, w, h):
    call(c, slot, 1)
    c.code(code_index(code)).int_in(w, -2).int_in(h, -2).fail_at()


def sequences():
    # A picture made, converted, saved and loaded back, written as a file whose name looks like a protocol.
    c = Choices()
    by_size(c, 0, 2, 8, 8)
    call(c, 0, 10).code(code_index(8)).fail_at()
    call(c, 0, 11).fail_at()
    call(c, 0, 12).byte(1).byte(1).fail_at()
    call(c, 0, 14).pick(2).fail_at()
    call(c, 2, 0).fail_at()
    call(c, 2, 15).pick(2).code(code_index(2)).int_in(1, -1).fail_at()
    yield "picture_round_trip", c.b
    # A frame made at 4 x 4 and filled again at 100 x 100.
    c = Choices()
    call(c, 0, 17).pick(0).byte(0).byte(0).int_in(4, -2).int_in(4, -2).code(code_index(2)).fail_at()
    call(c, 0, 17).pick(0).byte(1).byte(0).int_in(100, -2).int_in(100, -2).code(code_index(2)).fail_at()
    yield "frame_refilled", c.b
    # A hardware picture copied on the GPU with the provider's device, then on the CPU at half size.
    c = Choices()
    call(c, 0, 5).byte(1).pick(7).pick(5).byte(1).byte(1)
    call(c, 0, 16).int_in(1, -1).code(code_index(9)).byte(0).byte(0).byte(1).byte(1).byte(0).byte(1).pick(1)
    c.byte(4).byte(1).fail_at()
    call(c, 0, 16).int_in(2, -1).code(code_index(9)).byte(0).byte(0).byte(1).byte(2).byte(0).byte(1).byte(0).pick(1)
    c.byte(4).byte(1).fail_at()
    yield "hardware_copies", c.b
    # A hardware picture copied on the CPU into a BGRX picture that the image keeps, with the provider doing
    # nothing, then at a third of its size through a kept scaler.
    c = Choices()
    call(c, 0, 5).byte(1).pick(7).pick(5).byte(1).byte(1)
    for scale, scaler in ((1, 0), (3, 1)):
        call(c, 0, 16).int_in(scale, -1).code(code_index(9)).byte(0).byte(0).code(code_index(2)).byte(1).byte(0)
        c.byte(scaler).byte(0).byte(0).byte(3).u32(1).byte(1).fail_at()
    yield "hardware_copy_kept", c.b
    # Hardware decoding's policy: its switches, an engine with the stand-in device, a decoder set up on it, the
    # format choice, the driver version and date (by a controller and straight), the settings record, the log,
    # usage, the management unit's start, query and end, and the log after Done.
    c = Choices()

    def gpu(which):
        return call(c, 0, 34).pick(which)

    def date_text(damage=0):
        c.byte(1).byte(29).byte(2).byte(14).byte(0).byte(0).byte(0).byte(0).byte(0).byte(damage)

    gpu(0).byte(1)
    gpu(2).byte(1).byte(1).byte(1).byte(1).code(code_index(9))
    gpu(3).code(code_index(8)).code(code_index(9)).byte(2).byte(1).byte(16).fail_at()
    gpu(4).byte(1).byte(16).byte(1).code(code_index(9)).byte(1).byte(1).fail_at()
    gpu(4).byte(1).byte(16).byte(3).code(code_index(9)).byte(1).byte(1).fail_at()
    gpu(5).byte(3)
    gpu(6).byte(1).byte(1).byte(3).byte(0).byte(3).byte(1).byte(1)
    gpu(6).byte(1).byte(1).byte(2).byte(1).byte(4).byte(0)
    gpu(7).byte(1).code(code_index(8)).fail_at()
    gpu(11).byte(1).byte(1)
    gpu(8).byte(0)
    for i in range(12):
        c.byte(i % 2)
    date_text()
    c.byte(1).byte(1)
    gpu(9).byte(1).byte(1).u32(40).byte(0).byte(1)
    gpu(10)
    date_text(4)
    c.byte(3).byte(1).byte(1).byte(1)
    gpu(10)
    date_text()
    c.byte(1).byte(1)
    gpu(10)
    date_text()
    c.byte(0)
    # A YV12 and an NV12 frame copied into surfaces of the device.
    call(c, 0, 17).pick(0).byte(0).byte(0).int_in(9, -2).int_in(7, -2).code(code_index(8)).fail_at()
    call(c, 0, 17).pick(1).byte(0).byte(0).int_in(6, -2).int_in(4, -2).code(code_index(9)).fail_at()
    gpu(16).byte(0).byte(1).byte(1).byte(1)
    gpu(16).byte(1).byte(1).byte(1).byte(1)
    gpu(16).byte(1).byte(0).byte(1).byte(1)
    gpu(12).fail_at().byte(1).byte(0).byte(0).byte(1).fail_at()
    gpu(13).byte(2).byte(5)
    c.b += b"probe"
    c.byte(0).fail_at()
    gpu(14).byte(1).byte(4)
    gpu(15).byte(0).byte(0)
    gpu(15).byte(2).byte(3).u32(1).byte(2).byte(5)
    c.b += b"query"
    gpu(15).byte(3)
    gpu(15).byte(1)
    gpu(1)
    gpu(13).byte(2).byte(3)
    c.b += b"off"
    c.byte(0).fail_at()
    gpu(0).byte(0)
    yield "gpu_policy", c.b
    # ffmpeg's error codes as exceptions, errors made, and the codec lock around opens and closes.
    c = Choices()
    for index in range(11):
        call(c, 0, 36).pick(0).byte(1).pick(index)
    call(c, 0, 36).pick(1).byte(1).byte(1).byte(5).byte(2).byte(4)
    c.b += b"oops"
    call(c, 0, 36).pick(1).byte(0).byte(1).byte(7).byte(0).byte(2)
    for nil_ctx, nil_codec, close in ((1, 1, 0), (1, 1, 1), (0, 1, 0), (1, 0, 0), (0, 0, 1)):
        call(c, 0, 36).pick(2).byte(nil_ctx).byte(nil_codec).byte(close)
    yield "avcodec_errors", c.b
    # A picture parked in the store and given back.
    c = Choices()
    by_size(c, 0, 8, 7, 5)
    call(c, 0, 20).byte(1).fail_at().pick(1)
    call(c, 1, 21).fail_at()
    yield "parked_picture", c.b
    # A picture of odd width parked, then every call a parked picture answers or refuses, a turn set and the
    # picture given back with it.
    c = Choices()
    by_size(c, 0, 8, 7, 5)
    call(c, 0, 20).byte(1).fail_at().pick(1)
    for which in range(12):
        call(c, 1, 22).pick(which).code(code_index(2)).fail_at()
    for only in range(3):
        call(c, 1, 8).byte(1).byte(16).byte(1).byte(16).pick(only).fail_at()
    call(c, 1, 7).fail_at()
    call(c, 1, 10).code(code_index(2)).fail_at()
    call(c, 1, 11).fail_at()
    call(c, 1, 12).byte(1).byte(1).fail_at()
    call(c, 1, 14).pick(0).fail_at()
    call(c, 1, 15).pick(0).code(code_index(2)).int_in(1, -1).fail_at()
    call(c, 1, 16).int_in(1, -1).code(code_index(9)).byte(0).byte(0).code(code_index(2)).byte(1).byte(0).byte(1)
    c.byte(0).byte(0).byte(3).u32(1).byte(1).fail_at()
    call(c, 1, 9).byte(3).u32(1).fail_at()
    call(c, 1, 39).fail_at()
    call(c, 1, 21).fail_at()
    yield "parked_refusals", c.b


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, data in sequences():
        with open(os.path.join(out, name), "wb") as f:
            f.write(bytes(data))
    rng = random.Random(85)
    for i in range(6):
        with open(os.path.join(out, "random_%d" % i), "wb") as f:
            f.write(bytes(rng.randrange(256) for _ in range(rng.choice([64, 256, 1024]))))


if __name__ == "__main__":
    main()
