#!/usr/bin/env python3
"""Checks the probe's SPU ADPCM decoder bit for bit against FFmpeg's
adpcm_psx, read through FFmpeg's GENH demuxer.

    python3 tests/adpcm_ffmpeg_test.py [--run-with COMMAND] SPUADPCM

SPUADPCM is the test tool (tests/adpcm/spuadpcm.cc), which encodes with the
test encoder and decodes with adpcm::decodeframe; --run-with runs it through
COMMAND (one word, split like a shell's), e.g. qemu-user for a cross build. Each case makes raw
two-channel data, a whole number of block pairs, decodes it with both and
compares the 16-bit samples: real audio from Debian's sound packages
encoded at several interleaves, random valid frames (flags below 7), shifts
13 to 15, and frames that push the history far out of the 16-bit range.

One case pins down what FFmpeg does with a frame whose flag byte has its
three low bits set (7, 0x0f, 0x87...): that frame decodes as 28 zero samples
and the channel's history starts again from zero. The probe's decoder does
not copy that (it ignores flags), so the case checks FFmpeg against our
decoder run on the same data with that frame's channel restarted.

Exits 77 (skipped) when ffmpeg or the sound files are missing; with CI=true
in the environment a skip fails, since CI installs them.
"""
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

from runwith import splitrunwith

SKIP = 77
SOUNDS = ["/usr/share/sounds/freedesktop/stereo/complete.oga",
          "/usr/share/sounds/freedesktop/stereo/phone-incoming-call.oga",
          "/usr/share/games/frozen-bubble/snd/introzik.ogg",
          "/usr/share/sounds/Oxygen-Sys-Log-In.ogg"]


def genh(data, interleave, rate=44100):
    """FFmpeg's GENH header before raw two-channel PSX ADPCM data."""
    samples = len(data) // 32 * 28
    header = struct.pack("<4s8I", b"GENH", 2, interleave, rate, 0, samples, 0, 0x800, 0x800)
    return header.ljust(0x800, b"\0") + data


def run(args, data=None):
    r = subprocess.run(args, input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if r.returncode != 0:
        raise AssertionError(f"{os.path.basename(args[0])} exited {r.returncode}: "
                             f"{r.stderr.decode(errors='replace')[-300:]}")
    return r.stdout


class checker:
    def __init__(self, spuadpcm, scratch):
        self.spuadpcm = spuadpcm
        self.scratch = scratch

    def ffmpeg(self, data, interleave):
        path = os.path.join(self.scratch, "in.genh")
        with open(path, "wb") as f:
            f.write(genh(data, interleave))
        return run(["ffmpeg", "-nostdin", "-v", "error", "-f", "genh", "-i", path, "-f", "s16le", "-"])

    def ours(self, data, interleave):
        return run(self.spuadpcm + ["decode", "--interleave", str(interleave), "-", "-"], data)

    def encode(self, pcm, interleave, flags):
        return run(self.spuadpcm + ["encode", "--interleave", str(interleave), "--last", "pad",
                                    "--flags", flags, "-", "-"], pcm)


def samples(pcm):
    return struct.unpack(f"<{len(pcm) // 2}h", pcm)


def firstdifference(a, b):
    """Where two decodes differ, as text, or None."""
    if len(a) != len(b):
        return f"lengths differ: ffmpeg {len(a)} bytes, ours {len(b)}"
    if a == b:
        return None
    x, y = samples(a), samples(b)
    i = next(k for k in range(len(x)) if x[k] != y[k])
    return (f"sample {i // 2} of channel {i % 2} (frame {i // 2 // 28}): ffmpeg {x[i]}, ours {y[i]}"
            f"; {sum(p != q for p, q in zip(x, y))} samples differ")


def frames(rng, count, filters=(0, 4), shifts=(0, 12), flags=(0, 6), nibbles=None):
    out = bytearray()
    for _ in range(count):
        out.append(rng.randint(*filters) << 4 | rng.randint(*shifts))
        out.append(rng.randint(*flags))
        out += bytes(rng.choice(nibbles) for _ in range(14)) if nibbles else rng.randbytes(14)
    return bytes(out)


def pairs(count, interleave):
    """Frames in `count` block pairs."""
    return count * 2 * interleave // 16


def flagseven(c, rng):
    """FFmpeg silences a frame with flags & 7 == 7 and restarts its channel."""
    interleave = 0x40
    data = bytearray(frames(rng, pairs(6, interleave), filters=(1, 4), shifts=(4, 10)))
    # Frame 9 of the first channel: block pair 2, frame 1 of its left block.
    at = 2 * 2 * interleave + 16
    for flag in (0x07, 0x0F, 0x87):
        data[at + 1] = flag
        got = c.ffmpeg(bytes(data), interleave)
        # The same data decoded by ours with that channel cut in two: the
        # frame itself silent, the frames after it decoded from zero history.
        left = b"".join(bytes(data[p:p + interleave]) for p in range(0, len(data), 2 * interleave))
        right = b"".join(bytes(data[p + interleave:p + 2 * interleave])
                         for p in range(0, len(data), 2 * interleave))
        index = 2 * interleave // 16 + 1
        before = run(c.spuadpcm + ["decode", "--channels", "1", "-", "-"], left[:index * 16])
        after = run(c.spuadpcm + ["decode", "--channels", "1", "-", "-"], left[(index + 1) * 16:])
        leftpcm = before + bytes(28 * 2) + after
        rightpcm = run(c.spuadpcm + ["decode", "--channels", "1", "-", "-"], right)
        expected = bytearray(len(leftpcm) * 2)
        for k in range(2):
            expected[k::4] = leftpcm[k::2]
            expected[2 + k::4] = rightpcm[k::2]
        why = firstdifference(got, bytes(expected))
        if why:
            return f"flag byte {flag:#x}: {why}"
    return None


def main():
    runner, words = splitrunwith(sys.argv[1:])
    if len(words) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    spuadpcm = runner + [words[0]]
    strict = os.environ.get("CI") == "true"
    missing = []
    if not shutil.which("ffmpeg"):
        missing.append("ffmpeg (Debian package ffmpeg)")
    sound = next((s for s in SOUNDS if os.path.exists(s)), None)
    if not sound:
        missing.append("a sound file (Debian package sound-theme-freedesktop)")
    if missing:
        print(f"SKIP: missing {', '.join(missing)}")
        if strict:
            print("CI=true: a skip fails the run, since CI installs what the test needs")
            return 1
        return SKIP

    rng = random.Random(8)
    failures = 0
    with tempfile.TemporaryDirectory() as scratch:
        c = checker(spuadpcm, scratch)
        pcm = run(["ffmpeg", "-nostdin", "-v", "error", "-i", sound, "-t", "3", "-ac", "2", "-ar",
                   "44100", "-f", "s16le", "-"])
        cases = []
        for interleave, flags in ((0x10, "none"), (0x30, "end"), (0x800, "loop"), (0x1800, "none"),
                                  (0x4000, "end")):
            cases.append((f"real audio at {interleave:#x}, flags {flags}",
                          lambda il=interleave, fl=flags: (c.encode(pcm, il, fl), il)))
        for interleave in (0x10, 0x40, 0x1000, 0x20000):
            cases.append((f"random valid frames at {interleave:#x}",
                          lambda il=interleave: (frames(rng, pairs(3, il)), il)))
        cases.append(("shifts 13 to 15", lambda: (frames(rng, pairs(8, 0x20), shifts=(13, 15)), 0x20)))
        cases.append(("history far out of range (shift 0, extreme nibbles)",
                      lambda: (frames(rng, pairs(40, 0x10), filters=(2, 4), shifts=(0, 0),
                                      nibbles=[0x77, 0x88, 0x78, 0x87]), 0x10)))
        for name, make in cases:
            try:
                data, interleave = make()
                why = firstdifference(c.ffmpeg(data, interleave), c.ours(data, interleave))
            except AssertionError as e:
                why = str(e)
            print(f"{'FAIL' if why else 'ok  '} {name}" + (f": {why}" if why else ""), flush=True)
            failures += bool(why)
        why = flagseven(c, rng)
        print(f"{'FAIL' if why else 'ok  '} flag byte with its three low bits set: silent frame, "
              f"history restarted" + (f": {why}" if why else ""))
        failures += bool(why)
    print(f"{failures} failed" if failures else "all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
