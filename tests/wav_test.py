#!/usr/bin/env python3
"""End-to-end tests of `weftor-probe --wav` and `--convert`: the decode
against FFmpeg's, the header against readers nobody here wrote, the
conversion against weftor's of the data alone, and the errors.

    python3 tests/wav_test.py [--run-with COMMAND] [--no-threads] WEFTOR-PROBE SPUADPCM WEFTOR

SPUADPCM is the test encoder tool (tests/adpcm/spuadpcm.cc); files of more
than two channels are laid out here from its one-channel frames. FFmpeg
decodes the same data through its GENH header, at the same interleave and
channels, as the reference; Python's wave module and ffprobe read the
headers; WEFTOR converts the data without its prefix. GiB-sized cases (an
RF64 file from a sparse input, an interrupted run) go to /dev/shm.
--no-threads, for an emulator that cannot start a thread (Debian 12's
qemu-i386 hangs in it), leaves out the cases where the write runs beside
the probe, on a thread (--interleave and --offset given and OUT opened).
Exits 77 (skipped) when ffmpeg, ffprobe or the sound files are
missing; under CI=true a skip fails.
"""
import os
import random
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import wave

from runwith import splitrunwith

SKIP = 77
SOUNDS = ["/usr/share/sounds/freedesktop/stereo/complete.oga",
          "/usr/share/sounds/freedesktop/stereo/phone-incoming-call.oga",
          "/usr/share/games/frozen-bubble/snd/introzik.ogg",
          "/usr/share/sounds/Oxygen-Sys-Log-In.ogg"]
MUSIC = ["/usr/share/games/frozen-bubble/snd/introzik.ogg",
         "/usr/share/games/frozen-bubble/snd/frozen-mainzik-1p.ogg"]
HEADER = 44
NOINTERLEAVE = b": no interleave found; give --interleave\n"


class Skip(Exception):
    pass


def run(args, data=None):
    r = subprocess.run(args, input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if r.returncode != 0:
        raise AssertionError(f"{os.path.basename(args[0])} exited {r.returncode}: "
                             f"{r.stderr.decode(errors='replace')[-300:]}")
    return r.stdout


def genh(data, interleave, channels=2, rate=44100):
    """FFmpeg's GENH header before raw PSX ADPCM data."""
    samples = len(data) // (16 * channels) * 28
    header = struct.pack("<4s8I", b"GENH", channels, interleave, rate, 0, samples, 0, 0x800, 0x800)
    return header.ljust(0x800, b"\0") + data


def frames(rng, count, filters=(0, 4), shifts=(0, 12), flags=(0, 6)):
    out = bytearray()
    for _ in range(count):
        out.append(rng.randint(*filters) << 4 | rng.randint(*shifts))
        out.append(rng.randint(*flags))
        out += rng.randbytes(14)
    return bytes(out)


def firstdifference(want, got, channels=2):
    if len(want) != len(got):
        return f"{len(got)} bytes of samples, expected {len(want)}"
    if want == got:
        return None
    a = struct.unpack(f"<{len(want) // 2}h", want)
    b = struct.unpack(f"<{len(got) // 2}h", got)
    i = next(k for k in range(len(a)) if a[k] != b[k])
    return (f"value {i} (sample {i // channels} of channel {i % channels}): "
            f"expected {a[i]}, got {b[i]}")


def headersize(channels):
    """A plain WAV's header: WAVE_FORMAT_EXTENSIBLE's fmt chunk above two
    channels, 24 bytes longer."""
    return HEADER + (24 if channels > 2 else 0)


def chunks(wav):
    """The chunks of a RIFF or RF64 file, {id: body}; data's body runs to
    the end."""
    out = {}
    at = 12
    while at + 8 <= len(wav):
        name, size = struct.unpack("<4sI", wav[at:at + 8])
        if name == b"data":
            out[name] = wav[at + 8:]
            break
        out[name] = wav[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    return out


def blockgroups(channels, interleave):
    """One file of the channels' frames (each a bytes of whole frames), block
    i of channel c at byte (i * len(channels) + c) * interleave, each channel
    padded with zero frames to the longest one's whole blocks."""
    blocks = max(-(-len(frames_) // interleave) for frames_ in channels)
    out = bytearray()
    for i in range(blocks):
        for frames_ in channels:
            out += frames_[i * interleave:(i + 1) * interleave].ljust(interleave, b"\0")
    return bytes(out)


def distinct(pcm, count):
    """`count` different mono signals from stereo s16le `pcm`: channel c is
    the stereo's channel c % 2 from 0.05 s * c on, wrapped round, so that
    channels that changed places would show."""
    values = struct.unpack(f"<{len(pcm) // 2}h", pcm)
    sides = (values[0::2], values[1::2])
    out = []
    for c in range(count):
        side = sides[c % 2]
        k = 2205 * c % len(side)
        out.append(struct.pack(f"<{len(side)}h", *(side[k:] + side[:k])))
    return out


def wavsamples(path):
    """(channels, width, rate, frames, sample bytes) as Python's wave reads them."""
    with wave.open(path, "rb") as w:
        return (w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes(),
                w.readframes(w.getnframes()))


def ffprobe(path):
    out = run(["ffprobe", "-v", "error", "-show_entries",
               "stream=codec_name,channels,channel_layout,sample_rate,duration_ts", "-of",
               "default=noprint_wrappers=1", path]).decode()
    return dict(line.split("=", 1) for line in out.split())


# What rippers leave before the data (bench/corpus.py makes more kinds).
PREFIXES = [("no prefix", b""),
            ("a VAGp-style header", b"VAGp" + bytes([0, 0, 0, 0x20]) + bytes(8)
             + bytes([0, 0, 0xac, 0x44]) + bytes(12) + b"BGM01".ljust(16, b"\0")),
            ("4 marker bytes", b"\x8f\xee\x01\x99"),
            ("one block of zero bytes", bytes(0x800)),
            ("0x1f84 random bytes", random.Random(5).randbytes(0x1f84))]


class context:
    def __init__(self, probe, spuadpcm, weftor, scratch, pcm, music):
        self.probe = probe
        self.spuadpcm = spuadpcm
        self.weftor = weftor
        self.scratch = scratch
        self.pcm = pcm      # 3 s of stereo sound, 16-bit at 44100
        self.music = music  # 12 s of music, for a file the probe is sure of

    def path(self, name):
        return os.path.join(self.scratch, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def encode(self, pcm, interleave, flags="none", last="pad", channels=2):
        return run(self.spuadpcm + ["encode", "--channels", str(channels), "--interleave",
                                    str(interleave), "--last", last, "--flags", flags, "-", "-"], pcm)

    def encodechannels(self, count, interleave, flags="none"):
        """The sound in `count` channels, each encoded alone, in blocks."""
        mono = [run(self.spuadpcm + ["encode", "--channels", "1", "--flags", flags, "-", "-"], pcm)
                for pcm in distinct(self.pcm, count)]
        return blockgroups(mono, interleave)

    def ffmpeg(self, data, interleave, channels=2, rate=44100, to="s16le"):
        path = self.write("in.genh", genh(data, interleave, channels, rate))
        return run(["ffmpeg", "-nostdin", "-v", "error", "-f", "genh", "-i", path, "-f", to, "-"])

    def wav(self, args, data=None, name="in.raw", out="out.wav", fresh=True, job="--wav", **kw):
        """Runs weftor-probe --wav OUT ARGS FILE (or `job`'s), OUT removed
        first when `fresh`; returns the result."""
        if data is not None:
            self.write(name, data)
        if fresh and os.path.isfile(self.path(out)):
            os.remove(self.path(out))
        return subprocess.run(self.probe + [job, out] + args + [name], cwd=self.scratch,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=300, **kw)

    def convert(self, args, data=None, **kw):
        return self.wav(args, data, out="out.raw", job="--convert", **kw)

    def weftored(self, data, interleave, to):
        """What weftor writes for `data` alone."""
        self.write("alone.raw", data)
        if os.path.exists(self.path("alone.out")):
            os.remove(self.path("alone.out"))
        subprocess.run(self.weftor + ["alone.raw", "alone.out", str(interleave), str(to)],
                       cwd=self.scratch, capture_output=True, stdin=subprocess.DEVNULL, check=True)
        with open(self.path("alone.out"), "rb") as f:
            return f.read()


def expect(problems, what, got, want):
    if got != want:
        problems.append(f"{what}: {got!r}, expected {want!r}")


# --- the decode ---------------------------------------------------------

def case_ffmpeg(c):
    """Sample for sample what FFmpeg decodes from the same whole block pairs,
    at interleaves from frame by frame to 0x8000, padded or not, with the
    encoders' end frames and with frames flagged 7 in the middle."""
    problems = []
    rng = random.Random(17)
    cases = []
    for interleave, flags, last in ((0x10, "none", "pad"), (0x30, "endframe", "pad"),
                                    (0x800, "end", "pad"), (0x800, "endframe", "cut"),
                                    (0x1800, "loop", "pad"), (0x4000, "endframe", "pad"),
                                    (0x8000, "none", "pad")):
        data = c.encode(c.pcm, interleave, flags, last)
        data = data[:len(data) // (2 * interleave) * 2 * interleave]  # whole block pairs
        cases.append((f"sound at {interleave:#x}, flags {flags}, last block {last}", data, interleave))
    for interleave in (0x10, 0x40, 0x1000):
        data = bytearray(frames(rng, 300 * 2 * interleave // 16, filters=(1, 4), shifts=(2, 10)))
        for at in rng.sample(range(len(data) // 16), 20):
            data[at * 16 + 1] = rng.choice([0x07, 0x0F, 0x87, 0xFF])
        cases.append((f"random frames at {interleave:#x}, 20 flagged 7", bytes(data), interleave))
    for name, data, interleave in cases:
        # Both given: the decode runs beside the probe.
        r = c.wav(["--interleave", hex(interleave), "--offset", "0"], data)
        if r.returncode != 0:
            problems.append(f"{name}: status {r.returncode}, {r.stderr!r}")
            continue
        with open(c.path("out.wav"), "rb") as f:
            got = f.read()[HEADER:]
        why = firstdifference(c.ffmpeg(data, interleave), got)
        if why:
            problems.append(f"{name}: {why}")
    return problems


def case_mono(c):
    """A file of one channel only: the probe says so, the WAV is mono, equal
    to FFmpeg's mono decode; the status is the probe's, 1."""
    data = c.encode(c.pcm, 0x10, channels=1)
    r = c.wav([], data)
    problems = []
    expect(problems, "status", r.returncode, 1)
    if not r.stdout.endswith(b"no interleave: one channel only\n"):
        problems.append(f"report {r.stdout!r}")
    if r.returncode == 1:
        channels, width, _, count, samples = wavsamples(c.path("out.wav"))
        expect(problems, "channels", channels, 1)
        expect(problems, "width", width, 2)
        expect(problems, "frames", count, len(data) // 16 * 28)
        why = firstdifference(c.ffmpeg(data, 0x10, channels=1), samples)
        if why:
            problems.append(why)
    return problems


def case_tail(c):
    """A last block pair that is not whole: every frame is decoded and the
    second channel, which ends first, is padded with silence."""
    interleave = 0x800
    data = c.encode(c.pcm, interleave, "none", "pad")
    whole = (len(data) // (2 * interleave) - 1) * 2 * interleave
    data = data[:whole + 0x300]  # and 0x30 frames of the first channel only
    r = c.wav(["--interleave", str(interleave)], data)
    problems = []
    expect(problems, "status", r.returncode, 0)
    if problems:
        return problems + [repr(r.stderr)]
    channels, _, _, count, samples = wavsamples(c.path("out.wav"))
    expect(problems, "frames", count, (whole // 32 + 0x30) * 28)
    head = c.ffmpeg(data[:whole], interleave)
    why = firstdifference(head, samples[:len(head)])
    if why:
        problems.append(f"the whole block pairs: {why}")
    # The tail: the first channel's frames decoded on from its history,
    # checked as the first channel of the whole decode of the same frames
    # with the second channel's missing block given as zero frames (which
    # FFmpeg decodes as silence).
    padded = c.ffmpeg(data + bytes(2 * interleave - 0x300), interleave)
    tail = padded[len(head):len(head) + 0x30 * 28 * 4]
    why = firstdifference(tail, samples[len(head):])
    if why:
        problems.append(f"the tail: {why}")
    right = struct.unpack(f"<{len(samples) // 2}h", samples)[len(head) // 2 + 1::2]
    if any(right):
        problems.append("the second channel's tail is not silent")
    return problems


def case_found(c):
    """Without --interleave: the interleave the probe finds, its report first
    (text or JSON), status 0 when it is sure."""
    problems = []
    data = c.encode(c.music, 0x800)
    for args in ([], ["--json"]):
        r = c.wav(args, data)
        expect(problems, f"{args} status", r.returncode, 0)
        first = r.stdout.split(b"\n")[0]
        if (b'"interleave":2048' if args else b"in.raw: 0x800 (2048), ") not in first:
            problems.append(f"{args} report {r.stdout!r}")
        if r.returncode == 0:
            with open(c.path("out.wav"), "rb") as f:
                got = f.read()[HEADER:]
            whole = len(data) // 0x1000 * 0x1000
            why = firstdifference(c.ffmpeg(data[:whole], 0x800), got[:whole // 32 * 112])
            if why:
                problems.append(f"{args}: {why}")
    return problems


def case_channels(c):
    """3 to 8 channels, given with --channels: sample for sample what FFmpeg
    decodes given the channels, of sound encoded a channel at a time (with
    the encoders' end frames, and end flags) and of random frames, some
    flagged 7, at interleaves from frame by frame to 0x4000."""
    problems = []
    rng = random.Random(23)
    cases = []
    for count, interleave, flags in ((4, 0x800, "endframe"), (6, 0x10, "none"), (6, 0x4000, "end")):
        cases.append((f"sound in {count} channels at {interleave:#x}, flags {flags}",
                      c.encodechannels(count, interleave, flags), interleave, count))
    for count, interleave in ((3, 0x40), (4, 0x10), (5, 0x800), (6, 0x1000), (7, 0x20), (8, 0x30)):
        data = bytearray(frames(rng, 40 * count * interleave // 16, filters=(1, 4), shifts=(2, 10)))
        for at in rng.sample(range(len(data) // 16), 20):
            data[at * 16 + 1] = rng.choice([0x07, 0x0F, 0x87, 0xFF])
        cases.append((f"random frames in {count} channels at {interleave:#x}, 20 flagged 7",
                      bytes(data), interleave, count))
    for name, data, interleave, count in cases:
        # All given: the decode runs beside the probe, from byte 0.
        r = c.wav(["--interleave", hex(interleave), "--channels", str(count), "--offset", "0"],
                  data)
        if r.returncode != 0:
            problems.append(f"{name}: status {r.returncode}, {r.stderr!r}")
            continue
        with open(c.path("out.wav"), "rb") as f:
            got = f.read()[headersize(count):]
        why = firstdifference(c.ffmpeg(data, interleave, count), got, count)
        if why:
            problems.append(f"{name}: {why}")
    return problems


def case_channelstail(c):
    """A last block group that is not whole, in 6 channels: every frame of
    the first channel that starts before the end is decoded, and the other
    channels, which end first, are padded with silence to its length. FFmpeg
    leaves such a group out; the samples equal its decode of the file padded
    with zero bytes to a whole group (zero frames decode as silence), cut to
    that length, and those of the whole groups its decode of them alone."""
    count, interleave = 6, 0x800
    group = count * interleave
    sound = c.encodechannels(count, interleave)
    whole = (len(sound) // group - 1) * group
    problems = []
    # The first block whole and the second part way, into a frame; the
    # first block part way, into a frame.
    for cut, frames_, sounding in ((interleave + 0x305, interleave // 16, 2), (0x208, 0x21, 1)):
        data = sound[:whole + cut]
        name = f"{cut:#x} bytes of the last group"
        r = c.wav(["--interleave", hex(interleave), "--channels", str(count)], data)
        if r.returncode != 0:
            problems.append(f"{name}: status {r.returncode}, {r.stderr!r}")
            continue
        with open(c.path("out.wav"), "rb") as f:
            got = f.read()[headersize(count):]
        perchannel = (whole // group * interleave // 16 + frames_) * 28
        head = c.ffmpeg(data[:whole], interleave, count)
        why = firstdifference(head, got[:len(head)], count)
        if why:
            problems.append(f"{name}, the whole groups: {why}")
        padded = c.ffmpeg(data + bytes(group - cut), interleave, count)
        why = firstdifference(padded[:perchannel * count * 2], got, count)
        if why:
            problems.append(f"{name}: {why}")
        values = struct.unpack(f"<{len(got) // 2}h", got)[len(head) // 2:]
        if any(values[k] for k in range(len(values)) if k % count >= sounding):
            problems.append(f"{name}: the channels that end first are not silent in the tail")
    return problems


# --- the header ---------------------------------------------------------

def case_readers(c):
    """Python's wave and ffprobe read 2 channels, 16 bits, the rate given and
    the length: whole, or the first S seconds (the samples that start in
    them, equal to the start of the whole decode)."""
    problems = []
    data = c.encode(c.music[:4 * 44100 * 4], 0x40)  # 4 s
    whole = len(data) // 32 * 28
    full = None
    for args, rate, frames_ in ((["--rate", "22050"], 22050, whole),
                                (["--rate=48000", "--seconds", "1.5"], 48000, 72000),
                                (["--seconds", "0.00001"], 44100, 1),
                                (["--seconds", "2.5"], 44100, 110250),
                                (["--seconds", "100"], 44100, whole),
                                ([], 44100, whole)):
        r = c.wav(["--interleave", "0x40"] + args, data)
        if r.returncode != 0:
            problems.append(f"{args}: status {r.returncode}, {r.stderr!r}")
            continue
        path = c.path("out.wav")
        channels, width, got, count, samples = wavsamples(path)
        expect(problems, f"{args}: wave", (channels, width, got, count), (2, 2, rate, frames_))
        info = ffprobe(path)
        expect(problems, f"{args}: ffprobe",
               (info.get("codec_name"), info.get("channels"), info.get("sample_rate"),
                info.get("duration_ts")), ("pcm_s16le", "2", str(rate), str(frames_)))
        expect(problems, f"{args}: file size", os.path.getsize(path), HEADER + frames_ * 4)
        if not args:
            full = samples
    if full is not None:
        r = c.wav(["--interleave", "0x40", "--seconds", "2.5"], data)
        samples = wavsamples(c.path("out.wav"))[4]
        if samples != full[:len(samples)]:
            problems.append("the first 2.5 s differ from the start of the whole decode")
    return problems


def case_channelsheader(c):
    """1 to 8 channels, given with --channels: the fmt chunk is the one
    FFmpeg writes for the same data (above two channels
    WAVE_FORMAT_EXTENSIBLE, with its speakers), ffprobe reads the channels,
    their layout, the rate and the length as it reads FFmpeg's WAV, and
    FFmpeg reads back the samples as written."""
    problems = []
    for count in range(1, 9):
        data = c.encodechannels(count, 0x40)
        r = c.wav(["--interleave", "0x40", "--channels", str(count), "--rate", "32000"], data)
        if r.returncode != 0:
            problems.append(f"{count} channels: status {r.returncode}, {r.stderr!r}")
            continue
        with open(c.path("out.wav"), "rb") as f:
            ours = f.read()
        theirs = c.ffmpeg(data, 0x40, count, rate=32000, to="wav")
        expect(problems, f"{count} channels: fmt", chunks(ours).get(b"fmt "),
               chunks(theirs)[b"fmt "])
        expect(problems, f"{count} channels: header size", len(ours) - len(chunks(ours)[b"data"]),
               headersize(count))
        keys = ("codec_name", "channels", "channel_layout", "sample_rate", "duration_ts")
        mine = ffprobe(c.path("out.wav"))
        reference = ffprobe(c.write("ffmpeg.wav", theirs))
        expect(problems, f"{count} channels: ffprobe", [mine.get(k) for k in keys],
               [reference.get(k) for k in keys])
        expect(problems, f"{count} channels: duration_ts", mine.get("duration_ts"),
               str(len(data) // (16 * count) * 28))
        back = run(["ffmpeg", "-nostdin", "-v", "error", "-i", c.path("out.wav"), "-f", "s16le",
                    "-"])
        expect(problems, f"{count} channels: FFmpeg reads the samples as written",
               back == chunks(ours)[b"data"], True)
    return problems


def case_rf64(c):
    """An input from about 1.14 GiB up decodes past what a plain WAV holds: the
    header is RF64, which ffprobe reads, with the true sizes."""
    if not os.path.isdir("/dev/shm"):
        raise Skip("no /dev/shm")
    size = 0x4A000000  # 1.16 GiB of holes, whole block pairs of 0x800
    with tempfile.TemporaryDirectory(prefix="weftor-wav-", dir="/dev/shm") as d:
        raw = os.path.join(d, "big.raw")
        with open(raw, "wb") as f:
            f.truncate(size)
        out = os.path.join(d, "big.wav")
        r = subprocess.run(c.probe + ["--wav", out, "--interleave", "0x800", raw],
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=600)
        problems = []
        expect(problems, "status", r.returncode, 0)
        if problems:
            return problems + [repr(r.stderr)]
        samples = size // 32 * 28
        data = samples * 4
        expect(problems, "size", os.path.getsize(out), 80 + data)
        with open(out, "rb") as f:
            head = f.read(80)
        riff, ds64, ds64size, riffsize, datasize, count = struct.unpack("<4s4x4x4sIQQQ", head[:44])
        expect(problems, "chunks", (riff, head[8:12], ds64, ds64size, head[48:52], head[72:76],
                                    struct.unpack("<I", head[76:80])[0]),
               (b"RF64", b"WAVE", b"ds64", 28, b"fmt ", b"data", 0xFFFFFFFF))
        expect(problems, "ds64 sizes", (riffsize, datasize, count), (80 + data - 8, data, samples))
        info = ffprobe(out)
        expect(problems, "ffprobe", (info.get("channels"), info.get("duration_ts")),
               ("2", str(samples)))
        return problems


# --- the errors ---------------------------------------------------------

def case_nointerleave(c):
    """No interleave found and none given: the report, the message, status 1,
    nothing written (an OUT that was there stays as it was)."""
    problems = []
    rng = random.Random(3)
    for name, data in (("random bytes", rng.randbytes(65536)), ("silence", bytes(65536)),
                       ("empty", b"")):
        r = c.wav([], data)
        expect(problems, f"{name}: status", r.returncode, 1)
        expect(problems, f"{name}: stderr", r.stderr, b"weftor-probe: in.raw" + NOINTERLEAVE)
        if os.path.exists(c.path("out.wav")):
            problems.append(f"{name}: out.wav was made")
    c.write("old.wav", b"old")
    r = c.wav([], bytes(4096), out="old.wav", fresh=False)
    with open(c.path("old.wav"), "rb") as f:
        expect(problems, "an OUT that was there", f.read(), b"old")
    return problems


def case_usage(c):
    """Usage errors: status 2, nothing written."""
    problems = []
    data = c.encode(c.pcm, 0x40)
    for args, message in ((["--interleave", "24"], b"--interleave takes a positive multiple of 16"),
                          (["--interleave", "0"], b"--interleave takes"),
                          (["--rate", "2000"], b"--rate takes a number of Hz from 3000 to 384000"),
                          (["--seconds", "-1"], b"--seconds takes a positive number"),
                          (["other.raw"], b"--wav takes one FILE, not 2")):
        r = c.wav(args, data)
        expect(problems, f"{args}: status", r.returncode, 2)
        if not r.stderr.startswith(b"weftor-probe: " + message):
            problems.append(f"{args}: stderr {r.stderr!r}")
        if os.path.exists(c.path("out.wav")):
            problems.append(f"{args}: out.wav was made")
    r = subprocess.run(c.probe + ["--interleave", "16", "in.raw"], cwd=c.scratch,
                       capture_output=True, stdin=subprocess.DEVNULL)
    expect(problems, "--interleave without --wav", (r.returncode, r.stderr.split(b"\n")[0]),
           (2, b"weftor-probe: --interleave is only for --wav or --convert"))
    return problems


def case_samefile(c, windows):
    """OUT is FILE under any name: refused, status 2, FILE untouched."""
    problems = []
    data = c.encode(c.pcm, 0x40)
    names = ["in.raw", "./in.raw", os.path.join(c.scratch, "in.raw")]
    if not windows:
        names += ["link.raw", "hard.raw"]
    for out in names:
        c.write("in.raw", data)
        for extra in ("link.raw", "hard.raw"):
            if os.path.lexists(c.path(extra)):
                os.remove(c.path(extra))
        if not windows:
            os.symlink("in.raw", c.path("link.raw"))
            os.link(c.path("in.raw"), c.path("hard.raw"))
        r = subprocess.run(c.probe + ["--wav", out, "--interleave", "0x40", "in.raw"],
                           cwd=c.scratch, capture_output=True, stdin=subprocess.DEVNULL)
        expect(problems, f"{out}: status", r.returncode, 2)
        if b"is the same file as in.raw; nothing written" not in r.stderr:
            problems.append(f"{out}: stderr {r.stderr!r}")
        with open(c.path("in.raw"), "rb") as f:
            if f.read() != data:
                problems.append(f"{out}: the input changed")
    return problems


def case_writefails(c):
    """A write that fails: status 2, the system's words, the partial WAV
    removed. A file-size limit stops it part way; /dev/full at once."""
    problems = []
    data = c.encode(c.pcm, 0x40)

    def limit():
        resource.setrlimit(resource.RLIMIT_FSIZE, (100000, 100000))

    r = c.wav(["--interleave", "0x40"], data, preexec_fn=limit)
    expect(problems, "file-size limit: status", r.returncode, 2)
    expect(problems, "file-size limit: stderr", r.stderr,
           b"weftor-probe: out.wav: File too large\n")
    if os.path.exists(c.path("out.wav")):
        problems.append("file-size limit: the partial out.wav is left")
    if os.path.exists("/dev/full"):
        r = c.wav(["--interleave", "0x40"], data, out="/dev/full")
        expect(problems, "/dev/full: status", r.returncode, 2)
        expect(problems, "/dev/full: stderr", r.stderr,
               b"weftor-probe: /dev/full: No space left on device\n")
    os.makedirs(c.path("dir.wav"), exist_ok=True)
    r = c.wav(["--interleave", "0x40"], data, out="dir.wav")
    expect(problems, "a directory: status", (r.returncode, r.stderr),
           (2, b"weftor-probe: dir.wav: Is a directory\n"))
    return problems


def case_readfails(c):
    """A read of FILE that fails while the WAV is written: status 2, the
    system's words about FILE, once, the partial WAV removed. strace fails
    the reads after the probe's own and the decode's first, whose samples
    are written by then; with --interleave, where the two read side by side,
    every read from the second on. --convert the same."""
    strace = shutil.which("strace")
    if strace is None:
        raise Skip("strace is not installed")
    env = dict(os.environ)
    env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "detect_leaks=0"]))
    data = c.encode(c.music, 0x800)  # several reads of the decode's
    raw = c.write("in.raw", data)
    log = c.path("strace.log")
    subprocess.run([strace, "-f", "-o", log, "-P", raw, "-e", "trace=pread64"] + c.probe
                   + ["in.raw"], cwd=c.scratch, capture_output=True, env=env, timeout=120)
    with open(log) as f:
        probereads = sum("pread64(" in line for line in f)
    problems = []
    for inject, message in (("error=EIO", b"Input/output error"),
                            ("retval=0", b"the file became shorter while it was read")):
        for args, when in (([], probereads + 2), (["--interleave", "0x800", "--offset", "0"], 2)):
            r = subprocess.run(
                [strace, "-f", "-o", "/dev/null", "-P", raw, "-e", "trace=pread64", "-e",
                 f"inject=pread64:{inject}:when={when}+"] + c.probe
                + ["--wav", "out.wav"] + args + ["in.raw"], cwd=c.scratch,
                capture_output=True, env=env, timeout=120, stdin=subprocess.DEVNULL)
            what = f"{inject} {' '.join(args)}"
            expect(problems, f"{what}: status", r.returncode, 2)
            expect(problems, f"{what}: stderr", r.stderr,
                   b"weftor-probe: in.raw: " + message + b"\n")
            if os.path.exists(c.path("out.wav")):
                problems.append(f"{what}: the partial out.wav is left")
        r = subprocess.run(
            [strace, "-f", "-o", "/dev/null", "-P", raw, "-e", "trace=pread64", "-e",
             f"inject=pread64:{inject}:when={probereads + 2}+"] + c.probe
            + ["--convert", "out.raw", "in.raw"], cwd=c.scratch,
            capture_output=True, env=env, timeout=120, stdin=subprocess.DEVNULL)
        expect(problems, f"--convert, {inject}: status and stderr", (r.returncode, r.stderr),
               (2, b"weftor-probe: in.raw: " + message + b"\n"))
        if os.path.exists(c.path("out.raw")):
            problems.append(f"--convert, {inject}: the partial out.raw is left")
    return problems


def case_signals(c):
    """SIGINT, SIGTERM or SIGHUP while the WAV, or a conversion, is written:
    death by the signal, the partial output removed."""
    if not os.path.isdir("/dev/shm"):
        raise Skip("no /dev/shm")
    problems = []
    with tempfile.TemporaryDirectory(prefix="weftor-wav-", dir="/dev/shm") as d:
        raw = os.path.join(d, "big.raw")
        with open(raw, "wb") as f:
            f.truncate(256 << 20)  # 900 MB of WAV: long enough to be stopped on the way
        for job, sig in (("--wav", signal.SIGINT), ("--wav", signal.SIGTERM),
                         ("--wav", signal.SIGHUP), ("--convert", signal.SIGINT)):
            out = os.path.join(d, "out.wav" if job == "--wav" else "out.raw")
            p = subprocess.Popen(c.probe + [job, out, "--interleave", "0x800", raw],
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE)
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline and p.poll() is None:
                if os.path.exists(out) and os.path.getsize(out) > 1 << 20:
                    break
                time.sleep(0.001)
            p.send_signal(sig)
            p.wait(timeout=60)
            expect(problems, f"{job} {sig.name}: status", p.returncode, -sig)
            if os.path.exists(out):
                problems.append(f"{job} {sig.name}: the partial {os.path.basename(out)} is left")
                os.remove(out)
    return problems


# --- data behind a prefix, and --convert --------------------------------

def case_prefixed(c):
    """Behind each prefix, the offset found: --wav decodes the data alone as
    FFmpeg does, and --convert writes what weftor writes for the data alone
    (to 0x4000, or --to's), and says what it left out. Given --offset and
    --interleave (the write beside the probe), the same bytes."""
    problems = []
    data = c.encode(c.music, 0x800)
    data = data[:len(data) // 0x1000 * 0x1000]
    want = c.ffmpeg(data, 0x800)
    converted = c.weftored(data, 0x800, 0x4000)
    to800 = c.weftored(data, 0x800, 0x800)
    for name, prefix in PREFIXES:
        offset = len(prefix)
        r = c.wav([], prefix + data)
        expect(problems, f"{name}: --wav status", r.returncode, 0)
        with open(c.path("out.wav"), "rb") as f:
            why = firstdifference(want, f.read()[HEADER:])
        if why:
            problems.append(f"{name}: --wav {why}")
        r = c.convert([], prefix + data)
        expect(problems, f"{name}: --convert status", (r.returncode, r.stderr), (0, b""))
        said = b"  out.raw holds the data alone, without the 0x%x (%d) bytes before it\n" % (
            offset, offset)
        if (r.stdout.endswith(said)) != (offset > 0):
            problems.append(f"{name}: --convert said {r.stdout!r}")
        if offset and b"data from 0x%x (%d)" % (offset, offset) not in r.stdout:
            problems.append(f"{name}: the report does not say where the data starts: {r.stdout!r}")
        with open(c.path("out.raw"), "rb") as f:
            expect(problems, f"{name}: --convert equals weftor on the data alone", f.read() == converted,
                   True)
        given = ["--offset", hex(offset), "--interleave", "2048", "--to", "0x800"]
        r = c.convert(given, prefix + data)
        expect(problems, f"{name}: {given}: status", (r.returncode, r.stderr), (0, b""))
        with open(c.path("out.raw"), "rb") as f:
            expect(problems, f"{name}: {given} equals weftor", f.read() == to800, True)
    return problems


def case_convertsizes(c):
    """--convert equals weftor on the same data at several sizes, whole
    block pairs or not, to several interleaves, given or found."""
    problems = []
    rng = random.Random(29)
    for interleave, to, count in ((0x10, 0x4000, 33), (0x40, 0x20, 1000), (0x800, 0x4000, 4097),
                                  (0x1000, 0x800, 300), (0x4000, 0x4000, 2049), (0x800, 0x10, 1)):
        data = frames(rng, count, filters=(1, 4), shifts=(2, 10))
        r = c.convert(["--interleave", hex(interleave), "--to", hex(to)], data)
        name = f"{count} frames at {interleave:#x} to {to:#x}"
        expect(problems, f"{name}: status", r.returncode, 0)
        with open(c.path("out.raw"), "rb") as f:
            expect(problems, f"{name}: equals weftor", f.read() == c.weftored(data, interleave, to),
                   True)
    r = c.convert(["--interleave", "0x800"], b"")
    with open(c.path("out.raw"), "rb") as f:
        expect(problems, "an empty file: status and OUT", (r.returncode, f.read()), (0, b""))
    return problems


def relaid(data, channels, interleave, to):
    """A plain model of --convert's layout: frame group n (frame n of every
    channel) is copied while the input holds a byte past the end of the last
    channel's frame n - 1 (group 0 if it holds any byte), frames moved
    whole, a frame's bytes past the end zero; the output ends after the last
    channel's last frame, bytes no frame fills zero."""
    def position(c, n, block):
        k = block // 16
        return (n // k) * channels * block + c * block + (n % k) * 16
    groups = 0
    while groups == 0 and data or groups and len(data) > position(channels - 1, groups - 1,
                                                                   interleave) + 16:
        groups += 1
    if groups == 0:
        return b""
    out = bytearray(position(channels - 1, groups - 1, to) + 16)
    for n in range(groups):
        for ch in range(channels):
            at = position(ch, n, interleave)
            frame = data[at:at + 16].ljust(16, b"\0")
            out[position(ch, n, to):position(ch, n, to) + 16] = frame
    return bytes(out)


def case_convertchannels(c):
    """3 to 8 channels: --convert moves every channel's frames as the layout
    says, from and to any block size, a last group whole or not, given or
    as found; two channels given are weftor's bytes."""
    problems = []
    rng = random.Random(31)
    cases = []
    for count, interleave, to, tail in ((3, 0x40, 0x4000, 0), (4, 0x800, 0x10, 0x305),
                                        (6, 0x10, 0x30, 7), (8, 0x1000, 0x800, 0x1010)):
        data = frames(rng, 12 * count * interleave // 16, filters=(1, 4), shifts=(2, 10))
        cases.append((f"{count} channels of {interleave:#x} to {to:#x}, {tail} bytes more",
                      data + rng.randbytes(tail), count, interleave, to))
    for name, data, count, interleave, to in cases:
        r = c.convert(["--channels", str(count), "--interleave", hex(interleave), "--to", hex(to)],
                      data)
        expect(problems, f"{name}: status", r.returncode, 0)
        with open(c.path("out.raw"), "rb") as f:
            expect(problems, f"{name}: as the layout says",
                   f.read() == relaid(data, count, interleave, to), True)
    data = frames(rng, 200, filters=(1, 4), shifts=(2, 10))
    r = c.convert(["--channels", "2", "--interleave", "0x40", "--to", "0x20"], data)
    with open(c.path("out.raw"), "rb") as f:
        expect(problems, "two channels given: weftor's bytes",
               (r.returncode, f.read() == c.weftored(data, 0x40, 0x20)), (0, True))
    # Sound in four channels: counted, and converted as found.
    sound = c.encodechannels(4, 0x800)
    r = c.convert([], sound)
    if not r.stdout.startswith(b"in.raw: 4 channels, 0x800 (2048), "):
        problems.append(f"four channels found: {r.stdout!r}")
    else:
        with open(c.path("out.raw"), "rb") as f:
            expect(problems, "four channels found: as the layout says",
                   f.read() == relaid(sound, 4, 0x800, 0x4000), True)
    return problems


def case_converterrors(c):
    """--convert refuses as --wav does: no interleave (one channel too:
    there is nothing to re-interleave), OUT that is FILE, a failed write,
    usage errors; nothing left behind."""
    problems = []
    rng = random.Random(4)
    for name, data in (("random bytes", rng.randbytes(65536)), ("silence", bytes(65536))):
        r = c.convert([], data)
        expect(problems, f"{name}: status and stderr", (r.returncode, r.stderr),
               (1, b"weftor-probe: in.raw" + NOINTERLEAVE))
        if os.path.exists(c.path("out.raw")):
            problems.append(f"{name}: out.raw was made")
    data = c.encode(c.pcm, 0x40)
    c.write("in.raw", data)
    r = subprocess.run(c.probe + ["--convert", "in.raw", "--interleave", "0x40", "in.raw"],
                       cwd=c.scratch, capture_output=True, stdin=subprocess.DEVNULL)
    expect(problems, "OUT is FILE: status", r.returncode, 2)
    if b"is the same file as in.raw; nothing written" not in r.stderr:
        problems.append(f"OUT is FILE: stderr {r.stderr!r}")
    with open(c.path("in.raw"), "rb") as f:
        expect(problems, "OUT is FILE: the input is kept", f.read() == data, True)
    if os.path.exists("/dev/full"):
        r = c.wav(["--interleave", "0x40"], data, out="/dev/full", job="--convert")
        expect(problems, "/dev/full", (r.returncode, r.stderr),
               (2, b"weftor-probe: /dev/full: No space left on device\n"))

    def limit():
        resource.setrlimit(resource.RLIMIT_FSIZE, (10000, 10000))

    if os.name != "nt":
        r = c.convert(["--interleave", "0x40"], data, preexec_fn=limit)
        expect(problems, "file-size limit", (r.returncode, r.stderr),
               (2, b"weftor-probe: out.raw: File too large\n"))
        if os.path.exists(c.path("out.raw")):
            problems.append("file-size limit: the partial out.raw is left")
    for args, message in ((["--to", "24"], b"--to takes a positive multiple of 16"),
                          (["--rate", "44100"], b"--rate is only for --wav"),
                          (["--wav", "o.wav"], b"one run takes --wav or --convert, not both"),
                          (["other.raw"], b"--convert takes one FILE, not 2")):
        r = c.convert(args, data)
        expect(problems, f"{args}: status", r.returncode, 2)
        if not r.stderr.startswith(b"weftor-probe: " + message):
            problems.append(f"{args}: stderr {r.stderr!r}")
        if os.path.exists(c.path("out.raw")):
            problems.append(f"{args}: out.raw was made")
    return problems


CASES = [
    ("samples equal FFmpeg's", case_ffmpeg),
    ("data behind a prefix: --wav and --convert", case_prefixed),
    ("--convert equals weftor", case_convertsizes),
    ("3 to 8 channels: --convert as the layout says", case_convertchannels),
    ("--convert's errors", case_converterrors),
    ("one channel is written as mono", case_mono),
    ("a last block pair that is not whole", case_tail),
    ("3 to 8 channels: samples equal FFmpeg's", case_channels),
    ("a last block group of 6 channels that is not whole", case_channelstail),
    ("the interleave found, after the report", case_found),
    ("wave and ffprobe read the header", case_readers),
    ("1 to 8 channels: the header is FFmpeg's", case_channelsheader),
    ("RF64 from a sparse input, on /dev/shm", case_rf64),
    ("no interleave found", case_nointerleave),
    ("usage errors", case_usage),
    ("OUT is FILE", case_samefile),
    ("failed writes", case_writefails),
    ("failed reads", case_readfails),
    ("signals", case_signals),
]
# The cases that start the write's thread (--interleave and --offset given,
# OUT opened).
THREADED = {"samples equal FFmpeg's", "3 to 8 channels: samples equal FFmpeg's",
            "data behind a prefix: --wav and --convert",
            "wave and ffprobe read the header", "RF64 from a sparse input, on /dev/shm",
            "failed writes", "failed reads", "signals"}
NOT_ON_WINDOWS = {"failed writes", "failed reads", "signals", "RF64 from a sparse input, on /dev/shm",
                  "--convert's errors"}


def main():
    runner, words = splitrunwith(sys.argv[1:], wine=True)
    nothreads = words[:1] == ["--no-threads"]
    words = words[1:] if nothreads else words
    if len(words) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    probe = runner + [os.path.abspath(words[0])]
    spuadpcm = runner + [os.path.abspath(words[1])]
    weftor = runner + [os.path.abspath(words[2])]
    windows = words[0].lower().endswith(".exe")
    strict = os.environ.get("CI") == "true"
    missing = [f"{t} (Debian package ffmpeg)" for t in ("ffmpeg", "ffprobe") if not shutil.which(t)]
    sound = next((s for s in SOUNDS if os.path.exists(s)), None)
    music = next((s for s in MUSIC if os.path.exists(s)), None)
    if not sound or not music:
        missing.append("sound files (Debian packages sound-theme-freedesktop, frozen-bubble-data)")
    if missing:
        print(f"SKIP: missing {', '.join(missing)}")
        return 1 if strict else SKIP
    failed = skipped = 0
    with tempfile.TemporaryDirectory(prefix="weftor-wav-") as scratch:
        pcm = run(["ffmpeg", "-nostdin", "-v", "error", "-i", sound, "-t", "3", "-ac", "2", "-ar",
                   "44100", "-f", "s16le", "-"])
        # Short enough for a cross build's emulator, long enough for the
        # probe to be sure and for the decode to read it in several windows.
        tune = run(["ffmpeg", "-nostdin", "-v", "error", "-i", music, "-t", "12", "-ac", "2",
                    "-ar", "44100", "-f", "s16le", "-"])
        c = context(probe, spuadpcm, weftor, scratch, pcm, tune)
        for name, case in CASES:
            if windows and name in NOT_ON_WINDOWS:
                print(f"skip {name}: not on Windows")
                continue
            if nothreads and name in THREADED:
                print(f"skip {name}: the emulator cannot start the decode's thread")
                continue
            try:
                problems = case(c, windows) if case is case_samefile else case(c)
            except Skip as e:
                print(f"SKIP {name}: {e}")
                skipped += 1
                continue
            except AssertionError as e:
                problems = [str(e)]
            print(("FAIL " if problems else "ok   ") + name, flush=True)
            for p in problems:
                print("     " + p)
            failed += bool(problems)
    print(f"{failed} failed, {skipped} skipped")
    if failed or (skipped and strict):
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
