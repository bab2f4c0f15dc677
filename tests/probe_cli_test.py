#!/usr/bin/env python3
"""End-to-end tests of the weftor-probe program: one table of cases, one runner.

Each case runs the real program in a fresh temporary directory and checks its
standard output, standard error and exit status. What the analysis answers
for real data is not fixed here; where a case needs data, it checks the
shape of the report (valid JSON with the right keys and types, the text
lines, the command) and the answers that only one can be right (an empty
file is too short; identical channels are found, certain, past 4 GiB too).

    python3 tests/probe_cli_test.py path/to/weftor-probe
    python3 tests/probe_cli_test.py --run-with wine path/to/weftor-probe.exe
    python3 tests/probe_cli_test.py --run-with "qemu-aarch64 -L /usr/aarch64-linux-gnu" path/to/weftor-probe
    python3 tests/probe_cli_test.py --run-with "qemu-i386-static -L ..." --no-threads path/to/weftor-probe

A program whose name ends in .exe is taken for a Windows build: its line ends
are folded to line feeds, the system's messages are Windows' own, and the
cases in NOT_ON_WINDOWS are skipped. --run-with names a command that runs the
program, its words split as a shell would (Wine, with WINEDEBUG=-all unless
set; qemu-user with -L and the target's sysroot). Exits 77 (skipped) when no case could run here; under
CI=true any skipped case fails the run.
"""

import json
import math
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

from runwith import splitrunwith

SKIP = 77
JOBS = []  # the words put before every command's own: -j 1 under --no-threads
PROGRAM = b"weftor-probe"
USAGE = (b"Usage: weftor-probe [--json] [--top N] [-j N] [--offset N] [--channels N]\n"
         b"                    FILE...\n"
         b"       weftor-probe --wav OUT [--interleave N] [--offset N] [--channels N]\n"
         b"                    [--rate HZ] [--seconds S] FILE\n"
         b"       weftor-probe --convert OUT [--interleave N] [--offset N] [--channels N]\n"
         b"                    [--to N] FILE\n"
         b"Try 'weftor-probe --help' for more.\n")
KEYS = ["file", "interleave", "offset", "channels", "confidence", "identical", "spuadpcm", "reason",
        "candidates", "error"]
REASONS = {"silence", "one channel", "not spu adpcm", "too short"}
WORDS = {"certain", "likely", "unsure"}
TEXTREASONS = {"silence", "one channel only", "does not look like SPU ADPCM", "too short to tell"}

# The system's words, which differ between systems (and Wine says its own).
MISSING = "missing"
PERMISSION = "permission"
SYSTEM = {
    MISSING: [b"No such file or directory", b"The system cannot find the file specified",
              b"File not found"],
    PERMISSION: [b"Permission denied", b"Access is denied"],
}


class Skip(Exception):
    pass


def frames(count, seed):
    """`count` frames that any SPU ADPCM reader accepts: filter 0 to 4, shift 0 to 12,
    flags 0, samples at random."""
    out = bytearray(random.Random(seed).randbytes(16 * count))
    out[0::16] = bytes((b >> 4) % 5 << 4 | (b & 15) % 13 for b in out[0::16])
    out[1::16] = bytes(count)
    return bytes(out)


DATA = frames(2048, 1)  # 32 KiB


def identical(channel, interleave):
    """One channel's frames stored as two identical channels in blocks of `interleave`."""
    return b"".join(channel[at:at + interleave] * 2 for at in range(0, len(channel), interleave))


# What rippers leave before the data: a VAGp-style header of 0x30 bytes (its
# name field ends it), one block of zero padding, 4 marker bytes.
VAGP = (b"VAGp" + bytes([0, 0, 0, 0x20]) + bytes(8) + bytes([0, 0, 0xac, 0x44]) + bytes(12)
        + b"BGM01".ljust(16, b"\0"))
PREFIXED = {"header.raw": VAGP + identical(frames(1 << 14, 8), 0x1000),
            "padded.raw": bytes(0x800) + identical(frames(1 << 14, 8), 0x800),
            "marked.raw": b"\x8f\xee\x01\x99" + identical(frames(1 << 14, 8), 0x800)}
SAME = {"confidence": "certain", "identical": True}


def decoded(name):
    """The path as the JSON must give it: each byte that is not UTF-8 as U+FFFD."""
    raw = os.fsencode(name) if isinstance(name, str) else name
    text = raw.decode("utf-8", "surrogateescape")
    return "".join("\ufffd" if 0xDC80 <= ord(c) <= 0xDCFF else c for c in text)


def reject(constant):
    raise ValueError(f"{constant} is not JSON")


def jsonproblems(line, name, top):
    """What is wrong with one line of --json output about `name`."""
    try:
        obj = json.loads(line.decode("utf-8"), parse_constant=reject)
    except (UnicodeDecodeError, ValueError) as e:
        return [f"not valid JSON ({e}): {line!r}"]
    if not isinstance(obj, dict) or list(obj) != KEYS:
        return [f"keys {list(obj) if isinstance(obj, dict) else obj!r}, expected {KEYS}"]
    problems = []
    if obj["file"] != decoded(name):
        problems.append(f"file {obj['file']!r}, expected {decoded(name)!r}")
    if obj["error"] is not None:
        if not isinstance(obj["error"], str) or not obj["error"]:
            problems.append(f"error {obj['error']!r}")
        if any(obj[k] is not None for k in KEYS[1:-1]):
            problems.append(f"an error with other keys set: {line!r}")
        return problems
    il, conf, reason, cands = obj["interleave"], obj["confidence"], obj["reason"], obj["candidates"]
    offset = obj["offset"]
    if (offset is None) != (il is None) or not (
            offset is None or isinstance(offset, int) and not isinstance(offset, bool) and offset >= 0):
        problems.append(f"offset {offset!r} with interleave {il!r}")
    channels = obj["channels"]
    # One channel is counted without an interleave; an interleave has 2 to 8.
    if channels != (1 if reason == "one channel" else None) if il is None else (
            not isinstance(channels, int) or isinstance(channels, bool) or not 2 <= channels <= 8):
        problems.append(f"channels {channels!r} with interleave {il!r} and reason {reason!r}")
    if il is None:
        if conf != "none" or reason not in REASONS:
            problems.append(f"no interleave, but confidence {conf!r} and reason {reason!r}")
    elif not (isinstance(il, int) and not isinstance(il, bool) and il >= 16 and il % 16 == 0
              and il <= 16 << 20):
        problems.append(f"interleave {il!r}")
    elif conf not in WORDS or reason is not None:
        problems.append(f"interleave {il}, but confidence {conf!r} and reason {reason!r}")
    for key in ("identical", "spuadpcm"):
        if not isinstance(obj[key], bool):
            problems.append(f"{key} {obj[key]!r}")
    if not isinstance(cands, list) or len(cands) > top:
        problems.append(f"candidates {cands!r}, at most {top} expected")
    else:
        scores = []
        for c in cands:
            if (not isinstance(c, dict) or list(c) != ["interleave", "channels", "score"]
                    or not isinstance(c["channels"], int) or not 2 <= c["channels"] <= 8
                    or not isinstance(c["interleave"], int) or c["interleave"] % 16 != 0
                    or c["interleave"] < 16 or isinstance(c["score"], bool)
                    or not isinstance(c["score"], (int, float)) or not math.isfinite(c["score"])):
                problems.append(f"candidate {c!r}")
            else:
                scores.append(c["score"])
        if scores != sorted(scores, reverse=True):
            problems.append(f"candidates not best first: {cands!r}")
    return problems


def json_lines(*expected, top=3):
    """Standard output of --json: one line per (name, check) in order; check is
    None (any valid report), a dict of keys that must hold these values, or
    "error" (a file that cannot be read)."""
    def check(stdout):
        lines = stdout.split(b"\n")
        if lines[-1] != b"":
            return [f"output does not end in a line feed: {stdout!r}"]
        lines = lines[:-1]
        if len(lines) != len(expected):
            return [f"{len(lines)} lines, expected {len(expected)}: {stdout!r}"]
        problems = []
        for line, (name, want) in zip(lines, expected):
            problems += jsonproblems(line, name, top)
            if problems:
                continue
            obj = json.loads(line)
            if want == "error":
                want = {"interleave": None} if obj["error"] is not None else {"error": "a message"}
            for key, value in (want or {}).items():
                if obj[key] != value:
                    problems.append(f"{key} {obj[key]!r}, expected {value!r} in {line!r}")
        return problems
    return check


HEADLINE = re.compile(rb"(?P<name>.*): (?:(?:(?P<channels>[3-8]) channels, )?"
                      rb"0x(?P<hex>[0-9a-f]+) \((?P<dec>[0-9]+)\), "
                      rb"(?P<word>certain|likely|unsure)"
                      rb"(?:, data from 0x(?P<ohex>[0-9a-f]+) \((?P<odec>[0-9]+)\))?"
                      rb"|no interleave: (?P<reason>.*))")


def outputname(raw):
    """The output name the command must give: ".4000" before the extension of
    the last name, whose leading dots start none; POSIX separators."""
    slash = raw.rfind(b"/") + 1
    start = slash
    while start < len(raw) and raw[start:start + 1] == b".":
        start += 1
    dot = raw.rfind(b".")
    return raw + b".4000" if dot < start else raw[:dot] + b".4000" + raw[dot:]


def pasted(command):
    """The words bash makes of a pasted command line, or None without bash."""
    bash = shutil.which("bash")
    if bash is None:
        return None
    result = subprocess.run(
        [bash, "-c", 'weftor() { printf "%s\\0" "$@"; }; weftor-probe() { weftor "$@"; }; '
         'eval "$1"', "_", command],
        capture_output=True, timeout=30)
    return result.stdout.split(b"\0")[:-1] if result.returncode == 0 else [b"<bash failed>"]


def report_problems(raw, lines, top, windows):
    """What is wrong with the lines of one text report about the path `raw`."""
    head = HEADLINE.fullmatch(lines[0])
    shown = raw
    if re.search(rb"[\x00-\x1f\x7f]", raw):
        shown = None  # shown escaped; the unit tests check how
    if head is None or (shown is not None and head["name"] != shown):
        return [f"first line {lines[0]!r}"]
    rest = lines[1:]
    if rest and rest[0] == b"  the channels are identical":
        rest = rest[1:]
    count = 0
    while rest and re.match(rb"  candidate %d: (?:[3-8] channels, )?0x" % (count + 1), rest[0]):
        count, rest = count + 1, rest[1:]
    if count > top:
        return [f"{count} candidates listed, at most {top} asked"]
    if head["reason"] is not None:
        return [] if head["reason"] in {r.encode() for r in TEXTREASONS} and not rest else [
            f"no interleave, reason {head['reason']!r}, then {rest!r}"]
    interleave = int(head["dec"])
    if int(head["hex"], 16) != interleave:
        return [f"hex and decimal differ: {lines[0]!r}"]
    offset = int(head["odec"]) if head["odec"] is not None else 0
    if head["odec"] is not None and (int(head["ohex"], 16) != offset or offset == 0):
        return [f"the offset said wrongly: {lines[0]!r}"]
    if interleave == 16384 and offset == 0:
        return [] if rest == [b"  no conversion needed"] else [f"after 0x4000: {rest!r}"]
    # Data past byte 0, or among more channels than two, is converted by the
    # probe, which can skip to it and move them all.
    channels = head["channels"]
    command = b"  weftor-probe --convert " if offset or channels else b"  weftor "
    if len(rest) != 1 or not rest[0].startswith(command):
        return [f"no {command.strip()!r} command: {rest!r}"]
    if windows:
        return []
    words = pasted(rest[0][2:])
    expected = [raw, outputname(raw), b"%d" % interleave, b"16384"]
    if offset or channels:
        expected = ([b"--convert", outputname(raw)] + ([b"--offset", b"%d" % offset] if offset else [])
                    + ([b"--channels", channels] if channels else [])
                    + [b"--interleave", b"%d" % interleave, raw])
    if words is not None and words != expected:
        return [f"bash reads the command {rest[0]!r} as {words!r}, not {expected!r}"]
    return []


def text_reports(*names, top=0):
    """Standard output of text reports about `names` in order, of any answer:
    the first line, the candidate lines, and the command (which bash must read
    back as the input, its output name and the two sizes) or "no conversion
    needed"."""
    def check(stdout, windows=False):
        lines = stdout.split(b"\n")
        if lines[-1] != b"" or not lines[0]:
            return [f"not whole lines: {stdout!r}"]
        reports = []
        for line in lines[:-1]:
            if line.startswith(b"  ") and reports:
                reports[-1].append(line)
            else:
                reports.append([line])
        if len(reports) != len(names):
            return [f"{len(reports)} reports, expected {len(names)}: {stdout!r}"]
        problems = []
        for name, report in zip(names, reports):
            raw = os.fsencode(name) if isinstance(name, str) else name
            problems += report_problems(raw, report, top, windows)
        return problems
    check.windows = True
    return check


def text_report(name, top=0):
    return text_reports(name, top=top)


def exactly(data):
    def check(stdout):
        return [] if stdout == data else [f"stdout {stdout!r}, expected {data!r}"]
    return check


def help_text(stdout):
    lines = stdout.split(b"\n")[:-1]
    problems = []
    if not stdout.startswith(USAGE.split(b"Try")[0]):
        problems.append(f"help starts {stdout[:60]!r}")
    if len(lines) > 23 or max(len(line) for line in lines) > 79:
        problems.append(f"help of {len(lines)} lines, up to {max(map(len, lines))} columns")
    for option in (b"--json", b"--top N", b"-j, --jobs N", b"--offset N", b"--interleave N",
                   b"--wav OUT", b"--convert OUT", b"--to N", b"-h, --help", b"--"):
        if b"  " + option + b" " not in stdout:
            problems.append(f"help does not list {option!r}")
    return problems


def version_text(stdout):
    return [] if re.fullmatch(rb"weftor-probe [0-9]+\.[0-9]+\.[0-9]+\n", stdout) else [
        f"version {stdout!r}"]


def err(*lines):
    """Standard error: lines of "PATH: message" (message a key of SYSTEM for the
    system's words), or whole lines given as bytes."""
    return list(lines)


def usage(message):
    return [b"weftor-probe: " + message + b"\n" + USAGE]


TOO_SHORT = {"interleave": None, "confidence": "none", "reason": "too short"}


def fifo(path):
    os.mkfifo(path)


def unreadable(path):
    with open(path, "wb") as f:
        f.write(DATA)
    os.chmod(path, 0)


def sparse(path):
    """A 5 GiB file of holes, on /dev/shm: RAM holds no byte of it."""
    with open(path, "wb") as f:
        f.truncate(5 << 30)


def sparse_identical_at_end(path):
    """5 GiB of holes but for its last 4 MiB, identical channels in blocks of
    0x1000: only a read at the right offset past 2^32 finds them."""
    sparse(path)
    with open(path, "r+b") as f:
        f.seek((5 << 30) - (4 << 20))
        f.write(identical(frames(1 << 17, 2), 0x1000))


def link(target):
    def make(path):
        os.symlink(target, path)
    return make


DIRECTORY = "directory"
UNPRIVILEGED = "unprivileged"
ONSHM = "on /dev/shm"
THREADS = "starts threads"

# Files of every kind for -j, the longest first so that later ones are done
# before it; those that cannot be read, with what they say.
MIXFILES = {"long.raw": frames(1 << 14, 4), "a.raw": DATA, "dir.d": DIRECTORY, "empty.raw": b"",
            "b.raw": frames(256, 5), "c.raw": identical(frames(1024, 6), 0x200)}
MIX = ["long.raw", "a.raw", "missing", "dir.d", "empty.raw", "b.raw", "missing2", "c.raw"]
MIXERRORS = {"missing": MISSING, "dir.d": b"Is a directory", "missing2": MISSING}

ODD = ["it's a \"song\".raw", "a\nb.raw", "tab\tesc\x1b.raw", b"\xff\xfe latin1 \xe9.raw",
       "音楽 $HOME `x` *.raw", "-dash.raw", "back\\slash.raw", "\x7f"]

# name, arguments, files before (name: bytes or a function that makes it),
# expected stdout (a function of it), expected stderr (list of lines: bytes
# whole, or (path, key of SYSTEM or bytes)), status, flags.
CASES = [
    # Usage.
    ("no arguments", [], {}, exactly(b""), usage(b"no FILE given"), 2, ()),
    ("options but no FILE", ["--json", "--top", "2"], {}, exactly(b""),
     usage(b"no FILE given"), 2, ()),
    ("an unknown option", ["--bogus", "in"], {"in": DATA}, exactly(b""),
     usage(b"unknown option '--bogus'"), 2, ()),
    ("a short option that does not exist", ["-q", "in"], {"in": DATA}, exactly(b""),
     usage(b"unknown option '-q'"), 2, ()),
    ("--jobs 0", ["--jobs", "0", "in"], {"in": DATA}, exactly(b""),
     usage(b"--jobs takes a whole number from 1 up, not '0'"), 2, ()),
    ("-j with junk", ["-jx", "in"], {"in": DATA}, exactly(b""),
     usage(b"-j takes a whole number from 1 up, not 'x'"), 2, ()),
    ("-j without its number", ["in", "-j"], {"in": DATA}, exactly(b""),
     usage(b"-j needs a number"), 2, ()),
    ("--top past its range", ["--top", "101", "in"], {"in": DATA}, exactly(b""),
     usage(b"--top takes a number from 0 to 100, not '101'"), 2, ()),
    ("--top with a sign", ["--top=-1", "in"], {"in": DATA}, exactly(b""),
     usage(b"--top takes a number from 0 to 100, not '-1'"), 2, ()),
    ("--top without its number", ["in", "--top"], {"in": DATA}, exactly(b""),
     usage(b"--top needs a number"), 2, ()),
    ("--help", ["--help"], {}, help_text, [], 0, ()),
    ("-h wins over the files, which are not read", ["missing", "-h"], {}, help_text, [], 0, ()),
    ("--version", ["--version"], {}, version_text, [], 0, ()),
    ("-- ends the options", ["--", "--json"], {"--json": b""},
     exactly(b"--json: no interleave: too short to tell\n"), [], 1, ()),
    ("- is not standard input", ["-"], {}, exactly(b""),
     [b"weftor-probe: -: standard input is not read; name a file (./- for a file named -)\n"],
     2, ()),
    ("./- is a file", ["./-"], {"-": b""}, exactly(b"./-: no interleave: too short to tell\n"),
     [], 1, ()),

    # Files that cannot be read, and files too short to tell.
    ("a missing file", ["missing"], {}, exactly(b""), [("missing", MISSING)], 2, ()),
    ("a directory", ["dir.d"], {"dir.d": DIRECTORY}, exactly(b""),
     [("dir.d", b"Is a directory")], 2, ()),
    ("a FIFO is refused at once, without waiting for a writer", ["fifo"], {"fifo": fifo},
     exactly(b""), [("fifo", b"not a regular file")], 2, ()),
    ("a device is refused", ["/dev/zero"], {}, exactly(b""),
     [("/dev/zero", b"not a regular file")], 2, ()),
    ("a file without read permission", ["locked"], {"locked": unreadable}, exactly(b""),
     [("locked", PERMISSION)], 2, (UNPRIVILEGED,)),
    ("an empty file", ["empty.raw"], {"empty.raw": b""},
     exactly(b"empty.raw: no interleave: too short to tell\n"), [], 1, ()),
    ("a file shorter than a frame", ["short.raw"], {"short.raw": DATA[:15]},
     exactly(b"short.raw: no interleave: too short to tell\n"), [], 1, ()),
    ("one frame", ["one.raw"], {"one.raw": DATA[:16]},
     exactly(b"one.raw: no interleave: too short to tell\n"), [], 1, ()),
    ("an empty file in JSON", ["--json", "empty.raw"], {"empty.raw": b""},
     json_lines(("empty.raw", TOO_SHORT)), [], 1, ()),
    ("a symbolic link to a file is read", ["link"], {"empty": b"", "link": link("empty")},
     exactly(b"link: no interleave: too short to tell\n"), [], 1, ()),
    ("a symbolic link to nothing", ["link"], {"link": link("nothing")}, exactly(b""),
     [("link", MISSING)], 2, ()),

    # Several files: each is reported, in order, and one that cannot be read
    # makes the status 2.
    ("several files, one missing", ["a.raw", "missing", "b.raw"], {"a.raw": b"", "b.raw": b""},
     exactly(b"a.raw: no interleave: too short to tell\nb.raw: no interleave: too short to tell\n"),
     [("missing", MISSING)], 2, ()),
    ("several files in JSON, one a directory", ["--json", "a.raw", "dir", "b.raw"],
     {"a.raw": b"", "dir": DIRECTORY, "b.raw": b""},
     json_lines(("a.raw", TOO_SHORT), ("dir", {"error": "Is a directory"}), ("b.raw", TOO_SHORT)),
     [("dir", b"Is a directory")], 2, ()),
    ("several files in JSON, one unreadable", ["--json", "a.raw", "locked", "b.raw"],
     {"a.raw": b"", "locked": unreadable, "b.raw": b""},
     json_lines(("a.raw", TOO_SHORT), ("locked", "error"), ("b.raw", TOO_SHORT)),
     [("locked", PERMISSION)], 2, (UNPRIVILEGED,)),

    # Many files at once: whatever -j, every file in its place, errors too.
    *(case for jobs in ("1", "8") for case in (
        (f"a mix of files with -j {jobs}", ["-j", jobs, *MIX], MIXFILES,
         text_reports(*(name for name in MIX if name not in MIXERRORS)),
         [(name, MIXERRORS[name]) for name in MIX if name in MIXERRORS], 2,
         (THREADS,) if jobs != "1" else ()),
        (f"a mix of files in JSON with --jobs={jobs}", [f"--jobs={jobs}", "--json", *MIX],
         MIXFILES, json_lines(*((name, "error" if name in MIXERRORS else None) for name in MIX)),
         [(name, MIXERRORS[name]) for name in MIX if name in MIXERRORS], 2,
         (THREADS,) if jobs != "1" else ()),
        (f"a FIFO and an unreadable file among others with -j{jobs}",
         [f"-j{jobs}", "--json", "a.raw", "fifo", "b.raw", "locked", "empty.raw"],
         {"a.raw": DATA, "fifo": fifo, "b.raw": frames(256, 6), "locked": unreadable,
          "empty.raw": b""},
         json_lines(("a.raw", None), ("fifo", "error"), ("b.raw", None), ("locked", "error"),
                    ("empty.raw", TOO_SHORT)),
         [("fifo", b"not a regular file"), ("locked", PERMISSION)], 2,
         (UNPRIVILEGED, THREADS) if jobs != "1" else (UNPRIVILEGED,)),
    )),

    # Data: whatever the analysis answers, the report has its shape.
    ("a text report", ["data.raw"], {"data.raw": DATA}, text_report("data.raw"), [], None, ()),
    ("a text report with candidates", ["--top", "5", "data.raw"], {"data.raw": DATA},
     text_report("data.raw", top=5), [], None, ()),
    ("a JSON report", ["--json", "data.raw"], {"data.raw": DATA},
     json_lines(("data.raw", None)), [], None, ()),
    ("a JSON report with --top 0", ["--json", "--top", "0", "data.raw"], {"data.raw": DATA},
     json_lines(("data.raw", {"candidates": []}), top=0), [], None, ()),
    ("a JSON report with --top 100", ["--top=100", "data.raw", "--json"], {"data.raw": DATA},
     json_lines(("data.raw", None), top=100), [], None, ()),
    ("JSON over odd paths", ["--json", "--", *ODD], {name: DATA for name in ODD},
     json_lines(*((name, None) for name in ODD)), [], None, ()),
    ("text over odd paths", ["--", *ODD], {name: DATA for name in ODD}, text_reports(*ODD), [],
     None, ()),
    ("JSON over odd paths that cannot be read", ["--json", "--", *ODD], {},
     json_lines(*((name, {"interleave": None}) for name in ODD)),
     [(name, MISSING) for name in ODD], 2, ()),
    ("a text report about a path outside UTF-8", [b"\xff.raw"], {b"\xff.raw": b""},
     exactly(b"\xff.raw: no interleave: too short to tell\n"), [], 1, ()),
    ("a control character in a path is shown escaped", ["a\nb"], {"a\nb": b""},
     exactly(b"$'a\\nb': no interleave: too short to tell\n"), [], 1, ()),
    # Data behind a prefix: where it starts, said and converted from there.
    ("data behind prefixes in JSON", ["--json", "header.raw", "padded.raw", "marked.raw"],
     PREFIXED, json_lines(("header.raw", {"interleave": 0x1000, "offset": 0x30, **SAME}),
                          ("padded.raw", {"interleave": 0x800, "offset": 0x800, **SAME}),
                          ("marked.raw", {"interleave": 0x800, "offset": 4, **SAME})), [], 0, ()),
    ("data behind a header, as text", ["header.raw"], PREFIXED,
     exactly(b"header.raw: 0x1000 (4096), certain, data from 0x30 (48)\n"
             b"  the channels are identical\n"
             b"  weftor-probe --convert header.4000.raw --offset 48 --interleave 4096 header.raw\n"),
     [], 0, ()),
    ("data behind prefixes, the text's shape", ["header.raw", "padded.raw", "marked.raw"],
     PREFIXED, text_reports("header.raw", "padded.raw", "marked.raw"), [], 0, ()),
    ("--offset given", ["--json", "--offset", "0x30", "header.raw"], PREFIXED,
     json_lines(("header.raw", {"interleave": 0x1000, "offset": 0x30, **SAME})), [], 0, ()),
    ("--offset past the end", ["--json", "--offset=99999999", "header.raw"], PREFIXED,
     json_lines(("header.raw", TOO_SHORT)), [], 1, ()),
    ("--offset that is no number", ["--offset", "0x", "header.raw"], PREFIXED, exactly(b""),
     usage(b"--offset takes a byte from 0 up to 0x4000000000000000, such as 0x30 or 48, not '0x'"),
     2, ()),
    ("--to without --convert", ["--to", "0x800", "header.raw"], PREFIXED, exactly(b""),
     usage(b"--to is only for --convert"), 2, ()),
    ("5 GiB of holes", ["--json", "big.raw"], {"big.raw": sparse},
     json_lines(("big.raw", {"interleave": None})), [], 1, (ONSHM,)),
    ("5 GiB of holes, as text", ["big.raw"], {"big.raw": sparse},
     text_report("big.raw"), [], 1, (ONSHM,)),
    ("5 GiB with identical channels in its last 4 MiB", ["--json", "big.raw"],
     {"big.raw": sparse_identical_at_end},
     json_lines(("big.raw", {"interleave": 0x1000, "confidence": "certain", "identical": True})),
     [], 0, (ONSHM,)),
]

# Cases that Windows cannot express, with the reason.
NOT_ON_WINDOWS = {
    "a FIFO is refused at once, without waiting for a writer": "no FIFOs",
    "a device is refused": "no /dev/zero (NUL is tested instead)",
    "a file without read permission": "Unix permissions",
    "several files in JSON, one unreadable": "Unix permissions",
    "a FIFO and an unreadable file among others with -j1": "no FIFOs, Unix permissions",
    "a FIFO and an unreadable file among others with -j8": "no FIFOs, Unix permissions",
    "a symbolic link to a file is read": "symbolic links need a privilege",
    "a symbolic link to nothing": "symbolic links need a privilege",
    "JSON over odd paths": "names with '\"', control characters or bytes outside UTF-8",
    "JSON over odd paths that cannot be read": "names outside UTF-8",
    "text over odd paths": "names with '\"', control characters or bytes outside UTF-8",
    "a text report about a path outside UTF-8": "names outside UTF-8",
    "a control character in a path is shown escaped": "names with control characters",
}

WINDOWS_ODD = ["it's a song.raw", "音楽 & x.raw", "-dash.raw", "a,b;c=d %PATH%.raw"]
WINDOWS_CASES = [
    ("a device (NUL) is refused", ["NUL"], {}, exactly(b""), [("NUL", b"not a regular file")],
     2, ()),
    ("JSON over odd Windows paths", ["--json", "--", *WINDOWS_ODD], {name: DATA for name in WINDOWS_ODD},
     json_lines(*((name, None) for name in WINDOWS_ODD)), [], None, ()),
    ("text over odd Windows paths", ["--", *WINDOWS_ODD], {name: DATA for name in WINDOWS_ODD},
     text_reports(*WINDOWS_ODD), [], None, ()),
    ("JSON over odd Windows paths that cannot be found", ["--json", "--", *WINDOWS_ODD], {},
     json_lines(*((name, {"interleave": None}) for name in WINDOWS_ODD)),
     [(name, MISSING) for name in WINDOWS_ODD], 2, ()),
]


def setup(directory, files):
    for name, content in files.items():
        path = os.path.join(os.fsencode(directory), os.fsencode(name))
        if content == DIRECTORY:
            os.mkdir(path)
        elif callable(content):
            content(path)
        else:
            with open(path, "wb") as f:
                f.write(content)


def unprivileged(directory, program):
    """Command prefix and program copy that run as an ordinary user (CI runs as root)."""
    if os.geteuid() != 0:
        return [], program
    setpriv = shutil.which("setpriv")
    if setpriv is None:
        raise Skip("setpriv is not installed (util-linux)")
    os.chmod(directory, 0o777)
    # An ordinary user may be unable to reach a private build tree.
    copy = os.path.join(directory, "weftor-probe-unprivileged")
    shutil.copy2(program, copy)
    os.chmod(copy, 0o755)
    return [setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", "--"], copy


def expected_stderr(lines):
    """A pattern for the expected standard error."""
    pattern = b""
    for line in lines:
        if isinstance(line, bytes):
            pattern += re.escape(line)
            continue
        path, message = line
        path = os.fsencode(path) if isinstance(path, str) else path
        shown = path
        if re.search(rb"[\x00-\x1f\x7f]", path):
            shown = None  # shown escaped; the unit tests check how
        words = SYSTEM[message] if message in SYSTEM else [message]
        pattern += (rb"weftor-probe: " + (re.escape(shown) if shown is not None else rb"\$'.*'")
                    + b": (" + b"|".join(re.escape(w) for w in words) + b")\n")
    return pattern


def run_case(runner, program, windows, case):
    name, args, before, stdout_check, stderr_lines, status, flags = case
    base = None
    if ONSHM in flags:
        if not os.path.isdir("/dev/shm"):
            raise Skip("no /dev/shm")
        base = "/dev/shm"
    with tempfile.TemporaryDirectory(prefix="weftor-probe-cli-", dir=base) as directory:
        setup(directory, before)
        prefix = []
        if UNPRIVILEGED in flags:
            prefix, program = unprivileged(directory, program)
        command = prefix + runner + [program] + JOBS + [
            os.fsencode(a) if isinstance(a, str) else a for a in args]
        try:
            result = subprocess.run(command, cwd=directory, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        except subprocess.TimeoutExpired:
            return ["did not finish within 120 seconds"]
    stdout, stderr = result.stdout, result.stderr
    if windows:
        stdout, stderr = stdout.replace(b"\r\n", b"\n"), stderr.replace(b"\r\n", b"\n")
    problems = (stdout_check(stdout, windows) if getattr(stdout_check, "windows", False)
                else stdout_check(stdout))
    if not re.fullmatch(expected_stderr(stderr_lines), stderr, re.DOTALL):
        problems.append(f"stderr {stderr!r}")
    if status is None:
        # Whatever the analysis answers: 0 or 1, as the reports say.
        if result.returncode not in (0, 1):
            problems.append(f"status {result.returncode}, expected 0 or 1")
    elif result.returncode != status:
        problems.append(f"status {result.returncode}, expected {status}")
    return problems


def stdout_full(runner, program):
    """A report that cannot be written is an error: status 2 and a message."""
    with tempfile.TemporaryDirectory(prefix="weftor-probe-cli-") as directory:
        open(os.path.join(directory, "e"), "wb").close()
        with open("/dev/full", "wb") as full:
            result = subprocess.run(runner + [program, "e"], cwd=directory, stdin=subprocess.DEVNULL,
                                    stdout=full, stderr=subprocess.PIPE, timeout=60)
    problems = []
    if result.returncode != 2:
        problems.append(f"status {result.returncode}, expected 2")
    if result.stderr != b"weftor-probe: error writing standard output\n":
        problems.append(f"stderr {result.stderr!r}")
    return problems


def jobs_agree(runner, program, windows):
    """Standard output, standard error and status are the same to the byte
    whatever -j, over files of every kind, in text, with candidates and in
    JSON."""
    files = dict(MIXFILES)
    names = list(MIX)
    if not windows:
        files["fifo"] = fifo
        names.insert(3, "fifo")
    problems = []
    with tempfile.TemporaryDirectory(prefix="weftor-probe-cli-") as directory:
        setup(directory, files)
        for options in ([], ["--top", "2"], ["--json"]):
            runs = {}
            for jobs in ("1", "3", "8"):
                result = subprocess.run(runner + [program, "-j", jobs, *options, *names],
                                        cwd=directory, stdin=subprocess.DEVNULL,
                                        capture_output=True, timeout=300)
                runs[jobs] = (result.stdout, result.stderr, result.returncode)
            for jobs, run in runs.items():
                if run != runs["1"]:
                    problems.append(f"{options} with -j {jobs}: {run!r}, with -j 1: {runs['1']!r}")
    return problems


def rendered(data):
    """What a terminal shows after `data`: each carriage return starts its line
    over, and what is written after it covers what was there."""
    lines, line, column = [], [], 0
    for byte in data:
        if byte == ord("\r"):
            column = 0
        elif byte == ord("\n"):
            lines.append(bytes(line).rstrip(b" "))
            line, column = [], 0
        else:
            line[column:column + 1] = [byte]
            column += 1
    return b"".join(l + b"\n" for l in lines) + bytes(line).rstrip(b" ")


def on_terminal(command, directory):
    """Runs `command` with a pseudo-terminal as its standard error: its
    standard output, what it wrote to the terminal, and its status."""
    import pty
    import threading
    import tty
    master, slave = pty.openpty()
    tty.setraw(slave)  # line feeds as they are, without carriage returns
    written = []

    def drain():
        while True:
            try:
                chunk = os.read(master, 65536)
            except OSError:  # EIO: the program and its terminal are gone
                break
            if not chunk:
                break
            written.append(chunk)
    try:
        process = subprocess.Popen(command, cwd=directory, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=slave)
    finally:
        os.close(slave)
    reader = threading.Thread(target=drain)
    reader.start()
    stdout, _ = process.communicate(timeout=300)
    reader.join(timeout=60)
    os.close(master)
    return stdout, b"".join(written), process.returncode


# Runs that show a progress line on a terminal (with its first words), or
# none (None); files made as in CASES.
PROGRESS = [
    ("many files", ["a.raw", "missing", "b.raw", "dir.d"],
     {"a.raw": DATA, "b.raw": b"", "dir.d": DIRECTORY}, b"weftor-probe: probed 0 of 4 files"),
    ("many files in JSON, -j 1", ["-j", "1", "--json", "missing", "a.raw", "b.raw"],
     {"a.raw": DATA, "b.raw": b""}, b"weftor-probe: probed 0 of 3 files"),
    ("one file", ["a.raw"], {"a.raw": DATA}, None),
    ("a large WAV", ["--wav", "out.wav", "--interleave", "0x800", "zero.raw"],
     {"zero.raw": bytes(5 << 20)}, b"weftor-probe: writing the WAV file, 0%"),
    ("a large WAV at the interleave found", ["--wav", "out.wav", "long.raw"],
     {"long.raw": identical(frames(1 << 18, 7), 0x800)}, b"weftor-probe: writing the WAV file, 0%"),
    ("a short WAV", ["--wav", "out.wav", "--interleave", "0x800", "--seconds", "1", "zero.raw"],
     {"zero.raw": bytes(5 << 20)}, None),
]


def progress_lines(runner, program):
    """On a terminal, standard error shows a progress line for many files and
    for a large WAV, cleared at the end, around the complaints, which read as
    they do without a terminal; standard output and the status do not change."""
    problems = []
    for name, args, files, line in PROGRESS:
        if JOBS and "--interleave" in args:
            continue  # the decode's thread
        args = JOBS + args
        with tempfile.TemporaryDirectory(prefix="weftor-probe-cli-") as directory:
            setup(directory, files)
            plain = subprocess.run(runner + [program, *args], cwd=directory,
                                   stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
            stdout, terminal, status = on_terminal(runner + [program, *args], directory)
        if b"\r" in plain.stderr:
            problems.append(f"{name}: a carriage return without a terminal: {plain.stderr!r}")
        if (stdout, status) != (plain.stdout, plain.returncode):
            problems.append(f"{name}: on a terminal {stdout!r} and {status}, "
                            f"else {plain.stdout!r} and {plain.returncode}")
        if rendered(terminal) != plain.stderr:
            problems.append(f"{name}: the terminal shows {rendered(terminal)!r} "
                            f"({terminal!r}), not {plain.stderr!r}")
        if line is not None and b"\r" + line not in terminal:
            problems.append(f"{name}: no progress {line!r} in {terminal!r}")
        if line is None and terminal != plain.stderr:
            problems.append(f"{name}: progress where none is due: {terminal!r}")
    return problems


PREAD = re.compile(r"pread64\(.*, (\d+), (\d+)\) += ")
LONG = frames(5 << 16, 3)  # 5 MiB: three windows, then the pass over long candidates
# Seconds a traced run of LONG may take: under an emulator (qemu's x87 for
# i386) the probe alone needs about two minutes for it, and ptrace adds more.
TRACED = 600


def read_faults(runner, program):
    """A read that fails, or finds the file shorter than its length, is that
    file's error (status 2), whichever read it is: the first, one of a later
    window, one of the pass over long candidates; the next file is still
    probed. strace fails the pread64 calls: a probe that read by any other
    call fails here, since these are the only runs that see status 2."""
    strace = shutil.which("strace")
    if strace is None:
        raise Skip("strace is not installed")
    env = dict(os.environ)
    # LeakSanitizer cannot run under ptrace.
    env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "detect_leaks=0"]))
    problems = []
    with tempfile.TemporaryDirectory(prefix="weftor-probe-cli-") as directory:
        setup(directory, {"data.raw": LONG, "empty.raw": b""})
        data = os.path.join(directory, "data.raw")
        log = os.path.join(directory, "strace.log")

        def traced(inject, *args):
            return subprocess.run(
                [strace, "-f", "-o", log, "-P", data, "-e", "trace=pread64"]
                + (["-e", f"inject=pread64:{inject}"] if inject else []) + runner
                + [program, *JOBS, *args],
                cwd=directory, stdin=subprocess.DEVNULL, capture_output=True, timeout=TRACED,
                env=env)

        traced(None, "data.raw")
        with open(log, encoding="utf-8", errors="replace") as f:
            calls = [(int(m[2]), int(m[1])) for m in map(PREAD.search, f) if m]
        offsets = [offset for offset, _ in calls]
        # The start is read first; then the windows read on in order from
        # offset 0, the second starting elsewhere; the long pass starts over
        # at 0.
        jumps = [i for i in range(2, len(calls)) if offsets[i] != sum(calls[i - 1])]
        longpass = next((i for i in range(2, len(offsets)) if offsets[i] == 0), None)
        if not jumps or longpass is None:
            return [f"weftor-probe read data.raw by {len(offsets)} pread64 calls at {offsets[:8]}..., "
                    "not by windows and a long pass: nothing could be injected where it matters"]
        for where, when, inject, message in (
                ("the first read", 1, "error=EIO", b"Input/output error"),
                ("the first read", 1, "retval=0", b"the file became shorter while it was read"),
                ("the second window", jumps[0] + 1, "error=EIO", b"Input/output error"),
                ("the long pass", longpass + 1, "retval=0", b"the file became shorter while it was read"),
                ("the last read", len(offsets), "error=EIO", b"Input/output error")):
            what = f"pread64 {inject} at {where} (call {when}): "
            try:
                result = traced(f"{inject}:when={when}", "--json", "data.raw", "empty.raw")
            except subprocess.TimeoutExpired:
                problems.append(what + f"did not finish within {TRACED} seconds")
                continue
            problems += [what + p for p in json_lines(
                ("data.raw", {"error": message.decode()}), ("empty.raw", TOO_SHORT))(result.stdout)]
            if result.stderr != b"weftor-probe: data.raw: " + message + b"\n":
                problems.append(what + f"stderr {result.stderr!r}")
            if result.returncode != 2:
                problems.append(what + f"status {result.returncode}, expected 2")
            with open(log, encoding="utf-8", errors="replace") as f:
                injected = sum("(INJECTED)" in line for line in f)
            if injected != 1:
                problems.append(what + f"{injected} calls failed on purpose, expected one")
    return problems


def main():
    runner, words = splitrunwith(sys.argv[1:], wine=True)
    nothreads = words[:1] == ["--no-threads"]
    words = words[1:] if nothreads else words
    if nothreads:
        JOBS.extend(["-j", "1"])
    if len(words) != 1:
        sys.exit("usage: probe_cli_test.py [--run-with COMMAND] [--no-threads] path/to/weftor-probe")
    program = os.path.abspath(words[0])
    windows = program.lower().endswith(".exe")
    strict = os.environ.get("CI") == "true"
    if runner:
        # A first run starts what the runner keeps in the background (Wine's
        # server) with no pipe of ours, which it would hold open.
        subprocess.run(runner + [program, "--version"], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
    failed = skipped = passed = 0
    cases = CASES + WINDOWS_CASES if windows else CASES
    for case in cases:
        if windows and case[0] in NOT_ON_WINDOWS:
            print(f"skip {case[0]}: {NOT_ON_WINDOWS[case[0]]}")
            continue  # not a skip of something this machine lacks
        if nothreads and THREADS in case[6]:
            print(f"skip {case[0]}: the emulator cannot start a thread")
            continue
        try:
            problems = run_case(runner, program, windows, case)
        except Skip as e:
            print(f"SKIP {case[0]}: {e}")
            skipped += 1
            continue
        print(("FAIL " if problems else "ok   ") + case[0])
        for problem in problems:
            print("     " + problem)
        failed += bool(problems)
        passed += not problems
    if not windows:
        try:
            problems = read_faults(runner, program)
        except Skip as e:
            print(f"SKIP read errors: {e}")
            skipped += 1
        else:
            print(("FAIL " if problems else "ok   ") + "read errors")
            for problem in problems:
                print("     " + problem)
            failed += bool(problems)
            passed += not problems
    checks = []
    if not nothreads:
        checks.append(("the same output whatever -j", lambda: jobs_agree(runner, program, windows)))
    if not windows:
        # Wine's consoles are not pseudo-terminals.
        checks.append(("a progress line on a terminal", lambda: progress_lines(runner, program)))
    for name, check in checks:
        problems = check()
        print(("FAIL " if problems else "ok   ") + name)
        for problem in problems:
            print("     " + problem)
        failed += bool(problems)
        passed += not problems
    if not windows and os.path.exists("/dev/full"):
        problems = stdout_full(runner, program)
        print(("FAIL " if problems else "ok   ") + "standard output on a full device")
        for problem in problems:
            print("     " + problem)
        failed += bool(problems)
        passed += not problems
    print(f"{passed} passed, {failed} failed, {skipped} skipped")
    if failed or (skipped and strict):
        if skipped and strict:
            print("CI=true: a skipped case fails the run, since CI installs what every case needs")
        sys.exit(1)
    sys.exit(SKIP if skipped and not passed else 0)


if __name__ == "__main__":
    main()
