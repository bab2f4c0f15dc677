#!/usr/bin/env python3
"""Checks the test tool spuadpcm, whose output the probe corpus takes as the
truth: the two channels' frames must sit where the interleave puts them, the
last block be padded, cut or ended as asked, and the flags be on the last
frame of each channel.

    python3 tests/spuadpcm_test.py [--run-with COMMAND] SPUADPCM

--run-with runs the tool through COMMAND (one word, split like a shell's),
e.g. qemu-user for a cross build.

Each channel is also encoded alone (--channels 1, frames one after another)
and the stereo output compared with those frames laid out here.
"""
import math
import struct
import subprocess
import sys

from runwith import splitrunwith

FRAME = 16


def run(tool, args, data):
    r = subprocess.run(tool + args + ["-", "-"], input=data, capture_output=True)
    return r.returncode, r.stdout, r.stderr.decode(errors="replace")


def pcm(samples):
    return struct.pack(f"<{len(samples)}h", *samples)


def layout(left, right, interleave, last):
    """The stereo file from each channel's frames, written out plainly."""
    k = interleave // FRAME
    frames = len(left) // FRAME
    blocks = math.ceil(frames / k)
    out = bytearray()
    for b in range(blocks):
        for side in (left, right):
            block = side[b * interleave:(b + 1) * interleave]
            out += block + bytes(interleave - len(block))
    if last == "short":
        n = frames - 1  # the second channel's last frame ends the file
        end = (n // k) * 2 * interleave + interleave + (n % k) * FRAME + FRAME
        del out[end:]
    return bytes(out)


def main():
    runner, words = splitrunwith(sys.argv[1:])
    if len(words) != 1:
        sys.exit("usage: spuadpcm_test.py [--run-with COMMAND] SPUADPCM")
    tool = runner + [words[0]]
    failures = []

    def check(name, ok, detail=""):
        print(f"{'ok  ' if ok else 'FAIL'} {name}" + ("" if ok else f": {detail}"), flush=True)
        if not ok:
            failures.append(name)

    # Two different signals, 11 frames and a bit, so that no block size
    # below divides them evenly.
    count = 28 * 11 + 9
    leftpcm = [int(9000 * math.sin(i / 7.0)) for i in range(count)]
    rightpcm = [int(5000 * math.sin(i / 3.1) + 2000 * math.sin(i / 17.0)) for i in range(count)]
    stereo = pcm([s for pair in zip(leftpcm, rightpcm) for s in pair])

    for interleave in (0x10, 0x30, 0x40, 0x800):
        k = interleave // FRAME
        for last in ("pad", "cut", "short"):
            for flags in ("none", "end", "loop", "endframe"):
                name = f"{interleave:#x} last {last} flags {flags}"
                # Frames of sound kept by a cut: whole blocks with the end frame.
                extra = 1 if flags == "endframe" else 0
                frames = (count // 28 + extra) // k * k - extra if last == "cut" else None
                if frames is not None and frames <= 0:
                    rc, _, err = run(tool, ["encode", "--interleave", str(interleave), "--last",
                                            last], stereo)
                    check(name + ": fails, shorter than a block pair", rc == 1 and "shorter" in err,
                          err)
                    continue
                l = leftpcm[:frames * 28] if frames else leftpcm
                r = rightpcm[:frames * 28] if frames else rightpcm
                _, left, _ = run(tool, ["encode", "--channels", "1", "--flags", flags], pcm(l))
                _, right, _ = run(tool, ["encode", "--channels", "1", "--flags", flags], pcm(r))
                rc, got, err = run(tool, ["encode", "--interleave", str(interleave), "--last", last,
                                          "--flags", flags], stereo)
                want = layout(left, right, interleave, last)
                detail = err or f"{len(got)} bytes, expected {len(want)}"
                check(name, rc == 0 and got == want, detail)

    # The flags of one channel: on its first and last frame only.
    _, frames, _ = run(tool, ["encode", "--channels", "1", "--flags", "loop"], pcm(leftpcm))
    flagbytes = [frames[i + 1] for i in range(0, len(frames), FRAME)]
    check("loop flags on the first and last frame", flagbytes == [4] + [0] * 10 + [3],
          str(flagbytes))
    _, frames, _ = run(tool, ["encode", "--channels", "1", "--flags", "end"], pcm(leftpcm))
    flagbytes = [frames[i + 1] for i in range(0, len(frames), FRAME)]
    check("end flag on the last frame", flagbytes == [0] * 11 + [1], str(flagbytes))
    _, frames, _ = run(tool, ["encode", "--channels", "1", "--flags", "endframe"], pcm(leftpcm))
    check("end frame after the flagged last frame",
          frames[11 * FRAME + 1] == 1 and frames[12 * FRAME:] == b"\x00\x07" + b"\x77" * 14,
          frames[11 * FRAME:].hex())

    # Decoding gives the input back, closely, in stereo order.
    _, data, _ = run(tool, ["encode", "--interleave", "0x30", "--last", "pad"], stereo)
    rc, back, _ = run(tool, ["decode", "--interleave", "0x30"], data)
    decoded = struct.unpack(f"<{len(back) // 2}h", back)
    snr = []
    for channel, original in ((0, leftpcm), (1, rightpcm)):
        got = decoded[channel::2][:len(original)]
        noise = sum((a - b) ** 2 for a, b in zip(got, original))
        snr.append(10 * math.log10(sum(a * a for a in original) / max(noise, 1)))
    check("decode follows the input in stereo order", rc == 0 and min(snr) > 20,
          f"signal to noise {snr} dB")

    for args in (["encode", "--interleave", "24"], ["encode", "--interleave", "0"],
                 ["encode", "--channels", "3"], ["encode", "--last", "never"], ["mix"]):
        rc, _, err = run(tool, args, b"")
        check(f"refuses {' '.join(args)}", rc == 2 and "usage" in err, f"status {rc}")

    print(f"{len(failures)} failed" if failures else "all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
