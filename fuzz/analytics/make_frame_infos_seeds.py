#!/usr/bin/env python3
"""Writes the seed corpus of the frame infos fuzz target (fuzz/corpus/frame_infos): records of the recording
generator's classes kept under the tracker's detector ID or their own, then look-ups by ID, index and class, draws,
a second thread and replacements. The input is a stream of choices (fuzz/calls/CallFuzz.h), read as
FrameInfosFuzz.cpp reads it: the record count less one; per record the template (the generator's classes in its
order), where it is kept (0 the tracker's ID, 1 the privacy masks', 2 an earlier record's, 3 its own), what it
holds (0 the template's record, 3 an earlier record's node) and whether it is empty (0 of 8); 48 bytes of deeds the
factory does while it makes an info; then the calls (0 by ID, 1 by index, 2 by class, 3 every display detector
draws, 4 the codec's detectors draw, 5 a second thread asks, 6 a replacement or addition, 7 a save)."""
import os

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "corpus", "frame_infos")
# Positions of the generator's classes among the templates.
TRACKER, TRIPWIRE, TRAFFIC, PRIVACY, TRACKER20, ENTRY20, TRIPWIRE20, STOPPED20 = 0, 6, 12, 16, 21, 33, 42, 39
OWN, AT_TRACKER, EARLIER = 3, 0, 2
# Calls: by the tracker's ID (no failed allocation), every index, by the first record's class, both draws.
ASK_ALL = [0, 0, 1] + [1, 0, 1, 1, 1, 2, 1, 3] + [2, 0] + [3, 4]


def seed(name, records, calls=ASK_ALL, deeds=bytes(48)):
    b = bytes([len(records) - 1])
    for template, where, holds in records:
        b += bytes([template, where, holds, 1])
    b += deeds + bytes(calls)
    with open(os.path.join(ROOT, name), "wb") as f:
        f.write(b)


os.makedirs(ROOT, exist_ok=True)
# The two rows that overflowed the stack: a traffic and a trip-wire record under the tracker's ID.
seed("traffic-under-tracker-id", [(TRAFFIC, AT_TRACKER, 0)])
seed("tripwire-under-tracker-id", [(TRIPWIRE, AT_TRACKER, 0)])
# Version-2.0 infos that take their tracker's objects, under the tracker's ID, and beside a tracker.
seed("tripwire20-under-tracker-id", [(TRIPWIRE20, AT_TRACKER, 0), (STOPPED20, OWN, 0)])
seed("tracker20-and-its-infos", [(TRACKER20, OWN, 0), (ENTRY20, OWN, 0), (STOPPED20, OWN, 0)])
# A classic frame: the tracker, a trip wire and a traffic record under their own IDs, and privacy masks.
seed("classic-frame", [(TRACKER, OWN, 0), (TRIPWIRE, OWN, 0), (TRAFFIC, OWN, 0), (PRIVACY, OWN, 0)])
# One record's node under the tracker's ID and under its own; a second entry of the tracker's ID.
seed("shared-node", [(TRAFFIC, AT_TRACKER, 0), (TRAFFIC, OWN, 3), (TRIPWIRE, EARLIER, 0)])
# A second thread asks while this one asks; then a replacement under the tracker's ID and the look-ups again.
seed("second-thread-and-replacement", [(TRACKER, OWN, 0), (TRAFFIC, OWN, 0)],
     [5] + [2] * 8 + list(bytes(24)) + [0, 0, 0, 1, 1] + [6, 1, 0, 1] + ASK_ALL)
# The factory asks for every entry and adds one while it makes an info.
seed("deeds-while-made", [(TRAFFIC, AT_TRACKER, 0), (TRACKER, OWN, 0)], deeds=bytes([3, 1, 0, 4, 0, 0, 2, 1] + [0] * 40))
