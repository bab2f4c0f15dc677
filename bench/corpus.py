#!/usr/bin/env python3
"""Builds the probe's test corpus: raw block-interleaved SPU ADPCM files of
known interleave and channel count, and files that have no interleave to
find.

    bench/corpus.py OUTDIR                      the full corpus (600 files, seed 1)
    bench/corpus.py OUTDIR --seed 2             another corpus, for reporting
    bench/corpus.py OUTDIR --count 40 --maxbytes 65536   a small slice
    bench/corpus.py OUTDIR --multichannel 200   and 200 files of 3 to 8 channels
    bench/corpus.py OUTDIR --list-sources       what it found to encode

Writes OUTDIR/NNNN.raw and OUTDIR/manifest.jsonl, one JSON object a line:
    {"path": "0001.raw", "kind": "correlated", "interleave": 2048,
     "channels": 2, "reason": null, "variant": {...}, "seed": 1, "index": 1}
`path` is relative to the manifest's directory; `interleave` is the true one
(null where there is none), `channels` the count of channels its blocks
alternate among (only where there is an interleave); `offset` the byte where the interleaved data
starts (0, or the prefix's length; only where there is an interleave);
`reason` the one the probe must give when `interleave` is null ("silence",
"one channel", "not spu adpcm"). Kinds:

    correlated    real stereo (sound themes, game effects, game music, music
                  modules) and synthetic stereo from sox's synth
    identical     mono material stored as two identical channels
    antiphase     the second channel the first negated (R = -L)
    partialantiphase  a mid, and a negated side of comparable loudness
    delayed       the second channel the first 1 to 30 ms later
    delayednegated  the same, negated
    quieter       real stereo or mono with one side 6 to 24 dB quieter
    nearmono      a mid, and a side 20 to 40 dB under it
    hardpanned    sounds in one channel only over a shared bed (or a tracker
                  module panned hard)
    independent   two unrelated recordings, one per channel: two espeak-ng
                  voices reading different texts, or speech against music
    short         one or two block pairs, or a few frames: too short to tell
    onechannel    one channel's frames one after another, not interleaved
    silence       frames that decode to silence
    random        random bytes
    pcm16         16-bit PCM, not ADPCM
    multichannel  3 to 8 channels, block i of channel c at (i N + c) B
                  (--multichannel COUNT, after the others, which stay the
                  same): a surround mix of one stereo source, stereo stems
                  from sources of their own, one voice or sound a channel,
                  or one stereo mix as pairs at different levels; each
                  channel encoded alone, the last blocks padded or ended
                  where the last channel's last frame ends

Interleaved files vary the block size (the common ones from 0x10 to 0x20000,
odd multiples of 16, and a few long ones up to 0x80000), the length, the
sample rate, the encoder (`encoder`: exhaustive or peak, half each), the last block
(`last`: padded with silent frames, cut at a whole block pair, or ended where
the second channel's last frame ends) and the flags (`flags`: none, end flag,
loop flags, end flag and end frame, and for one channel also flags at every
block of its own), all recorded in `variant`.

With --prefixed SHARE, that share of the files with an interleave get a
prefix of 1 byte to 64 KiB before the data (`variant`: `prefix` and
`prefixbytes`): zero padding (`zeros`), a VAGp- or SShd/SSbd-style header,
padded to 0x800 or not (`header`), a few marker bytes (`marker`), a name,
a date and sizes in text (`text`), or bytes left from an archive
(`archive`). It comes from a generator of its own, so that the data behind
it, and every other file, are the same whatever the share.

Seeds: docs/probe.md says which seeds the analysis is tuned on and which
its figures are reported on; CTest's slice is seed 3.
Everything follows from --seed: each file draws from a generator seeded with
the run's seed and its index, so the same seed gives the same files whatever
-j is. The audio comes from Debian's packages (sound-theme-freedesktop,
yaru-theme-sound, oxygen-sounds, frozen-bubble-data, tecnoballz-data,
espeak-ng, sox), decoded with ffmpeg and encoded by the test tool spuadpcm,
with its exhaustive or its peak encoder (half each)
(tests/adpcm/spuadpcm.cc; --spuadpcm, or found in build/*/tests/). Sources
that are not installed are left out; ffmpeg, sox and espeak-ng are needed.
Nothing it writes belongs in the repository: give it a directory under
/dev/shm or the build directory.
"""

import argparse
import array
import concurrent.futures
import glob
import json
import math
import os
import random
import shlex
import shutil
import struct
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FRAME = 16
SAMPLES = 28

COMMON = [0x10, 0x20, 0x30, 0x40, 0x80, 0x100, 0x200, 0x400, 0x800, 0x1000, 0x1800,
          0x2000, 0x4000, 0x6000, 0x8000, 0x10000, 0x20000]
# Flags on each channel (spuadpcm --flags): none, an end flag, loop flags,
# or an end flag and the end frame that encoders append.
FLAGS = ["none", "end", "loop", "endframe"]
# One channel may also be a stream flagged at every block of its own (loop
# start on each block's first frame, loop end and repeat on its last), as
# streams that the sound chip plays through a ring of blocks are: flags as
# far apart as two channels' would be, with no second channel.
ONEFLAGS = FLAGS + ["blocks"]
# Sample rates: drawn from 8000 to 48000 Hz, the common ones weighted up.
COMMONRATES = [11025, 22050, 32000, 37800, 44100, 48000]

# One cycle of kinds; the file with index i gets SCHEDULE[i % len]. Any run
# of 30 files has every kind; the default 600 files hold at least 40 of each
# stereo kind (20 of silence, random bytes and PCM).
SCHEDULE = ["correlated", "identical", "independent", "antiphase", "delayed", "onechannel",
            "quieter", "nearmono", "partialantiphase", "silence", "hardpanned", "delayednegated",
            "correlated", "independent", "short", "identical", "antiphase", "delayed", "random",
            "quieter", "nearmono", "onechannel", "partialantiphase", "hardpanned", "pcm16",
            "delayednegated", "correlated", "independent", "identical", "short"]
# Stereo whose channels relate in one way each (see stereokind).
RELATED = ["antiphase", "partialantiphase", "delayed", "delayednegated", "quieter", "nearmono",
           "hardpanned"]

REASON = {"onechannel": "one channel", "silence": "silence", "random": "not spu adpcm",
          "pcm16": "not spu adpcm"}

SOUNDGLOBS = ["/usr/share/sounds/freedesktop/stereo/*.oga", "/usr/share/sounds/Yaru/stereo/*.oga",
              "/usr/share/sounds/Oxygen-*.ogg", "/usr/share/games/frozen-bubble/snd/*.ogg",
              "/usr/share/games/tecnoballz/sounds/*.wav"]
MODGLOBS = ["/usr/share/games/tecnoballz/musics/*.mod"]
# Game music of more than a minute counts as music, the rest as effects.
MUSICSECONDS = 60

VOICES = ["en-us", "en-gb", "en-gb-scotland", "de", "fr", "es", "it", "nl", "pl", "pt", "sv",
          "fi", "cs"]
VARIANTS = ["m1", "m2", "m3", "m4", "m5", "f1", "f2", "f3", "f4", "f5", "klatt", "croak"]
WORDS = ("the a of and to in is it that was for on are with as his they be at one have this "
         "from or had by word but what some we can out other were all there when up use your "
         "how said an each she which do their time if will way about many then them write "
         "would like so these her long make thing see him two has look more day could go come "
         "did number sound no most people my over know water than call first who may down "
         "side been now find any new work part take get place made live where after back "
         "little only round man year came show every good me give our under name very "
         "through just form sentence great think say help low line differ turn cause much "
         "mean before move right boy old too same tell does set three want air well also "
         "play small end put home read hand port large spell add even land here must big "
         "high such follow act why ask men change went light kind off need house picture "
         "try us again animal point mother world near build self earth father").split()


class Failure(Exception):
    pass


def run(args, data=None):
    try:
        r = subprocess.run(args, input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    except OSError as e:
        raise Failure(f"cannot run {args[0]}: {e}")
    if r.returncode != 0:
        raise Failure(f"{args[0]} failed ({r.returncode}): {r.stderr.decode(errors='replace')[-400:]}")
    return r.stdout


def runs(path):
    """Whether `path` runs here (a cross build's does not)."""
    try:
        subprocess.run([path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return True
    except OSError:
        return False


def findspuadpcm(given):
    if given:
        return given
    found = sorted(glob.glob(os.path.join(ROOT, "build", "*", "tests", "spuadpcm")),
                   key=os.path.getmtime, reverse=True)
    found = [p for p in found if runs(p)]
    if not found:
        raise Failure("no spuadpcm found: build the tests (cmake --preset test && "
                      "cmake --build build/test) or give --spuadpcm")
    return found[0]


# --- sources ----------------------------------------------------------------

def probe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries",
                          "stream=channels:format=duration", "-of", "csv=p=0", path],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout.split()
    try:
        return int(out[0].split(",")[0]), float(out[1])
    except (IndexError, ValueError):
        return None


def findsources():
    """Returns {"stereo": [...], "mono": [...], "music": [...], "mods": [...]},
    each entry (path, channels, seconds), sorted by path."""
    paths = sorted(set(p for g in SOUNDGLOBS + MODGLOBS for p in glob.glob(g)))
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        infos = list(pool.map(probe, paths))
    sources = {"stereo": [], "mono": [], "music": [], "mods": []}
    for path, info in zip(paths, infos):
        if info is None or info[1] <= 0.05:
            continue
        channels, seconds = info
        entry = (path, channels, seconds)
        if path.endswith(".mod"):
            sources["mods"].append(entry)
        elif seconds >= MUSICSECONDS:
            sources["music"].append(entry)
        elif channels == 2:
            sources["stereo"].append(entry)
        else:
            sources["mono"].append(entry)
    return sources


def decode(path, rate, channels, seconds, start=0.0, pan=None):
    """PCM s16le of `path` from `start`, looped when shorter, padded with
    silence to exactly `seconds`."""
    args = ["ffmpeg", "-nostdin", "-v", "error", "-stream_loop", "-1", "-ss", f"{start:.3f}",
            "-i", path]
    filters = []
    if pan is not None:
        filters.append(pan)
    filters.append("apad")
    samples = int(seconds * rate)
    args += ["-af", ",".join(filters), "-ac", str(channels), "-ar", str(rate),
             "-t", f"{samples / rate + 0.01:.4f}", "-f", "s16le", "-"]
    pcm = run(args)
    return fit(pcm, samples * 2 * channels)


def fit(pcm, size):
    return pcm[:size] if len(pcm) >= size else pcm + bytes(size - len(pcm))


def speech(rng, rate, seconds):
    """espeak-ng reading a random text in a random voice; returns mono PCM
    and what was chosen."""
    voice = rng.choice(VOICES) + "+" + rng.choice(VARIANTS)
    speed = rng.randint(120, 200)
    pitch = rng.randint(20, 80)
    # More words than the time takes at this speed (pauses and long words
    # slow it down); the rest is cut.
    words = int(seconds * speed / 60 * 1.6) + 20
    text = []
    while words > 0:
        sentence = [rng.choice(WORDS) for _ in range(rng.randint(4, 12))]
        text.append(" ".join(sentence) + rng.choice([".", ",", "?", "!"]))
        words -= len(sentence)
    wav = run(["espeak-ng", "-v", voice, "-s", str(speed), "-p", str(pitch), "--stdout",
               " ".join(text)])
    pcm = run(["ffmpeg", "-nostdin", "-v", "error", "-f", "wav", "-i", "-", "-ac", "1", "-ar",
               str(rate), "-f", "s16le", "-"], wav)
    return fit(pcm, int(seconds * rate) * 2), {"voice": voice, "speed": speed, "pitch": pitch}


NOTES = [220.0 * 2 ** (k / 12) for k in range(0, 25)]


def melody(rng, rate, seconds, instrument):
    """A random tune from sox's synth, mono PCM."""
    # -R: sox seeds its noise (pluck, dither) the same way every run.
    args = ["sox", "-R", "-n", "-r", str(rate), "-c", "1", "-b", "16", "-e", "signed", "-t", "raw", "-"]
    total = 0.0
    first = True
    scale = [0, 2, 4, 5, 7, 9, 11, 12, 14, 16]
    root = rng.randint(0, 8)
    while total < seconds:
        length = rng.choice([0.125, 0.25, 0.25, 0.5, 0.75])
        note = NOTES[min(len(NOTES) - 1, root + rng.choice(scale))] / rng.choice([1, 2])
        if not first:
            args.append(":")
        first = False
        args += ["synth", f"{length}", instrument, f"{note:.2f}", "vol", f"{rng.uniform(0.3, 0.8):.2f}"]
        total += length
        if len(args) > 3000:  # keep the command line short; loop the rest
            break
    pcm = run(args)
    return fit(pcm * (int(seconds * rate * 2 / max(len(pcm), 1)) + 1), int(seconds * rate) * 2)


def mix(a, b, ga, gb):
    """ga * a + gb * b of two mono PCM strings of one length, clipped."""
    x = array.array("h", a)
    y = array.array("h", b)
    if sys.byteorder == "big":
        x.byteswap()
        y.byteswap()
    out = array.array("h", (max(-32768, min(32767, int(ga * p + gb * q))) for p, q in zip(x, y)))
    if sys.byteorder == "big":
        out.byteswap()
    return out.tobytes()


def sounding(pcm):
    """Whether at least 1% of the samples of 16-bit `pcm` are not zero."""
    samples = array.array("h", pcm[:len(pcm) // 2 * 2])
    return len(samples) - samples.count(0) >= max(1, len(samples) // 100)


def stereo(left, right):
    """Interleaves two mono PCM strings sample by sample."""
    out = bytearray(len(left) * 2)
    for k in range(2):
        out[k::4] = left[k::2]
        out[2 + k::4] = right[k::2]
    return bytes(out)


def remix(pcm, rate, pan):
    """Stereo s16le PCM through FFmpeg's audio filter `pan` (and whatever
    follows it), clipped to 16 bits, the same length."""
    out = run(["ffmpeg", "-nostdin", "-v", "error", "-f", "s16le", "-ac", "2", "-ar", str(rate),
               "-i", "-", "-af", pan, "-ac", "2", "-f", "s16le", "-"], pcm)
    return fit(out, len(pcm))


def rms(pcm):
    x = array.array("h", pcm[:len(pcm) // 2 * 2])
    if sys.byteorder == "big":
        x.byteswap()
    step = max(1, len(x) // 20000)  # a sample of it is enough
    picked = x[::step]
    return math.sqrt(sum(v * v for v in picked) / max(len(picked), 1))


def gainto(pcm, target):
    """The gain that brings `pcm` to the RMS `target` (1 for silence)."""
    level = rms(pcm)
    return target / level if level > 1 else 1.0


def stereokind(rng, sources, kind, rate, secs, variant):
    """Stereo PCM whose channels relate as `kind` (one of RELATED) says, from
    real audio (music, effects, speech) or sox's synth."""
    if kind in ("antiphase", "delayed", "delayednegated"):
        delay = 0
        if kind != "antiphase":
            delay = max(1, int(rate * rng.uniform(0.001, 0.030)))
            variant["delay"] = delay
        mono, _ = monosource(rng, sources, rate, secs + delay / rate + 0.001, variant)
        n = int(secs * rate) * 2
        # The second channel is the first `delay` samples later.
        first, second = mono[2 * delay:2 * delay + n], mono[:n]
        sign = "-" if kind != "delayed" else ""
        return remix(stereo(fit(first, n), fit(second, n)), rate, f"pan=stereo|c0=c0|c1={sign}1*c1")
    if kind == "quieter":
        db = rng.uniform(6, 24)
        variant["quieter"] = round(db, 1)
        side = rng.choice([0, 1])
        variant["side"] = side
        if rng.random() < 0.5:
            pcm = stereosource(rng, sources, rate, secs, variant)
        else:
            mono, _ = monosource(rng, sources, rate, secs, variant)
            pcm = stereo(mono, mono)
        g = 10 ** (-db / 20)
        gains = [1.0, 1.0]
        gains[side] = g
        return remix(pcm, rate, f"pan=stereo|c0={gains[0]:.5f}*c0|c1={gains[1]:.5f}*c1")
    if kind in ("nearmono", "partialantiphase"):
        # A mid and a side from two sources: left mid + side, right mid - side.
        mid, what = monosource(rng, sources, rate, secs, variant)
        other = {}
        side, _ = monosource(rng, sources, rate, secs, other, avoid=what)
        variant["sidesource"] = other
        db = rng.uniform(20, 40) if kind == "nearmono" else rng.uniform(-3, 3)
        variant["sidedb"] = round(db, 1)
        g = gainto(side, rms(mid) * 10 ** (-db / 20))
        # Halved, so that the sum of comparable sides stays in range.
        return remix(stereo(mid, side), rate,
                     f"pan=stereo|c0=0.5*c0+{0.5 * g:.5f}*c1|c1=0.5*c0-{0.5 * g:.5f}*c1")
    if kind == "hardpanned":
        if sources["mods"] and rng.random() < 0.4:
            # A tracker module as it plays without narrowing: its voices hard
            # left or right.
            path, _, length = rng.choice(sources["mods"])
            start = round(rng.uniform(0, max(0.0, length - secs)), 2) if length > secs else 0.0
            variant.update(source="mod", file=path, start=start, separation=1.0)
            return decode(path, rate, 2, secs, start=start)
        # Sounds in one channel only (an effect, a voice) over a bed that both
        # channels share.
        bed = {}
        shared, _ = monosource(rng, sources, rate, secs, bed)
        left, right = {}, {}
        a, _ = monosource(rng, sources, rate, secs, left)
        b, _ = monosource(rng, sources, rate, secs, right)
        variant.update(bed=bed, left=left, right=right)
        level = rms(shared)
        ga, gb = gainto(a, level), gainto(b, level)
        g = rng.uniform(0.3, 1.0)
        variant["bedgain"] = round(g, 2)
        # A sound on each side, or on one side only.
        return mixhard(rate, shared, a, b if rng.random() < 0.5 else bytes(len(b)),
                       0.5 * g, 0.5 * ga, 0.5 * gb)
    raise Failure(f"unknown kind {kind}")


def mixhard(rate, shared, a, b, g, ga, gb):
    """Left g shared + ga a, right g shared + gb b."""
    left = remix(stereo(shared, a), rate, f"pan=stereo|c0={g:.4f}*c0+{ga:.4f}*c1|c1=c0")
    right = remix(stereo(shared, b), rate, f"pan=stereo|c0={g:.4f}*c0+{gb:.4f}*c1|c1=c0")
    return stereo(channel(left, 0), channel(right, 0))


def channel(pcm, c):
    """One channel of stereo s16le PCM, as mono."""
    out = bytearray(len(pcm) // 2)
    out[0::2] = pcm[2 * c::4]
    out[1::2] = pcm[2 * c + 1::4]
    return bytes(out)


def sameleftright(pcm):
    a = pcm[0::4] + pcm[1::4]
    b = pcm[2::4] + pcm[3::4]
    return a == b


# --- one file ----------------------------------------------------------------

def pickinterleave(rng, maxbytes):
    if maxbytes >= 16 * 0x20000 and rng.random() < 0.05:
        # A long one, of at least 8 block pairs in the longest files.
        return int(2 ** rng.uniform(math.log2(0x20000), math.log2(min(0x80000, maxbytes // 16)))) \
            // FRAME * FRAME
    if rng.random() < 0.7:
        return rng.choice(COMMON)
    # An unusual size, log-uniform: a multiple of 16 that is no power of two,
    # half of them an odd number of frames.
    oddframes = rng.random() < 0.5
    while True:
        n = int(2 ** rng.uniform(math.log2(0x30), math.log2(0x20000))) // FRAME * FRAME
        if oddframes:
            n |= FRAME
        if 0x30 <= n <= 0x20000 and n & (n - 1):
            return n


def picklength(rng, interleave, minbytes, maxbytes, pairs=3):
    """Bytes of ADPCM data: log-uniform, at least `pairs` block pairs."""
    low = max(minbytes, pairs * 2 * interleave)
    high = max(low, maxbytes)
    return int(2 ** rng.uniform(math.log2(low), math.log2(high)))


def seconds(nbytes, rate, stereo_=True):
    frames = nbytes / FRAME / (2 if stereo_ else 1)
    return frames * SAMPLES / rate + 0.001


def stereosource(rng, sources, rate, secs, variant):
    """Real or synthetic correlated stereo PCM."""
    choices = []
    if secs < 6 and sources["stereo"]:
        choices += ["effect"] * 3
    if sources["music"]:
        choices += ["music"] * 2
    if sources["mods"]:
        choices += ["mod"] * 2
    choices += ["synth"]
    what = rng.choice(choices)
    variant["source"] = what
    if what == "effect":
        path, _, length = rng.choice(sources["stereo"])
        variant["file"] = path
        return decode(path, rate, 2, secs)
    if what in ("music", "mod"):
        path, _, length = rng.choice(sources["music" if what == "music" else "mods"])
        start = rng.uniform(0, max(0.0, length - secs)) if length > secs else 0.0
        variant["file"] = path
        variant["start"] = round(start, 2)
        pan = None
        if what == "mod":
            # Trackers pan hard left and right; players usually narrow it.
            separation = rng.choice([1.0, 0.6, 0.3])
            variant["separation"] = separation
            a, b = (1 + separation) / 2, (1 - separation) / 2
            pan = f"pan=stereo|c0={a}*c0+{b}*c1|c1={b}*c0+{a}*c1"
        return decode(path, rate, 2, secs, start=variant["start"], pan=pan)
    # A tune and a bass line, mixed differently into the two sides, with an
    # echo on one side: shared material, not copies.
    tune = melody(rng, rate, secs, rng.choice(["pluck", "square", "sawtooth", "triangle"]))
    bass = melody(rng, rate, secs, rng.choice(["sine", "triangle"]))
    delay = int(rate * rng.uniform(0.005, 0.03)) * 2
    echo = bytes(delay) + tune[:len(tune) - delay]
    variant["synth"] = True
    return stereo(mix(tune, bass, 0.7, 0.4), mix(mix(tune, echo, 0.4, 0.4), bass, 1.0, 0.5))


def monosource(rng, sources, rate, secs, variant, avoid=None):
    """Mono PCM: speech, a mono effect, a tune, or music folded to mono."""
    choices = ["speech"] * 3 + ["synth"]
    if secs < 6 and sources["mono"]:
        choices += ["effect"] * 2
    if sources["music"] or sources["mods"]:
        choices += ["music"] * 2
    if avoid in choices and len(set(choices)) > 1:
        choices = [c for c in choices if c != avoid]
    what = rng.choice(choices)
    variant["source"] = what
    if what == "speech":
        pcm, info = speech(rng, rate, secs)
        variant.update(info)
        return pcm, what
    if what == "effect":
        path, _, _ = rng.choice(sources["mono"])
        variant["file"] = path
        return decode(path, rate, 1, secs), what
    if what == "music":
        path, _, length = rng.choice(sources["music"] + sources["mods"])
        start = round(rng.uniform(0, max(0.0, length - secs)), 2) if length > secs else 0.0
        variant["file"] = path
        variant["start"] = start
        return decode(path, rate, 1, secs, start=start), what
    return melody(rng, rate, secs, rng.choice(["pluck", "square", "sawtooth"])), what


def encode(spuadpcm, pcm, nchannels, interleave, last, flags, how):
    args = spuadpcm + ["encode", "--channels", str(nchannels), "--flags", flags, "--encoder", how]
    if nchannels == 2:
        args += ["--interleave", str(interleave), "--last", last]
    return run(args + ["-", "-"], pcm)


# What rippers leave before the interleaved data (--prefixed).
PREFIXES = ["zeros", "header", "marker", "text", "archive"]
MOST_PREFIX = 1 << 16


def makeprefix(rng, size, interleave, rate):
    """(kind, bytes) of a prefix of 1 byte to 64 KiB, for `size` bytes of
    data at `interleave` and `rate`."""
    kind = rng.choice(PREFIXES)
    if kind == "zeros":
        # Padding to a sector, or to anything.
        n = 0x800 * rng.randint(1, 32) if rng.random() < 0.5 else rng.randint(1, MOST_PREFIX)
        return kind, bytes(min(n, MOST_PREFIX))
    if kind == "header":
        if rng.random() < 0.5:
            # VAGp-style: magic, version, size, rate (big-endian), a name.
            name = rng.choice([b"BGM01", b"stage_3", b"VOICE", b"se_loop"]).ljust(16, b"\0")
            head = (b"VAGp" + struct.pack(">III", 0x20, 0, size) + struct.pack(">I", rate)
                    + bytes(12) + name)
        else:
            # SShd/SSbd-style: a format block, then the data block's size.
            head = (b"SShd" + struct.pack("<I", 0x18)
                    + struct.pack("<IIIIII", 0x10, rate, 2, interleave, 0, size)
                    + b"SSbd" + struct.pack("<I", size))
        if rng.random() < 0.4:
            head = head.ljust(0x800, b"\0")
        return kind, head
    if kind == "marker":
        return kind, rng.randbytes(rng.randint(1, 16))
    if kind == "text":
        words = rng.choice(["BGM_TITLE", "stage03_boss", "VOICE_JP_0042", "se_explosion"])
        text = (f"{words}\r\n{rng.randint(1996, 2008)}/{rng.randint(1, 12):02d}/"
                f"{rng.randint(1, 28):02d}\r\nsize={size} rate={rate}\r\n").encode()
        return kind, text.ljust(rng.choice([len(text), 0x40, 0x100, 0x800]), b" ")
    # Leftover bytes of the archive.
    n = int(2 ** rng.uniform(0, math.log2(MOST_PREFIX)))
    return kind, rng.randbytes(n)


# --- files of more than two channels (--multichannel) -----------------------

# The channels of a surround mix in the order a WAV file keeps them, for
# each count: front left and right, centre, low frequencies, back, side.
SURROUND = {3: ["FL", "FR", "FC"], 4: ["FL", "FR", "BL", "BR"], 5: ["FL", "FR", "FC", "BL", "BR"],
            6: ["FL", "FR", "FC", "LFE", "BL", "BR"], 7: ["FL", "FR", "FC", "LFE", "BC", "SL", "SR"],
            8: ["FL", "FR", "FC", "LFE", "BL", "BR", "SL", "SR"]}
# How the channels of a file relate: a surround mix of one stereo source;
# layered stems, each a stereo pair (and a mono one for an odd count) of a
# source of its own; one unrelated voice or sound a channel (dubs, layered
# effects); or one stereo mix stored as pairs at different levels.
RELATIONS = ["surround"] * 4 + ["stems"] * 3 + ["voices"] * 2 + ["copies"]


def monoof(pcm, rate, filters):
    """Mono s16le from stereo s16le `pcm` through FFmpeg's audio `filters`
    (a pan to mono first), the same number of samples."""
    out = run(["ffmpeg", "-nostdin", "-v", "error", "-f", "s16le", "-ac", "2", "-ar", str(rate),
               "-i", "-", "-af", filters, "-ac", "1", "-f", "s16le", "-"], pcm)
    return fit(out, len(pcm) // 2)


def surroundchannel(rng, name, pcm, rate, variant):
    """One channel of a surround mix of stereo `pcm`: the fronts as they are,
    the centre their mid, the low frequencies its bass, the backs and sides
    each side later and quieter (a room), or quieter alone."""
    if name in ("FL", "FR"):
        return channel(pcm, 0 if name == "FL" else 1)
    if name == "FC":
        return monoof(pcm, rate, "pan=mono|c0=0.5*c0+0.5*c1")
    if name == "LFE":
        return monoof(pcm, rate, "pan=mono|c0=0.5*c0+0.5*c1,lowpass=f=120,lowpass=f=120")
    side = "c0" if name in ("BL", "SL") else "c1" if name in ("BR", "SR") else "0.5*c0+0.5*c1"
    gain = rng.uniform(0.3, 0.8)
    delay = rng.choice([0, rng.randint(5, 25)])
    variant.setdefault("rear", {})[name] = {"gain": round(gain, 2), "delayms": delay}
    filters = f"pan=mono|c0={side},volume={gain:.3f}"
    if delay:
        filters += f",adelay={delay}"
    return monoof(pcm, rate, filters)


def multichannelpcm(rng, sources, n, rate, secs, variant):
    """`n` mono PCM strings of one length, related as `variant["relation"]`."""
    relation = rng.choice(RELATIONS)
    variant["relation"] = relation
    if relation == "surround":
        pcm = stereosource(rng, sources, rate, secs, variant)
        return [surroundchannel(rng, name, pcm, rate, variant) for name in SURROUND[n]]
    if relation == "copies":
        pcm = stereosource(rng, sources, rate, secs, variant)
        out = []
        for c in range(n):
            g = 1.0 if c < 2 else rng.uniform(0.25, 1.0)
            out.append(mix(channel(pcm, c % 2), bytes(len(pcm) // 2), g, 0))
        return out
    out = []
    stems = []
    while len(out) < n:
        what = {}
        if relation == "stems" and n - len(out) >= 2:
            pcm = stereosource(rng, sources, rate, secs, what)
            out += [channel(pcm, 0), channel(pcm, 1)]
        else:
            mono, _ = monosource(rng, sources, rate, secs, what)
            out.append(mono)
        stems.append(what)
    variant["stems"] = stems
    return out


def layoutchannels(channels, interleave, last):
    """The frames of `channels` (one bytes string each, the same number of
    frames) in blocks of `interleave` bytes, channel after channel: the last
    block of each padded with silent frames (pad), or the data ended where
    the last channel's last frame ends (short)."""
    frames = max(len(c) for c in channels) // FRAME
    k = interleave // FRAME
    blocks = -(-frames // k)
    padded = [c.ljust(blocks * interleave, b"\0") for c in channels]
    out = bytearray()
    for i in range(blocks):
        for c in padded:
            out += c[i * interleave:(i + 1) * interleave]
    if last == "short" and frames:
        n = len(channels)
        end = ((frames - 1) // k * n + n - 1) * interleave + (frames - 1) % k * FRAME + FRAME
        del out[end:]
    return bytes(out)


def makemultichannel(rng, spuadpcm, sources, rate, how, minbytes, maxbytes, variant):
    """(channels, interleave, data) of a file of 3 to 8 channels."""
    n = rng.randint(3, 8)
    interleave = pickinterleave(rng, maxbytes)
    nbytes = picklength(rng, interleave, minbytes, maxbytes, pairs=3 * n / 2)
    last = rng.choice(["pad", "pad", "short"])
    flags = rng.choice(FLAGS)
    variant.update(channels=n, last=last, flags=flags)
    secs = nbytes / FRAME / n * SAMPLES / rate + 0.001
    for _ in range(16):
        pcms = multichannelpcm(rng, sources, n, rate, secs, variant)
        if sounding(b"".join(pcms)):
            break
    else:
        raise Failure("no source gave a sound for a multichannel file")
    frames = [encode(spuadpcm, pcm, 1, 0, "pad", flags, how) for pcm in pcms]
    return n, interleave, layoutchannels(frames, interleave, last)


def makefile(task):
    index, seed, kind, outdir, spuadpcm, sources, minbytes, maxbytes, prefixed = task
    rng = random.Random(f"{seed}/{index}")
    rate = rng.choice(COMMONRATES) if rng.random() < 0.6 else rng.randint(8000, 48000)
    how = rng.choice(["exhaustive", "peak"])
    variant = {"rate": rate, "encoder": how}
    entry = {"path": f"{index:04d}.raw", "kind": kind, "interleave": None,
             "reason": REASON.get(kind), "variant": variant, "seed": seed, "index": index}

    if kind in ["correlated", "identical", "independent", "short"] + RELATED:
        interleave = pickinterleave(rng, maxbytes)
        if kind == "short":
            # At most two block pairs, or a handful of frames.
            interleave = min(interleave, 0x800) if rng.random() < 0.5 else interleave
            nbytes = rng.choice([1, 2]) * 2 * interleave if rng.random() < 0.6 else \
                2 * FRAME * rng.randint(1, 6)
            interleave = min(interleave, nbytes // 2 // FRAME * FRAME)
            last = "cut"
        else:
            nbytes = picklength(rng, interleave, minbytes, maxbytes)
            last = rng.choice(["pad", "pad", "cut", "short"])
        flags = rng.choice(FLAGS)
        variant.update(last=last, flags=flags)
        secs = seconds(nbytes, rate)
        # A silent stretch of a source (a module's first bars, or its last
        # notes fading out: a few sounding frames in thousands) would make
        # the file silence, or nearly, which has no interleave to find: draw
        # another, from the same generator so that every other file stays
        # the same.
        for _ in range(16):
            if kind in ("correlated", "short"):
                pcm = stereosource(rng, sources, rate, secs, variant)
            elif kind == "identical":
                mono, _ = monosource(rng, sources, rate, secs, variant)
                pcm = stereo(mono, mono)
            elif kind in RELATED:
                pcm = stereokind(rng, sources, kind, rate, secs, variant)
            else:
                left = {}
                right = {}
                a, what = monosource(rng, sources, rate, secs, left)
                b, _ = monosource(rng, sources, rate, secs, right,
                                  avoid=None if what == "speech" else what)
                variant["left"] = left
                variant["right"] = right
                pcm = stereo(a, b)
            if sounding(pcm):
                break
        else:
            raise Failure(f"no source gave a sound for a {kind} file")
        # Silence is the same on both sides too: told only of a sound.
        if kind in ("correlated", "short") and sameleftright(pcm):
            kind = "identical" if kind == "correlated" else kind
            variant["sameleftright"] = True
        data = encode(spuadpcm, pcm, 2, interleave, last, flags, how)
        entry["interleave"] = interleave
        entry["channels"] = 2
        entry["kind"] = kind
    elif kind == "multichannel":
        n, interleave, data = makemultichannel(rng, spuadpcm, sources, rate, how, minbytes,
                                               maxbytes, variant)
        entry["interleave"] = interleave
        entry["channels"] = n
    elif kind == "onechannel":
        nbytes = int(2 ** rng.uniform(math.log2(max(minbytes, 4096)), math.log2(max(maxbytes, 8192))))
        flags = rng.choice(ONEFLAGS)
        variant["flags"] = flags
        if flags == "blocks":
            variant["flagblock"] = rng.choice(COMMON[1:])
        for _ in range(16):
            mono, _ = monosource(rng, sources, rate, seconds(nbytes, rate, stereo_=False), variant)
            if any(mono):
                break
        else:
            raise Failure("no source gave a sound for a onechannel file")
        data = encode(spuadpcm, mono, 1, 0, "pad", "none" if flags == "blocks" else flags, how)
        if flags == "blocks":
            data = bytearray(data)
            block = variant["flagblock"] // FRAME
            for n in range(0, len(data) // FRAME, block):
                data[n * FRAME + 1] = 0x06  # loop start, repeat
                if (n + block) * FRAME <= len(data):
                    data[(n + block - 1) * FRAME + 1] = 0x03  # loop end, repeat
            data = bytes(data)
    elif kind == "silence":
        frames = int(2 ** rng.uniform(math.log2(max(minbytes, 1024) // FRAME),
                                      math.log2(max(maxbytes, 2048) // FRAME)))
        style = rng.choice(["zeros", "headers", "headers"])
        variant["silence"] = style
        frame = bytearray(FRAME)
        out = bytearray()
        for n in range(frames):
            # Zero samples decode to silence whatever the filter and shift.
            frame[0] = 0 if style == "zeros" else (rng.randint(0, 4) << 4 | rng.randint(0, 12))
            frame[1] = 1 if style == "headers" and n == frames - 1 else 0
            out += frame
        data = bytes(out)
    elif kind == "random":
        nbytes = int(2 ** rng.uniform(math.log2(max(minbytes, 256)), math.log2(max(maxbytes, 512))))
        data = rng.randbytes(nbytes // FRAME * FRAME if rng.random() < 0.7 else nbytes)
    elif kind == "pcm16":
        nbytes = int(2 ** rng.uniform(math.log2(max(minbytes, 4096)), math.log2(max(maxbytes, 8192))))
        nch = rng.choice([1, 2, 2])
        variant["channels"] = nch
        secs = nbytes / 2 / nch / rate
        # A silent stretch of a source is all zero bytes, and a nearly
        # silent one nearly: zero bytes are silent SPU ADPCM frames as much
        # as silent PCM, so draw another (from the same generator,
        # repeatably), as for the stereo kinds.
        for _ in range(16):
            if nch == 2:
                pcm = stereosource(rng, sources, rate, secs, variant)
            else:
                pcm, _ = monosource(rng, sources, rate, secs, variant)
            data = pcm[:nbytes // 4 * 4]
            if sounding(data):
                break
        else:
            raise Failure("no source gave a sound for a pcm16 file")
    else:
        raise Failure(f"unknown kind {kind}")
    if entry["interleave"] is not None:
        # From a generator of its own, so that the data is the same with or
        # without a prefix, and every other file the same whatever the share.
        extra = random.Random(f"{seed}/{index}/prefix")
        entry["offset"] = 0
        if extra.random() < prefixed:
            prefixkind, prefix = makeprefix(extra, len(data), entry["interleave"], rate)
            variant.update(prefix=prefixkind, prefixbytes=len(prefix))
            entry["offset"] = len(prefix)
            data = prefix + data
    with open(os.path.join(outdir, entry["path"]), "wb") as f:
        f.write(data)
    entry["size"] = len(data)
    return entry


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("outdir")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--count", type=int, default=600)
    parser.add_argument("--minbytes", type=int, default=16 << 10,
                        help="shortest interleaved file, before the block pairs' minimum")
    parser.add_argument("--maxbytes", type=int, default=6 << 20, help="longest file, roughly")
    parser.add_argument("--spuadpcm",
                        help="the encoder tool (default: the newest build/*/tests/spuadpcm that runs here)")
    parser.add_argument("--run-with", default="",
                        help="run the encoder through this command (e.g. qemu-user for a cross build)")
    parser.add_argument("--prefixed", type=float, default=0,
                        help="share of the files with an interleave that get a prefix (0 to 1)")
    parser.add_argument("--multichannel", type=int, default=0,
                        help="files of 3 to 8 channels to add after the others")
    parser.add_argument("-j", "--jobs", type=int, default=min(8, os.cpu_count() or 1))
    parser.add_argument("--list-sources", action="store_true")
    args = parser.parse_args()

    missing = [t for t in ("ffmpeg", "ffprobe", "sox", "espeak-ng") if not shutil.which(t)]
    if missing:
        print(f"corpus: missing {', '.join(missing)} (Debian: ffmpeg sox espeak-ng)", file=sys.stderr)
        return 77
    try:
        spuadpcm = shlex.split(args.run_with) + [findspuadpcm(args.spuadpcm)]
        sources = findsources()
        if args.list_sources:
            for k, v in sources.items():
                print(f"{k}: {len(v)}")
                for p in v:
                    print(f"  {p[0]} ({p[1]} channels, {p[2]:.1f} s)")
            return 0
        os.makedirs(args.outdir, exist_ok=True)
        tasks = [(i, args.seed, SCHEDULE[i % len(SCHEDULE)], args.outdir, spuadpcm, sources,
                  args.minbytes, args.maxbytes, args.prefixed) for i in range(args.count)]
        # After the others, so that adding them leaves every other file the same.
        tasks += [(i, args.seed, "multichannel", args.outdir, spuadpcm, sources, args.minbytes,
                   args.maxbytes, args.prefixed)
                  for i in range(args.count, args.count + args.multichannel)]
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            entries = list(pool.map(makefile, tasks))
        with open(os.path.join(args.outdir, "manifest.jsonl"), "w") as f:
            for e in entries:
                f.write(json.dumps(e, sort_keys=True) + "\n")
    except Failure as e:
        print(f"corpus: {e}", file=sys.stderr)
        return 1
    total = sum(e["size"] for e in entries)
    kinds = {}
    for e in entries:
        kinds[e["kind"]] = kinds.get(e["kind"], 0) + 1
    print(f"corpus: {len(entries)} files, {total / (1 << 20):.1f} MiB in {args.outdir} ("
          + ", ".join(f"{k} {n}" for k, n in sorted(kinds.items())) + ")")
    return 0


if __name__ == "__main__":
    sys.exit(main())
