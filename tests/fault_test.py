#!/usr/bin/env python3
"""Fault and bad-input suite for weftor.

Each case sets up one fault (a full device, a file-size limit, a full file
system, an injected read or write error, a same-file output, a bad path, a
FIFO, a signal, offsets past 4 GiB, hostile arguments), runs the real
program and checks four things: the text after the banner, the exit status,
that every input is byte-identical afterwards, and what is left of the
output. The promise being checked: no data lost, every failure reported,
no partial output left behind.

    python3 tests/fault_test.py [--valgrind] [-k SUBSTRING] path/to/weftor
    python3 tests/fault_test.py --run-with "qemu-aarch64-static -L /usr/aarch64-linux-gnu" \
        --target arm64 path/to/weftor

A program whose name ends in .exe is taken for a Windows build, run with
--run-with wine: only WINDOWS_CASES run, which hold what Windows has (offsets
past 4 GiB, a full disk, Ctrl-C), and line ends are folded to line feeds.

--valgrind runs the cases marked for it under valgrind's memcheck, which must
report no error. --run-with names a command that runs the program (words
split as a shell would), such as qemu-user for a program built for another
processor; strace and setpriv then wrap that command. --target names the
build's target, whose cases that cannot run there (EXPECTED_SKIPS) are
skipped with their reason. Any other case that needs what this machine lacks
(root, strace, setpriv, mounting, room for GiB files) is skipped with its
reason too; with CI=true in the environment such a skip fails the run, since
CI installs all of it.
"""

import argparse
import dataclasses
import errno
import hashlib
import os
import random
import resource
import shlex
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import traceback

BANNER_FIRST = b"SPU ADPCM reinterleaver, v1.0zolvrik\n"
FAILED = 255  # exit status -1
GIB = 1 << 30
MIB = 1 << 20


class Skip(Exception):
    """The machine lacks something the case needs."""


# ---------------------------------------------------------------------------
# An independent, frame-by-frame statement of the conversion, for expected
# outputs: pairs are copied while the one-byte end probe finds input, short
# frames are completed with zeros, unwritten bytes are zero.


def model(data, inblocksize, outblocksize):
    out = bytearray()
    incursor = outcursor = position = 0
    while position < len(data):
        for src, dst in ((incursor, outcursor), (incursor + inblocksize, outcursor + outblocksize)):
            frame = data[src:src + 16] if src < len(data) else b""
            position = src + len(frame)
            if len(out) < dst + 16:
                out.extend(bytes(dst + 16 - len(out)))
            out[dst:dst + 16] = frame.ljust(16, b"\0")
        incursor += 16
        outcursor += 16
        if incursor % inblocksize == 0:
            incursor += inblocksize
        if outcursor % outblocksize == 0:
            outcursor += outblocksize
    return bytes(out)


def position(blocksize, channel, n):
    """Byte offset of frame n of a channel in blocks of `blocksize`."""
    k = blocksize // 16
    return n // k * 2 * blocksize + n % k * 16 + channel * blocksize


def frameat(blocksize, offset):
    """(channel, n) of the frame at `offset` in blocks of `blocksize`."""
    pair, within = divmod(offset, 2 * blocksize)
    channel, inblock = divmod(within, blocksize)
    return channel, pair * (blocksize // 16) + inblock // 16


def randombytes(size, salt):
    return random.Random(salt).randbytes(size)


def wrapped(n):
    """A decimal word as weftor reads it: modulo 2^32, two's complement."""
    n %= 1 << 32
    return n - (1 << 32) if n >= 1 << 31 else n


# ---------------------------------------------------------------------------
# What a case hands to the runner.


@dataclasses.dataclass
class Run:
    args: list                      # words after the program's name (str or bytes)
    message: bytes = b""            # expected text after the four banner lines
    status: int = FAILED            # expected exit status; -N for death by signal N
    inputs: list = dataclasses.field(default_factory=list)  # paths that must stay byte-identical
    output: object = None           # path whose remains are checked
    left: object = "absent"         # "absent", "empty", "unchanged", "fifo", "device", bytes or callable(path)
    wrap: list = dataclasses.field(default_factory=list)    # command prefix (strace, setpriv)
    preexec: object = None          # run in the child before exec (limits, signal dispositions)
    during: object = None           # callable(process) while it runs (readers, signals)
    after: object = None            # extra check, callable() -> None or error text
    timeout: float = 30
    closedstdout: bool = False      # standard output a pipe whose reader has gone
    viacmd: bool = False            # Windows: run from cmd.exe, which prints the whole exit status


def text(word):
    return word if isinstance(word, bytes) else word.encode()


def need(program):
    path = shutil.which(program)
    if path is None:
        raise Skip(f"{program} is not installed")
    return path


def mkfifo(path):
    os.mkfifo(path, 0o666)
    return path


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)
    return path


STRACELOG = "strace.log"  # in the case's directory


def strace(trace, inject, path):
    """Runs weftor under strace, failing `inject` on calls that touch `path`;
    the calls go to STRACELOG, for injectedonce."""
    return [need("strace"), "-f", "-o", STRACELOG, "-P", path, "-e", f"trace={trace}", "-e", f"inject={inject}"]


def injectedonce():
    """That strace failed one call on purpose: a run in which nothing was
    injected (the program made other calls) proves nothing."""
    with open(STRACELOG, errors="replace") as f:
        injected = [line.strip() for line in f if "(INJECTED)" in line]
    if len(injected) != 1:
        return f"{len(injected)} calls failed on purpose, expected one: {injected}"
    return None


def unprivileged(casedir):
    """Command prefix that runs weftor as an ordinary user (CI runs as root)."""
    if os.geteuid() != 0:
        return []
    prefix = [need("setpriv"), "--reuid=65534", "--regid=65534", "--clear-groups", "--"]
    os.chmod(casedir, 0o777)
    probe = subprocess.run(prefix + ["test", "-w", casedir], capture_output=True, timeout=10)
    if probe.returncode != 0:
        raise Skip(f"user 65534 cannot reach {casedir}")
    return prefix


def limits(fsize=None, xfsz=None):
    def apply():
        if fsize is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (fsize, fsize))
        if xfsz is not None:
            signal.signal(signal.SIGXFSZ, xfsz)
    return apply


# ---------------------------------------------------------------------------
# The other end of a FIFO output, run in a thread while weftor writes.


class reader(threading.Thread):
    """Opens a FIFO for reading, then reads all of it, or `limit` bytes and goes away."""

    def __init__(self, path, limit=None, stall=False):
        super().__init__(daemon=True)
        self.path, self.limit, self.stall, self.data = path, limit, stall, bytearray()
        self.opened = threading.Event()
        self.release = threading.Event()

    def run(self):
        fd = os.open(self.path, os.O_RDONLY)
        self.opened.set()
        try:
            if self.stall:
                self.release.wait(60)
                return
            while self.limit is None or len(self.data) < self.limit:
                chunk = os.read(fd, 65536 if self.limit is None else self.limit - len(self.data))
                if not chunk:
                    break
                self.data += chunk
        finally:
            os.close(fd)


def withreader(r):
    def during(process):
        r.start()
    return during


# ---------------------------------------------------------------------------
# Large sparse files: GiB-sized, so they go where there is room, RAM first.

BIGINPUT = 4 * GIB + 2 * MIB  # a whole number of block pairs under 1048576


def bigplace(room, work):
    """A directory with `room` bytes free: /dev/shm when it has them, else the work area."""
    for place in ("/dev/shm", work):
        try:
            st = os.statvfs(place)
        except OSError:
            continue
        if st.f_bavail * st.f_frsize >= room + 256 * MIB and os.access(place, os.W_OK):
            return place
    raise Skip(f"no place has {(room + 256 * MIB) / GIB:.1f} GiB free (tried /dev/shm and {work})")


def sparsefile(path, size, markers):
    """A sparse file of `size` bytes holding the 16-byte `markers` {offset: frame}."""
    with open(path, "wb") as f:
        f.truncate(size)
        for offset, frame in markers.items():
            f.seek(offset)
            f.write(frame)
    return path


def marker(i, offset):
    """A frame that names its own place in the input."""
    return b"MK" + struct.pack("<HQ", i, offset) + b"\xa5\x5a\xc3\x3c"


def fingerprint(path):
    """What must not change in an input: its kind, and for a regular file its
    bytes (for large sparse files: the length and the bytes of its data extents)."""
    try:
        st = os.lstat(path)
    except (FileNotFoundError, NotADirectoryError):
        return None
    if not stat.S_ISREG(st.st_mode):
        return (stat.S_IFMT(st.st_mode), st.st_rdev, st.st_ino)
    if not os.access(path, os.R_OK) and st.st_uid == os.geteuid():
        # An input made unreadable for weftor: read it with the mode lifted for a moment.
        os.chmod(path, st.st_mode | stat.S_IRUSR)
        try:
            return fingerprint(path)
        finally:
            os.chmod(path, stat.S_IMODE(st.st_mode))
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        if st.st_size <= 64 * MIB:
            digest.update(f.read())
        else:
            fd, offset = f.fileno(), 0
            while offset < st.st_size:
                try:
                    start = os.lseek(fd, offset, os.SEEK_DATA)
                except OSError as e:
                    if e.errno != errno.ENXIO:
                        raise
                    break
                end = os.lseek(fd, start, os.SEEK_HOLE)
                digest.update(struct.pack("<QQ", start, end))
                for at in range(start, end, 64 * MIB):
                    digest.update(os.pread(fd, min(64 * MIB, end - at), at))
                offset = end
    return (st.st_size, digest.hexdigest())


def checkmarkers(path, expected, length):
    """The output is `length` bytes, all zero except `expected` {offset: frame}."""
    size = os.stat(path).st_size
    if size != length:
        return f"output is {size} bytes, expected {length}"
    chunk = 64 * MIB
    zeros, buffer = bytes(chunk), bytearray(chunk)
    view = memoryview(buffer)
    with open(path, "rb", buffering=0) as f:
        for at in range(0, length, chunk):
            got = f.readinto(buffer)
            data = buffer if got == chunk else view[:got].tobytes()  # compared with memcmp
            for o, m in expected.items():
                if at <= o < at + got:
                    if bytes(view[o - at:o - at + 16]) != m:
                        return f"at offset {o}: {bytes(view[o - at:o - at + 16])!r}, expected marker {m!r}"
                    view[o - at:o - at + 16] = bytes(16)
                    data = buffer if got == chunk else view[:got].tobytes()
            if data != (zeros if got == chunk else zeros[:got]):
                nonzero = next(i for i, b in enumerate(data) if b)
                return f"unexpected byte {data[nonzero]:#x} at offset {at + nonzero}"
    return None


# ---------------------------------------------------------------------------
# The cases. Each function gets a fresh directory (also the working
# directory of the run) and returns a Run; it raises Skip when the machine
# lacks what it needs.

SMALL = randombytes(64 * 1024, "small")       # 64 KiB: a few reads and writes
MEDIUM = randombytes(2 * MIB, "medium")        # 2 MiB: several 256 KiB reads, 512 KiB writes


def converts(data, e=16, g=16384, **kw):
    return dict(message=b"", status=0, left=model(data, e, g), **kw)


def case_baseline(d):
    write("in", SMALL)
    return Run(["in", "out"], inputs=["in"], output="out", **converts(SMALL))


def case_closed_stdout(d):
    # As in `weftor in out | head -1`: the messages cannot be shown, the
    # conversion must still be whole.
    write("in", MEDIUM)
    return Run(["in", "out"], inputs=["in"], output="out", closedstdout=True, **converts(MEDIUM))


def case_devfull(d):
    write("in", SMALL)
    return Run(["in", "/dev/full"], b"Error writing output file /dev/full\n",
               inputs=["in", "/dev/full"], output="/dev/full", left="device")


def case_fsize(xfsz):
    def case(d):
        write("in", MEDIUM)
        return Run(["in", "out"], b"Error writing output file out\n", inputs=["in"], output="out",
                   preexec=limits(fsize=300 * 1024, xfsz=xfsz))
    return case


def case_tmpfs_full(d):
    if os.geteuid() != 0:
        raise Skip("mounting a tmpfs needs root")
    need("mount")
    write("in", MEDIUM)
    mnt = os.path.join(d, "mnt")
    os.mkdir(mnt)
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=512k,mode=0777", "weftor-full", mnt],
                             capture_output=True, text=True, timeout=30)
    if mounted.returncode != 0:
        raise Skip(f"cannot mount a tmpfs: {mounted.stderr.strip()}")
    CLEANUPS.append(lambda: subprocess.run(["umount", mnt], timeout=30, check=True))
    before = os.statvfs(mnt).f_bfree

    def spacefree():
        now = os.statvfs(mnt).f_bfree
        return None if now == before else f"{before - now} blocks still in use on the full file system"
    return Run(["in", "mnt/out"], b"Error writing output file mnt/out\n", inputs=["in"],
               output="mnt/out", after=spacefree)


def case_inject(trace, inject, target, message, e=None, g=None, left="absent", data=MEDIUM):
    """A fault injected with strace into the calls that touch the input
    (for reads) or the output `target` (for everything else)."""
    def case(d):
        write("in", data)
        sizes = [str(s) for s in (e, g) if s is not None]
        faulty = "in" if trace.startswith("pread") else target
        run = Run(["in", target] + sizes, message, inputs=["in"], output=target, left=left,
                  wrap=strace(trace, inject, os.path.join(d, faulty)), after=injectedonce)
        if message == b"":
            run.status = 0
            run.left = model(data, e or 16, g or 16384)
        return run
    return case


def case_length_unknown(d):
    """The input's length cannot be had: its second fstat, the one that asks
    for the length after opening checked what the input is, fails. That is a
    read failure, never an empty output with status 0."""
    write("in", MEDIUM)
    return Run(["in", "out"], b"Error reading input file in\n", inputs=["in"], output="out",
               wrap=strace("%%stat", "%%stat:error=EIO:when=2", os.path.join(d, "in")), after=injectedonce)


def case_samefile(kind):
    def case(d):
        write("same", SMALL)
        os.mkdir("sub")
        out = {"path": "same", "dotdot": "sub/../same", "symlink": "link", "hardlink": "hard"}[kind]
        if kind == "symlink":
            os.symlink("same", "link")
        if kind == "hardlink":
            os.link("same", "hard")
        return Run(["same", out, "32"], b"Error opening output file %s: same file as input\n" % out.encode(),
                   inputs=["same", out], output=out, left="unchanged")
    return case


def case_symlink_partial(d):
    """A failed run through a symbolic link empties the file it names and keeps the link."""
    write("in", MEDIUM)
    write("target", b"old contents")
    os.symlink("target", "link")

    def check(path):
        if not os.path.islink("link"):
            return "the symbolic link is gone"
        size = os.path.getsize("target")
        return None if size == 0 else f"the file the link names still holds {size} bytes"
    return Run(["in", "link"], b"Error writing output file link\n", inputs=["in"], output="link",
               left=check, wrap=strace("pwrite64", "pwrite64:error=EIO:when=2", os.path.join(d, "target")),
               after=injectedonce)


def case_badoutput(kind):
    def case(d):
        write("in", SMALL)
        write("file", b"a regular file")
        os.mkdir("dir")
        out = {"missingdir": "missing/out", "underfile": "file/out", "directory": "dir"}[kind]
        return Run(["in", out], b"Error opening output file %s\n" % out.encode(),
                   inputs=["in", "file", "dir"], output=out,
                   left="unchanged" if kind == "directory" else "absent")
    return case


def case_badinput(kind):
    def case(d):
        write("old", b"what the output held before")
        if kind == "directory":
            os.mkdir("dir")
            return Run(["dir", "old"], b"Error opening input file dir\n", inputs=["dir"], output="old", left="empty")
        if kind == "missing":
            return Run(["missing", "out"], b"Error opening input file missing\n", output="out", left="empty")
        if kind == "zero":
            return Run(["/dev/zero", "out"], b"Error reading input file /dev/zero\n", inputs=["/dev/zero"], output="out")
        # A FIFO with a writer that has data waiting, and one with no writer
        # at all: neither may hang the run.
        mkfifo("fifo")
        if kind == "fifo":
            fd = os.open("fifo", os.O_RDWR | os.O_NONBLOCK)
            os.write(fd, SMALL[:4096])
            CLEANUPS.append(lambda: os.close(fd))
        return Run(["fifo", "out"], b"Error reading input file fifo\n", inputs=["fifo"], output="out")
    return case


def case_fifo_output(g):
    def case(d):
        data = MEDIUM[:300 * 1024]
        write("in", data)
        mkfifo("fifo")
        r = reader("fifo")
        expected = model(data, 16, g or 16384)

        def received():
            r.join(10)
            if r.is_alive():
                return "the reader did not see the end of the data"
            if bytes(r.data) != expected:
                return f"the reader got {len(r.data)} bytes that differ from the {len(expected)} expected"
        sizes = ["16", str(g)] if g else []
        return Run(["in", "fifo"] + sizes, b"", status=0, inputs=["in"], output="fifo", left="fifo",
                   during=withreader(r), after=received)
    return case


def case_fifo_reader_leaves(d):
    write("in", MEDIUM)
    mkfifo("fifo")
    return Run(["in", "fifo"], b"Error writing output file fifo\n", inputs=["in"], output="fifo", left="fifo",
               during=withreader(reader("fifo", limit=4096)))


def case_signal_blocked_write(d):
    """A signal ends a run that is stuck in a write to a FIFO nobody reads."""
    write("in", MEDIUM)
    mkfifo("fifo")
    r = reader("fifo", stall=True)

    def during(process):
        r.start()
        r.opened.wait(10)
        waitfor(lambda: state(process.pid) == "S", "weftor blocking in its write")
        time.sleep(0.05)
        process.send_signal(signal.SIGTERM)
    CLEANUPS.append(r.release.set)
    return Run(["in", "fifo"], b"", status=-signal.SIGTERM, inputs=["in"], output="fifo", left="fifo", during=during)


def state(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return "gone"


def waitfor(condition, what, limit=20):
    deadline = time.monotonic() + limit
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.0005)


def case_midrun(signum, meddle=None):
    """A long conversion, stopped once its output holds data so that what
    follows certainly lands in the middle of the pass: a signal (the partial
    output goes, the process then ends by that signal), or with no signal
    the input cut short (`meddle` "truncate"). `meddle` "symlink" writes
    through a symbolic link, which stays while the file it names is emptied;
    "replace" puts another file at the output's path, which must survive."""
    def case(d):
        size = 2 * GIB
        place = tempfile.mkdtemp(prefix="weftor-midrun-", dir=bigplace(size, d))
        CLEANUPS.append(lambda: shutil.rmtree(place))
        inpath = sparsefile(os.path.join(place, "in"), size, {0: marker(0, 0), size - 16: marker(1, size - 16)})
        outpath = written = os.path.join(place, "out")
        if meddle == "symlink":
            written = os.path.join(place, "target")
            os.symlink(written, outpath)

        def during(process):
            waitfor(lambda: os.path.exists(written) and os.stat(written).st_size > 0 or process.poll() is not None,
                    "the output to hold data")
            process.send_signal(signal.SIGSTOP)
            waitfor(lambda: state(process.pid) in ("T", "Z", "gone"), "weftor to stop")
            if process.poll() is not None or os.stat(written).st_size >= size:
                process.send_signal(signal.SIGCONT)
                raise AssertionError("the conversion ended before it could be interrupted")
            if meddle == "truncate":
                os.truncate(inpath, size // 2)
            if meddle == "replace":
                os.rename(outpath, outpath + ".old")
                write(outpath, b"another file")
            if signum is not None:
                process.send_signal(signum)
            process.send_signal(signal.SIGCONT)

        def emptiedthroughlink(path):
            if not os.path.islink(path):
                return "the symbolic link is gone"
            size = os.path.getsize(written)
            return None if size == 0 else f"the file the link names still holds {size} bytes"
        run = Run([inpath, outpath], b"", status=-signum if signum else FAILED, inputs=[inpath], output=outpath,
                  during=during, timeout=120)
        if meddle == "symlink":
            run.left = emptiedthroughlink
        if meddle == "replace":
            run.left = b"another file"
        if meddle == "truncate":
            run.inputs, run.message = [], b"Error reading input file %s\n" % inpath.encode()
        return run
    return case


def windowsprocess(name, argument):
    """The pid of the Wine process that runs the Windows program `name` with
    `argument` among its words."""
    for pid in os.listdir("/proc"):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                words = f.read().split(b"\0")
        except OSError:
            continue
        if words[0].lower().endswith(b"\\" + name.lower().encode()) and argument.encode() in words:
            return int(pid)
    return None


def case_ctrlc(d):
    """Ctrl-C during a conversion on Windows, as Wine gives it: SIGINT to the
    program's process is a CTRL_C_EVENT there. The partial output goes, and
    the run ends with STATUS_CONTROL_C_EXIT, 0xC000013A, which cmd.exe
    prints whole (a Unix parent sees only its low byte)."""
    size = 2 * GIB
    place = tempfile.mkdtemp(prefix="weftor-ctrlc-", dir=bigplace(size, d))
    CLEANUPS.append(lambda: shutil.rmtree(place))
    inpath = sparsefile(os.path.join(place, "in"), size, {0: marker(0, 0), size - 16: marker(1, size - 16)})
    outpath = os.path.join(place, "out")

    def during(process):
        waitfor(lambda: os.path.exists(outpath) and os.stat(outpath).st_size > 0 or process.poll() is not None,
                "the output to hold data")
        pid = windowsprocess(os.path.basename(PROGRAM[0]), inpath)
        if pid is None:
            raise AssertionError(f"no process of {PROGRAM[0]} found to interrupt")
        os.kill(pid, signal.SIGINT)
    return Run([inpath, outpath], b"status %d\n" % (0xC000013A - (1 << 32)), status=0xC000013A & 0xFF,
               inputs=[inpath], output=outpath, during=during, timeout=120, viacmd=True)


_biginput = {}


def case_past4gib(e, g):
    """Markers placed past 2^32 in a 4 GiB + 2 MiB sparse input land where
    the layout puts them, under block sizes on both sides of the usual ones."""
    def case(d):
        if "path" not in _biginput:
            place = tempfile.mkdtemp(prefix="weftor-4gib-", dir=bigplace(BIGINPUT + 16 * MIB, d))
            CLEANUPS_AT_END.append(lambda: shutil.rmtree(place))
            offsets = [0, 2**31 - 16, 2**31, 2**32 - 32, 2**32 - 16, 2**32, 2**32 + 16, 2**32 + MIB - 16,
                       2**32 + MIB, 2**32 + MIB + 16, 2**32 + 12345 * 16, BIGINPUT - MIB - 16, BIGINPUT - 16]
            markers = {o: marker(i, o) for i, o in enumerate(offsets)}
            _biginput.update(path=sparsefile(os.path.join(place, "in"), BIGINPUT, markers), markers=markers,
                             place=place)
        bigplace(BIGINPUT + 16 * MIB, d)  # room for this output, the last one being removed
        inpath, outpath = _biginput["path"], os.path.join(_biginput["place"], "out")
        CLEANUPS.append(lambda: os.path.exists(outpath) and os.remove(outpath))
        pairs = BIGINPUT // 32
        expected = {}
        for o, m in _biginput["markers"].items():
            channel, n = frameat(e, o)
            expected[position(g, channel, n)] = m
        length = position(g, 1, pairs - 1) + 16
        return Run([inpath, outpath, str(e), str(g)], b"", status=0, inputs=[inpath], output=outpath,
                   left=lambda path: checkmarkers(path, expected, length), timeout=300)
    return case


# Hostile size words. Each converts a small input or is refused before any
# file is opened: the output then is a FIFO without a reader, which would
# block the run if it were opened, or a file that must keep its contents.

DATA = randombytes(4096 + 48, "hostile")  # not a whole number of block pairs
SIXTY_DIGITS_32 = (10**59 // 2**32 + 1) * 2**32 + 32           # reads as 32
SIXTY_DIGITS_NEG = (10**59 // 2**32 + 1) * 2**32 - 64          # reads as -64
SIXTY_DIGITS_ODD = 10**59 + 7                                  # not a multiple of 16
assert len(str(SIXTY_DIGITS_32)) == 60 and wrapped(SIXTY_DIGITS_32) == 32
assert len(str(SIXTY_DIGITS_NEG)) == 60 and wrapped(SIXTY_DIGITS_NEG) == -64
assert wrapped(SIXTY_DIGITS_ODD) % 16 != 0


def case_sizes(words, refusal=None, e=16, g=16384, fifo=False):
    def case(d):
        write("in", DATA)
        if refusal is not None:
            out = mkfifo("out") if fifo else write("out", b"kept")
            return Run(["in", out] + words, refusal, inputs=["in"], output=out,
                       left="fifo" if fifo else "unchanged", timeout=10)
        return Run(["in", "out"] + words, inputs=["in"], output="out", **converts(DATA, e, g))
    return case


def case_huge_outblock(d):
    """An outblocksize of 2^31 - 16: the second channel lands 2 GiB out, the
    gap between stays a hole."""
    write("in", DATA[:64])
    g = 2**31 - 16

    def check(path):
        with open(path, "rb") as f:
            head, tail = f.read(32), (f.seek(g), f.read())[1]
        if head != DATA[0:16] + DATA[32:48] or tail != DATA[16:32] + DATA[48:64]:
            return "the frames are not at 0, 16, 2^31 - 16 and 2^31"
        blocks = os.stat(path).st_blocks * 512
        return None if blocks < 16 * MIB else f"the gap takes {blocks} bytes instead of being a hole"
    return Run(["in", "out", "16", str(g)], b"", status=0, inputs=["in"], output="out", left=check)


def case_paths(inname, outname, missing=False):
    def case(d):
        if missing:
            return Run([inname, outname], b"Error opening input file %s\n" % text(inname), output=outname,
                       left="empty")
        write(inname, SMALL)
        return Run([inname, outname], inputs=[inname], output=outname, **converts(SMALL))
    return case


def case_permission(kind):
    def case(d):
        wrap = unprivileged(d)
        write("in", SMALL)
        if kind == "unreadable":
            os.chmod("in", 0)
            return Run(["in", "out"], b"Error opening input file in\n", inputs=["in"], output="out", left="empty",
                       wrap=wrap)
        if kind == "nowritedir":
            os.mkdir("locked", 0o555)
            os.chmod("locked", 0o555)
            return Run(["in", "locked/out"], b"Error opening output file locked/out\n", inputs=["in", "locked"],
                       output="locked/out", wrap=wrap)
        write("readonly", b"must survive")
        os.chmod("readonly", 0o444)
        return Run(["in", "readonly"], b"Error opening output file readonly\n", inputs=["in"], output="readonly",
                   left="unchanged", wrap=wrap)
    return case


def case_usage(d):
    # Only the usage text; nothing opened.
    mkfifo("fifo")
    return Run(["fifo"], b"Usage: weftor infile outfile [inblocksize] [outblocksize]\n\n"
               b"default inblocksize = 16\ndefault outblocksize = 16384\n", inputs=["fifo"], output="fifo",
               left="fifo")


NEG = b"inblocksize must not be negative\n"
OUTNEG = b"outblocksize must not be negative\n"
NOT16 = b"inblocksize must be a multiple of 16\n"

# name, setup, run under valgrind too
CASES = [
    ("baseline conversion", case_baseline, True),
    ("output /dev/full", case_devfull, True),
    ("standard output a closed pipe", case_closed_stdout, False),
    ("file-size limit, SIGXFSZ ignored", case_fsize(signal.SIG_IGN), False),
    ("file-size limit, SIGXFSZ default", case_fsize(signal.SIG_DFL), False),
    ("full tmpfs", case_tmpfs_full, False),
    ("read error (pread64 EIO)", case_inject("pread64", "pread64:error=EIO:when=3", "out",
                                             b"Error reading input file in\n"), False),
    ("input ends early (pread64 returns 0)", case_inject("pread64", "pread64:retval=0:when=2", "out",
                                                         b"Error reading input file in\n"), False),
    ("write error (pwrite64 EIO)", case_inject("pwrite64", "pwrite64:error=EIO:when=2", "out",
                                               b"Error writing output file out\n"), False),
    ("write error, large blocks (pwrite64 ENOSPC)", case_inject("pwrite64", "pwrite64:error=ENOSPC:when=3", "out",
                                                                b"Error writing output file out\n", 16, 1048576),
     False),
    ("write error on a device (write EIO)", case_inject("write", "write:error=EIO:when=2", "/dev/null",
                                                        b"Error writing output file /dev/null\n", left="device"),
     False),
    ("error seen only on close", case_inject("close", "close:error=EIO", "out", b"Error writing output file out\n"),
     False),
    ("input length unknown (second fstat EIO)", case_length_unknown, False),
    ("interrupted read retried (pread64 EINTR)", case_inject("pread64", "pread64:error=EINTR:when=2", "out", b""),
     False),
    ("interrupted write retried (pwrite64 EINTR)",
     case_inject("pwrite64", "pwrite64:error=EINTR:when=2", "out", b"", 32, 65536), False),
    ("failed run through a symbolic link", case_symlink_partial, False),
    ("same path as output", case_samefile("path"), True),
    ("sub/../same as output", case_samefile("dotdot"), False),
    ("symbolic link to the input as output", case_samefile("symlink"), False),
    ("hard link to the input as output", case_samefile("hardlink"), False),
    ("output in a missing directory", case_badoutput("missingdir"), False),
    ("output under a regular file", case_badoutput("underfile"), False),
    ("output a directory", case_badoutput("directory"), False),
    ("input a directory", case_badinput("directory"), False),
    ("input missing", case_badinput("missing"), True),
    ("input a FIFO with a writer", case_badinput("fifo"), False),
    ("input a FIFO without a writer", case_badinput("fifo-nowriter"), False),
    ("input /dev/zero", case_badinput("zero"), False),
    ("output a FIFO with a reader, default sizes", case_fifo_output(None), True),
    ("output a FIFO with a reader, 1 MiB blocks", case_fifo_output(1048576), True),
    ("output a FIFO whose reader goes away", case_fifo_reader_leaves, False),
    ("SIGTERM while a write blocks", case_signal_blocked_write, False),
    ("SIGINT during a conversion", case_midrun(signal.SIGINT), False),
    ("SIGTERM during a conversion", case_midrun(signal.SIGTERM), True),
    ("SIGHUP during a conversion", case_midrun(signal.SIGHUP), False),
    ("SIGINT during a conversion through a symbolic link", case_midrun(signal.SIGINT, "symlink"), False),
    ("SIGTERM after another file took the output's path", case_midrun(signal.SIGTERM, "replace"), False),
    ("input cut short during a conversion", case_midrun(None, "truncate"), False),
    ("past 2^32, 16 -> 16384", case_past4gib(16, 16384), False),
    ("past 2^32, 1048576 -> 48", case_past4gib(1048576, 48), False),
    ("past 2^32, 4096 -> 1048576", case_past4gib(4096, 1048576), False),
    ("inblocksize 2^31 - 16", case_sizes([str(2**31 - 16)], e=2**31 - 16), True),
    ("outblocksize 2^31 - 16", case_huge_outblock, True),
    ("inblocksize -2^31", case_sizes([str(-2**31)], NEG, fifo=True), True),
    ("outblocksize -2^31", case_sizes(["16", str(-2**31)], OUTNEG), False),
    ("inblocksize 2^32 + 16 reads as 16", case_sizes([str(2**32 + 16)], e=16), False),
    ("inblocksize -16", case_sizes(["-16"], NEG), False),
    ("outblocksize -16", case_sizes(["32", "-16"], OUTNEG, fifo=True), False),
    ("sizes +0 take the defaults", case_sizes(["+0", "+0"]), False),
    ("60 digits reading as 32", case_sizes([str(SIXTY_DIGITS_32), str(SIXTY_DIGITS_32)], e=32, g=32), False),
    ("60 digits reading as -64", case_sizes([str(SIXTY_DIGITS_NEG)], NEG), False),
    ("60 digits not a multiple of 16", case_sizes([str(SIXTY_DIGITS_ODD)], NOT16, fifo=True), False),
    ("empty size words take the defaults", case_sizes(["", ""]), False),
    ("white space, sign, digits, letters", case_sizes([" \t\n+48abc", "\r\f\v64"], e=48, g=64), False),
    ("fewer than two arguments", case_usage, False),
    ("paths with spaces", case_paths("in put", "out put"), False),
    ("paths with leading dashes", case_paths("-in", "--out"), False),
    ("paths with non-ASCII bytes", case_paths(b"in\xff\xfe", "\u00e9t\u00e9"), False),
    ("paths with newlines", case_paths("in\nput", "out\n"), False),
    ("missing input named with a newline", case_paths("in\nput", b"out\nput\x80", missing=True), False),
    ("missing input named with a dash and bytes", case_paths(b"-\xc3\x28 in", "-o", missing=True), False),
    ("unreadable input, unprivileged", case_permission("unreadable"), False),
    ("read-only output, unprivileged", case_permission("readonly"), True),
    ("output in a directory without write access, unprivileged", case_permission("nowritedir"), False),
]

# Cases that cannot run on a target, {case name: reason}: they are skipped
# there, and only they; any other skip still fails under CI=true. Under
# qemu-user every case runs today: strace and setpriv wrap qemu, whose system
# calls are the program's, and qemu passes signals and their dispositions on.
EXPECTED_SKIPS = {
    "i386": {},
    "arm64": {},
    "armhf": {},
    "s390x": {},
}

assert all(name in {c[0] for c in CASES} for skips in EXPECTED_SKIPS.values() for name in skips), \
    "an expected skip names no case"

# What a Windows build runs under Wine: the calls of its own platform layer
# that the POSIX cases cannot reach there (signals, setpriv, strace and Unix
# paths are POSIX's): offsets past 4 GiB (OffsetHigh), a write that fails
# on a regular file (a full tmpfs, seen through Wine's drive mapping) and
# the console's Ctrl-C handler.
WINDOWS_CASES = [c for c in CASES if c[0] in ("full tmpfs", "past 2^32, 16 -> 16384")] + [
    ("Ctrl-C during a conversion", case_ctrlc, False),
]
assert len(WINDOWS_CASES) == 3, "a Windows case names no case"
PROGRAM = []  # the program under test, for the cases that look for its process

CLEANUPS = []         # undone after each case, failed or not
CLEANUPS_AT_END = []  # undone after the last case


# ---------------------------------------------------------------------------
# The runner.


def check(run, before, outbefore, completed, stdout, stderr, valgrindlog):
    errors = []
    if completed != run.status:
        errors.append(f"exit status {completed}, expected {run.status}")
    if stdout is None:
        pass  # nobody read it
    elif not stdout.startswith(BANNER_FIRST) or stdout.count(b"\n") < 4:
        errors.append(f"no banner: {stdout[:200]!r}")
    else:
        lines = stdout.split(b"\n", 4)
        if lines[3] != b"":
            errors.append(f"fourth banner line not empty: {lines[3]!r}")
        if lines[4] != run.message:
            errors.append(f"printed {lines[4]!r}, expected {run.message!r}")
    if stderr and valgrindlog is None and not run.wrap:
        errors.append(f"wrote to standard error: {stderr[:200]!r}")
    for path, print_ in before.items():
        if fingerprint(path) != print_:
            errors.append(f"input {path!r} changed")
    out = run.output
    if out is not None:
        left = run.left
        exists = os.path.lexists(out)
        if left == "absent" and exists:
            errors.append(f"output {out!r} left behind ({os.lstat(out).st_size} bytes)")
        elif left == "empty" and (not exists or not os.path.isfile(out) or os.path.getsize(out) != 0):
            errors.append(f"output {out!r} is not an empty file")
        elif left == "unchanged" and fingerprint(out) != outbefore:
            errors.append(f"output {out!r} was changed")
        elif left == "fifo" and not (exists and stat.S_ISFIFO(os.lstat(out).st_mode)):
            errors.append(f"FIFO {out!r} is gone")
        elif left == "device" and fingerprint(out) != outbefore:
            errors.append(f"device {out!r} changed")
        elif isinstance(left, bytes):
            if not os.path.isfile(out):
                errors.append(f"no output {out!r}")
            else:
                with open(out, "rb") as f:
                    got = f.read()
                if got != left:
                    same = next((i for i in range(min(len(got), len(left))) if got[i] != left[i]), None)
                    errors.append(f"output {out!r}: {len(got)} bytes, expected {len(left)}; first difference at {same}")
        elif callable(left):
            problem = left(out)
            if problem:
                errors.append(problem)
    if run.after is not None:
        problem = run.after()
        if problem:
            errors.append(problem)
    if valgrindlog is not None and completed is not None and os.path.exists(valgrindlog):
        with open(valgrindlog, errors="replace") as f:
            log = f.read()
        if log.strip():  # --quiet: only errors are logged
            errors.append("valgrind reports:\n" + log)
    return errors


def runcase(name, setup, weftor, valgrind, workroot, runwith, windows=False):
    d = tempfile.mkdtemp(prefix="case-", dir=workroot)
    os.chmod(d, 0o755)
    here = os.getcwd()
    os.chdir(d)
    process = None
    try:
        run = setup(d)
        before = {p: fingerprint(p) for p in run.inputs}
        outbefore = fingerprint(run.output) if run.output is not None else None
        prefix, valgrindlog = list(run.wrap), None
        if valgrind:
            valgrindlog = os.path.join(d, "valgrind.log")
            prefix += [need("valgrind"), "--quiet", "--error-exitcode=99", "--leak-check=full",
                       "--errors-for-leak-kinds=definite,indirect", f"--log-file={valgrindlog}"]
        program = weftor
        if run.wrap and os.path.basename(run.wrap[0]) == "setpriv":
            # An ordinary user may be unable to reach a private checkout's build
            # tree: run a copy from the case's own directory.
            program = os.path.join(d, "weftor-unprivileged")
            shutil.copy2(weftor, program)
            os.chmod(program, 0o755)
        argv = [text(w) for w in [*prefix, *runwith, program, *run.args]]
        if run.viacmd:
            windowspath = "Z:" + program.replace("/", "\\")
            argv = [text(w) for w in [*prefix, *runwith, "cmd", "/v:on", "/c",
                                      " ".join([windowspath, *run.args]) + " & echo status !errorlevel!"]]
        env = dict(os.environ)
        if run.wrap and run.wrap[0].endswith("strace"):
            # LeakSanitizer cannot run under ptrace and would end a sanitized build with status 1.
            env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "detect_leaks=0"]))
        stdout = subprocess.PIPE
        if run.closedstdout:
            reading, stdout = os.pipe()
            os.close(reading)
        process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=stdout,
                                   stderr=subprocess.PIPE, preexec_fn=run.preexec, env=env)
        if run.closedstdout:
            os.close(stdout)
        if run.during is not None:
            run.during(process)
        try:
            stdout, stderr = process.communicate(timeout=run.timeout * (20 if valgrind else 1))
        except subprocess.TimeoutExpired:
            process.kill()
            process.communicate()
            return ["hung: killed after the time limit"]
        if windows:
            stdout = stdout.replace(b"\r\n", b"\n")
        return check(run, before, outbefore, process.returncode, stdout, stderr, valgrindlog)
    except Skip:
        raise
    except AssertionError as e:
        return [str(e)]
    except Exception:  # a broken case fails alone, the others still run
        return [traceback.format_exc()]
    finally:
        if process is not None and process.poll() is None:
            process.kill()
            process.wait()
        while CLEANUPS:
            try:
                CLEANUPS.pop()()
            except Exception as e:  # a cleanup failing must not hide the others
                print(f"    cleanup failed: {e}", flush=True)
        os.chdir(here)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--valgrind", action="store_true", help="run the marked cases under valgrind memcheck")
    parser.add_argument("-k", default="", help="run only cases whose name contains this")
    parser.add_argument("--run-with", default="", help="command that runs the program, e.g. qemu-user")
    parser.add_argument("--target", default="", choices=["", *EXPECTED_SKIPS],
                        help="the build's target, for its expected skips")
    parser.add_argument("weftor")
    options = parser.parse_args()
    weftor = os.path.abspath(options.weftor)
    runwith = shlex.split(options.run_with)
    windows = weftor.lower().endswith(".exe")
    if windows:
        os.environ.setdefault("WINEDEBUG", "-all")
    PROGRAM.append(weftor)
    expected = EXPECTED_SKIPS.get(options.target, {})
    strict = os.environ.get("CI") == "true"
    failures, skips, passed = [], [], 0
    started = time.monotonic()
    workroot = tempfile.mkdtemp(prefix="weftor-fault-")
    os.chmod(workroot, 0o755)

    # A run stopped from outside still removes its files: the 4 GiB ones
    # would otherwise hold that much of /dev/shm.
    def stopped(signum, _frame):
        raise SystemExit(128 + signum)

    for s in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(s, stopped)
    try:
        for name, setup, forvalgrind in WINDOWS_CASES if windows else CASES:
            if options.k not in name or (options.valgrind and not forvalgrind):
                continue
            if name in expected:
                print(f"skip {name}: {expected[name]} (expected on {options.target})", flush=True)
                continue
            t = time.monotonic()
            try:
                errors = runcase(name, setup, weftor, options.valgrind, workroot, runwith, windows)
            except Skip as reason:
                skips.append(name)
                print(f"SKIP {name}: {reason}", flush=True)
                continue
            if errors:
                failures.append(name)
                print(f"FAIL {name}", flush=True)
                for e in errors:
                    print(f"    {e}", flush=True)
            else:
                passed += 1
                print(f"ok   {name} ({time.monotonic() - t:.2f} s)", flush=True)
    finally:
        for undo in CLEANUPS_AT_END:
            undo()
        shutil.rmtree(workroot, ignore_errors=True)
    print(f"{passed} passed, {len(failures)} failed, {len(skips)} skipped in {time.monotonic() - started:.1f} s")
    if skips and strict:
        print("CI=true: a skipped case fails the run, since CI installs what every case needs")
    return 1 if failures or (skips and strict) else 0


if __name__ == "__main__":
    sys.exit(main())
