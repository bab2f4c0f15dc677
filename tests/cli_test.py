#!/usr/bin/env python3
"""End-to-end tests of the weftor program: one table of cases, one runner.

Each case runs the real program in a fresh temporary directory and checks its
standard output word for word, its exit status, and the files it leaves.

    python3 tests/cli_test.py path/to/weftor
    python3 tests/cli_test.py --run-with wine path/to/weftor.exe

A program whose name ends in .exe is taken for a Windows build: its line ends
are folded to line feeds before comparing, its -1 may read as 255 or as
4294967295, and the cases in NOT_ON_WINDOWS are skipped. --run-with names a
command that runs the program, its words split as a shell would (Wine, with
WINEDEBUG=-all unless set, or qemu-user with -L and the target's sysroot).
"""

import os
import subprocess
import sys
import tempfile

from runwith import splitrunwith

BANNER = (b"SPU ADPCM reinterleaver, v1.0zolvrik\n"
          b"Re-interleaves two-channel SPU ADPCM data between block sizes.\n"
          b"See weftor(1) or README.md.\n\n")
USAGE = (b"Usage: weftor infile outfile [inblocksize] [outblocksize]\n\n"
         b"default inblocksize = 16\n"
         b"default outblocksize = 16384\n")
FAILED = 255  # the program's -1 as the shell sees it


def frames(*tags):
    """Frames whose 16 bytes all hold their tag."""
    return b"".join(bytes([t]) * 16 for t in tags)


def placed(length, **at):
    """`length` zero bytes with tagged frames at the given offsets (o<offset>=tag)."""
    out = bytearray(length)
    for key, tag in at.items():
        offset = int(key[1:])
        out[offset:offset + 16] = bytes([tag]) * 16
    return bytes(out)


FOUR = frames(1, 2, 3, 4)
# FOUR at the default sizes: the first channel (1, 3) at 0, the second (2, 4) 16384 on.
FOUR_DEFAULT = placed(16384 + 32, o0=1, o16=3, o16384=2, o16400=4)
# FOUR read in blocks of 32: the first channel is 1, 2 and the second 3, 4.
FOUR_FROM_32 = placed(16384 + 32, o0=1, o16=2, o16384=3, o16400=4)
OLD = b"old contents of the output\n"

ABSENT = object()  # the file must not exist
EMPTY = b""


def symlink(target):
    return ("symlink", target)


def hardlink(target):
    return ("hardlink", target)


DIRECTORY = ("directory",)

# name, arguments, files before (name: bytes, DIRECTORY, symlink or hardlink),
# expected output after the banner, status, files after (name: bytes or ABSENT).
CASES = [
    ("no arguments print the usage", [], {}, USAGE, FAILED, {}),
    ("one argument prints the usage and opens nothing", ["in"], {"in": FOUR}, USAGE, FAILED,
     {"in": FOUR}),
    ("default sizes", ["in", "out"], {"in": FOUR}, b"", 0, {"out": FOUR_DEFAULT}),
    ("explicit sizes", ["in", "out", "32", "16384"], {"in": FOUR}, b"", 0, {"out": FOUR_FROM_32}),
    ("16 to 32 pairs up each channel's frames", ["in", "out", "16", "32"],
     {"in": frames(1, 2, 3, 4, 5, 6, 7, 8)}, b"", 0, {"out": frames(1, 3, 2, 4, 5, 7, 6, 8)}),
    ("an empty input gives an empty output", ["in", "out"], {"in": b"", "out": OLD}, b"", 0,
     {"out": EMPTY}),
    ("an existing output is replaced whole", ["in", "out", "16", "16"],
     {"in": frames(1, 2), "out": OLD * 10}, b"", 0, {"out": frames(1, 2)}),
    ("a short last frame is completed with zeros", ["in", "out", "16", "16"],
     {"in": frames(1, 2) + b"\x03" * 8}, b"", 0,
     {"out": frames(1, 2) + b"\x03" * 8 + bytes(24)}),

    # Size words.
    ("inblocksize not a multiple of 16", ["in", "out", "24"], {"in": FOUR},
     b"inblocksize must be a multiple of 16\n", FAILED, {"out": ABSENT}),
    ("outblocksize not a multiple of 16", ["in", "out", "16", "40"], {"in": FOUR},
     b"outblocksize must be a multiple of 16\n", FAILED, {"out": ABSENT}),
    ("both sizes wrong: only the first is reported", ["in", "out", "24", "40"], {"in": FOUR},
     b"inblocksize must be a multiple of 16\n", FAILED, {"out": ABSENT}),
    ("a negative inblocksize", ["in", "out", "-16"], {"in": FOUR},
     b"inblocksize must not be negative\n", FAILED, {"out": ABSENT}),
    ("a negative outblocksize", ["in", "out", "16", "-16384"], {"in": FOUR},
     b"outblocksize must not be negative\n", FAILED, {"out": ABSENT}),
    ("-2^31 is a multiple of 16 but negative", ["in", "out", "-2147483648"], {"in": FOUR},
     b"inblocksize must not be negative\n", FAILED, {"out": ABSENT}),
    ("the multiple check comes before the sign check", ["in", "out", "-16", "40"], {"in": FOUR},
     b"outblocksize must be a multiple of 16\n", FAILED, {"out": ABSENT}),
    ("a size of 0 means the default", ["in", "out", "0", "0"], {"in": FOUR}, b"", 0,
     {"out": FOUR_DEFAULT}),
    ("a word without digits means the default", ["in", "out", "abc", "x"], {"in": FOUR}, b"", 0,
     {"out": FOUR_DEFAULT}),
    ("an empty word means the default", ["in", "out", "", ""], {"in": FOUR}, b"", 0,
     {"out": FOUR_DEFAULT}),
    ("white space, a plus sign and trailing letters", ["in", "out", " \t+32abc"], {"in": FOUR},
     b"", 0, {"out": FOUR_FROM_32}),
    ("a space after the sign reads as 0", ["in", "out", "- 32"], {"in": FOUR}, b"", 0,
     {"out": FOUR_DEFAULT}),
    ("2^32 + 32 wraps to 32", ["in", "out", "4294967328"], {"in": FOUR}, b"", 0,
     {"out": FOUR_FROM_32}),
    ("with five arguments the fourth is ignored", ["in", "out", "32", "24", "extra"],
     {"in": FOUR}, b"", 0, {"out": FOUR_FROM_32}),
    ("the largest block size", ["in", "out", "2147483632", "16"], {"in": FOUR}, b"", 0,
     {"out": frames(1, 0)}),

    # Opening the files.
    ("a missing input leaves an empty output", ["missing", "out"], {},
     b"Error opening input file missing\n", FAILED, {"out": EMPTY}),
    ("a missing input empties an existing output", ["missing", "out"], {"out": OLD},
     b"Error opening input file missing\n", FAILED, {"out": EMPTY}),
    ("a directory as input", ["dir", "out"], {"dir": DIRECTORY},
     b"Error opening input file dir\n", FAILED, {"out": EMPTY}),
    ("neither file opens: only the input is reported", ["missing", "nodir/out"], {},
     b"Error opening input file missing\n", FAILED, {"nodir/out": ABSENT}),
    ("an output in a missing directory", ["in", "nodir/out"], {"in": FOUR},
     b"Error opening output file nodir/out\n", FAILED, {"in": FOUR}),
    ("an output under a regular file", ["in", "in/out"], {"in": FOUR},
     b"Error opening output file in/out\n", FAILED, {"in": FOUR}),
    ("a directory as output", ["in", "dir"], {"in": FOUR, "dir": DIRECTORY},
     b"Error opening output file dir\n", FAILED, {"in": FOUR}),
    ("the same path as input and output", ["in", "in"], {"in": FOUR},
     b"Error opening output file in: same file as input\n", FAILED, {"in": FOUR}),
    ("another path to the same file", ["in", "./dir/../in"], {"in": FOUR, "dir": DIRECTORY},
     b"Error opening output file ./dir/../in: same file as input\n", FAILED, {"in": FOUR}),
    ("a symbolic link to the input", ["in", "link"], {"in": FOUR, "link": symlink("in")},
     b"Error opening output file link: same file as input\n", FAILED, {"in": FOUR}),
    ("a hard link to the input", ["in", "link"], {"in": FOUR, "link": hardlink("in")},
     b"Error opening output file link: same file as input\n", FAILED, {"in": FOUR}),
    ("an output through a symbolic link is written", ["in", "link"],
     {"in": FOUR, "target": OLD, "link": symlink("target")}, b"", 0, {"target": FOUR_DEFAULT}),
    ("paths with spaces and a leading dash", ["-in put", "out put"], {"-in put": FOUR}, b"", 0,
     {"out put": FOUR_DEFAULT}),
    ("paths outside ASCII", ["音.bin", "出.bin"], {"音.bin": FOUR}, b"", 0,
     {"出.bin": FOUR_DEFAULT}),
    ("a message names a path outside ASCII in UTF-8", ["无.bin", "out"], {},
     "Error opening input file 无.bin\n".encode(), FAILED, {"out": EMPTY}),

    # Inputs the pass cannot read, and outputs that are not regular files.
    ("a device as input is refused and the output removed", ["/dev/zero", "out"], {"out": OLD},
     b"Error reading input file /dev/zero\n", FAILED, {"out": ABSENT}),
    ("converting into /dev/null", ["in", "/dev/null"], {"in": FOUR}, b"", 0, {"in": FOUR}),
    ("a full device reports the write error", ["in", "/dev/full"], {"in": FOUR},
     b"Error writing output file /dev/full\n", FAILED, {"in": FOUR}),
]


# Cases that Windows cannot express, with the reason; they are skipped for a
# Windows build. Newlines in file names, FIFOs and signals belong here too.
SYMLINKS = "symbolic links need a privilege on Windows (under Wine they are the host's)"
NOT_ON_WINDOWS = {
    "a symbolic link to the input": SYMLINKS,
    "an output through a symbolic link is written": SYMLINKS,
}

# Windows' own device, for a Windows build only (elsewhere NUL is a plain name).
WINDOWS_CASES = [
    ("a device (NUL) as input is refused and the output removed", ["NUL", "out"], {"out": OLD},
     b"Error reading input file NUL\n", FAILED, {"out": ABSENT}),
    ("converting into NUL", ["in", "NUL"], {"in": FOUR}, b"", 0, {"in": FOUR}),
]


def setup(directory, files):
    for name, content in files.items():
        path = os.path.join(directory, name)
        if content == DIRECTORY:
            os.mkdir(path)
        elif isinstance(content, tuple) and content[0] == "symlink":
            os.symlink(content[1], path)
        elif isinstance(content, tuple) and content[0] == "hardlink":
            os.link(os.path.join(directory, content[1]), path)
        else:
            with open(path, "wb") as f:
                f.write(content)


def check(directory, expected):
    problems = []
    for name, content in expected.items():
        path = os.path.join(directory, name)
        if content is ABSENT:
            if os.path.lexists(path):
                problems.append(f"{name} exists")
            continue
        if not os.path.isfile(path):
            problems.append(f"{name} is missing")
            continue
        with open(path, "rb") as f:
            got = f.read()
        if got != content:
            problems.append(f"{name} holds {len(got)} bytes, not the {len(content)} expected")
    return problems


def run_case(command, windows, case):
    name, args, before, output, status, after = case
    with tempfile.TemporaryDirectory(prefix="weftor-cli-") as directory:
        setup(directory, before)
        try:
            result = subprocess.run(command + args, cwd=directory, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        except subprocess.TimeoutExpired:
            return ["did not finish within 60 seconds"]
        problems = []
        stdout, returncode = result.stdout, result.returncode
        if windows:
            stdout = stdout.replace(b"\r\n", b"\n")
            if returncode == 0xFFFFFFFF:  # -1 as Windows itself reports it
                returncode = FAILED
        if stdout != BANNER + output:
            problems.append(f"stdout {stdout[len(BANNER):]!r}, expected {output!r}")
        if result.stderr:
            problems.append(f"stderr {result.stderr!r}, expected nothing")
        if returncode != status:
            problems.append(f"status {returncode}, expected {status}")
        return problems + check(directory, after)


def main():
    runner, words = splitrunwith(sys.argv[1:], wine=True)
    if len(words) != 1:
        sys.exit("usage: cli_test.py [--run-with COMMAND] path/to/weftor")
    weftor = os.path.abspath(words[0])
    windows = weftor.lower().endswith(".exe")
    if runner:
        # A first run starts what the runner keeps in the background (Wine's
        # server and services) with no pipe of ours, which they would hold open
        # and so stall every case that started them.
        subprocess.run(runner + [weftor], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=300)
    failed = skipped = 0
    cases = CASES + WINDOWS_CASES if windows else CASES
    for case in cases:
        if windows and case[0] in NOT_ON_WINDOWS:
            print(f"skip {case[0]}: {NOT_ON_WINDOWS[case[0]]}")
            skipped += 1
            continue
        problems = run_case(runner + [weftor], windows, case)
        print(("FAIL " if problems else "ok   ") + case[0])
        for problem in problems:
            print("     " + problem)
        failed += bool(problems)
    print(f"{len(cases) - failed - skipped} passed, {failed} failed, {skipped} skipped")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
