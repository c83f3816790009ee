#!/usr/bin/env python3
"""Writes seeds of the players' calls target (fuzz/corpus/calls_player): each a script of calls, written as the
choices the program reads (fuzz/calls/CallFuzz.h). Their sinks are nil and their callbacks do nothing, so that no
picture's notice takes a choice meant for a call; each plays a recording where the program's random scripts
seldom get: playing, stepping, seeking while paused, fast key-frame seeks past the last key frame, the end of a
recording, damage met while playing, and a recording's audio streams chosen."""
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))
out = os.path.join(here, '..', 'corpus', 'calls_player')

# The recordings, in the order the program makes them.
FILES = ['camera1', 'camera2', 'gap.avi', 'stops.avi', 'cut.avi', 'broken.avi', 'no-main-header.avi', 'empty.avi',
         'text.avi', 'mpeg4.avi', 'two-audio.mp4', 'folder.avi', 'missing.avi', 'no name']
NOFAIL = b'\1'   # the failing allocation's choice: none
NOTHING = b'\0'  # a callback's deed: nothing


def u32(v):
    return struct.pack('<I', v & 0xFFFFFFFF)


def player(n):  # a call on the (only) player
    return bytes([3, n])


def int_in(low, v):  # IntIn(low, high) giving v
    return b'\1' + u32(v - low)


POOL_PLAYER = bytes([3, 1])  # no player yet: one from the pool


def load(name):  # with no sink
    i = FILES.index(name)
    pick = b'\1' + bytes([i]) if i < 5 else b'\0' + bytes([i])
    return player(0) + pick + b'\0' + NOFAIL


SETTLE = player(20)
LOADED = SETTLE + NOTHING  # the load's outcome does nothing
START = player(4) + NOFAIL
PAUSE = player(6) + NOFAIL


def wait(n=7):
    return player(22) + bytes([n])


# Waits that stay waits whichever of their choices a box or a completion takes (its deed: a raise, which neither
# may do).
WAITS = bytes([22]) * 60


def step(count):
    return player(9) + int_in(-1, count) + NOFAIL


def seek(ms):
    return player(8) + int_in(-1000, ms) + NOFAIL


def rate(index):  # from the program's table: 1, 2, 4, 4.5, 8, 16, 0.5, ...
    return player(11) + b'\1' + bytes([index]) + NOFAIL


def play_to_end(tenths):
    return player(23) + bytes([tenths - 1])


AUDIO_STREAMS = player(13) + NOFAIL


def select_audio(index):
    return player(14) + int_in(-1, index) + NOFAIL


SEEDS = {
    # Paused: steps, a seek, steps again; then played to its end.
    'seed-play-step-seek': POOL_PLAYER + load('camera1') + LOADED + step(1) + SETTLE + step(3) + SETTLE +
    seek(2000) + SETTLE + step(2) + SETTLE + play_to_end(3),
    # Playing: a step skips, a seek plays on, pause and go on.
    'seed-play-while-playing': POOL_PLAYER + load('camera2') + LOADED + START + wait() + step(2) + wait() +
    seek(1000) + wait() + PAUSE + wait() + PAUSE + wait(),
    # Fast: only key frames show; a seek past the last one finds none and goes to it.
    'seed-key-only-past-last': POOL_PLAYER + load('camera1') + LOADED + rate(4) + seek(3500) + SETTLE + rate(5) +
    seek(3700) + SETTLE + rate(0) + SETTLE + seek(1000) + SETTLE + play_to_end(6),
    # Damage met while playing: once played past, once held at.
    'seed-play-into-damage': POOL_PLAYER + load('gap.avi') + LOADED + seek(1000) + SETTLE + START + wait() * 6 +
    load('stops.avi') + LOADED + seek(1000) + SETTLE + START + WAITS,
    # A recording cut short, played to where it stops.
    'seed-play-cut-short': POOL_PLAYER + load('cut.avi') + LOADED + seek(800) + SETTLE + START + WAITS,
    # Two audio streams: listed, the second chosen while paused and playing, then played to the end.
    'seed-audio-streams': POOL_PLAYER + load('two-audio.mp4') + LOADED + AUDIO_STREAMS + select_audio(1) +
    START + wait() + select_audio(0) + AUDIO_STREAMS + play_to_end(5),
    # Another codec played to its end at half speed and at speed.
    'seed-mpeg4-to-end': POOL_PLAYER + load('mpeg4.avi') + LOADED + rate(6) + SETTLE + play_to_end(2) + rate(0) +
    SETTLE + play_to_end(6),
}

os.makedirs(out, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(out, name), 'wb') as f:
        f.write(data)
