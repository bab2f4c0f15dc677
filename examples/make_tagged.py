#!/usr/bin/env python3
"""Writes tagged.bin: 32 synthetic frames per channel, alternating frame by
frame (inblocksize 16). Every frame is 16 bytes of readable text naming its
channel and number, so that a converted file shows where each frame went."""

import os

frames = []
for n in range(32):
    frames.append(b"L%02d left  frame\n" % n)
    frames.append(b"R%02d right frame\n" % n)
assert all(len(f) == 16 for f in frames)
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "tagged.bin"), "wb") as f:
    f.write(b"".join(frames))
