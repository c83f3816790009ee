#!/usr/bin/env python3
"""Writes seeds of the driver table calls target (fuzz/corpus/calls_driver_table): every byte string is a script of
calls there, so the seeds are fixed pseudo-random scripts of a few lengths, long enough to open several drivers,
talk to them and close them (the program reads about ten bytes a call)."""
import os
import random

here = os.path.dirname(os.path.abspath(__file__))
corpus = os.path.join(here, '..', 'corpus', 'calls_driver_table')
os.makedirs(corpus, exist_ok=True)
rng = random.Random(20261218)
for length in (64, 256, 512, 1024, 2048):
    with open(os.path.join(corpus, 'script_%d' % length), 'wb') as f:
        f.write(bytes(rng.getrandbits(8) for _ in range(length)))
