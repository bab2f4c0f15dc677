#!/usr/bin/env python3
"""Checks what users install: `cmake --install`, and the .deb and .tar.gz
that cpack makes, each unpacked into a scratch root whose weftor and
weftor-probe are then run; and the ZIP of a Windows build.

    python3 tests/package_test.py [--run-with COMMAND] [--no-threads] install|package BUILD_DIR
    python3 tests/package_test.py --run-with wine zip BUILD_DIR   (a MinGW build)
    python3 tests/package_test.py manpage

"manpage" checks that groff finds nothing to warn about in the manual pages.
--run-with names the command that runs the programs of a cross build
(qemu-user with -L and the target's sysroot; words split as a shell would).
The .deb's Architecture must be the one its programs are built for, and its
Depends must name, with a version, only packages that the target's own
archive has (not the cross toolchain's -cross packages).

Exits 77 (skipped) when a tool it needs is missing; with CI=true in the
environment a missing tool fails.
"""
import os
import pathlib
import re
import shlex
import shutil
import subprocess
import sys
import tarfile
import struct
import tempfile

SOURCE = pathlib.Path(__file__).resolve().parent.parent
SKIP = 77

# Two frame pairs, frame by frame, each frame filled with its own byte; with
# the default sizes the first channel's frames land at 0 and 16, the second
# channel's at 16384 and 16400.
FRAMES = [bytes([b]) * 16 for b in (0xA0, 0xB0, 0xA1, 0xB1)]
INPUT = b"".join(FRAMES)
EXPECTED = FRAMES[0] + FRAMES[2] + bytes(16384 - 32) + FRAMES[1] + FRAMES[3]

failures = []
RUNNER = []  # --run-with
PROBEJOBS = []  # -j 1 under --no-threads, for weftor-probe's runs of several files


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def need(tool):
    """Skips without `tool`; under CI=true, where everything is installed,
    that fails."""
    if shutil.which(tool) is None:
        print(f"skipped: {tool} not found")
        sys.exit(1 if os.environ.get("CI") == "true" else SKIP)


def run(command, **kwargs):
    result = subprocess.run(command, capture_output=True, **kwargs)
    if result.returncode != 0:
        sys.exit(f"{command} failed:\n{result.stdout.decode()}{result.stderr.decode()}")
    return result


def checktree(root, prefix, where):
    """The files of an installation rooted at root/prefix, and a run of its weftor."""
    base = root / prefix
    program = base / "bin" / "weftor"
    page = base / "share" / "man" / "man1" / "weftor.1"
    copyright = base / "share" / "doc" / "weftor" / "copyright"
    check(program.is_file() and os.access(program, os.X_OK), f"{where}: {program} is a program")
    check(page.is_file() and page.read_bytes() == (SOURCE / "docs" / "man" / "weftor.1").read_bytes(),
          f"{where}: {page} is the manual page")
    check(copyright.is_file() and b"the weftor authors" in copyright.read_bytes(),
          f"{where}: {copyright} names the authors")
    if not program.is_file():
        return
    with tempfile.TemporaryDirectory() as work:
        work = pathlib.Path(work)
        (work / "in.bin").write_bytes(INPUT)
        result = subprocess.run(RUNNER + [str(program), "in.bin", "out.bin"], cwd=work, capture_output=True)
        check(result.returncode == 0, f"{where}: the installed weftor converts (status {result.returncode})")
        check(result.stdout.startswith(b"SPU ADPCM reinterleaver, v1.0zolvrik\n"),
              f"{where}: the installed weftor prints the banner")
        out = work / "out.bin"
        check(out.is_file() and out.read_bytes() == EXPECTED, f"{where}: the installed weftor's output")
        usage = subprocess.run(RUNNER + [str(program)], cwd=work, capture_output=True)
        check(usage.returncode == 255 and b"Usage: weftor infile outfile" in usage.stdout,
              f"{where}: the installed weftor prints its usage")
        # Every program installed, beside weftor, starts: its libraries and
        # loader are found, and without arguments it prints its usage.
        for other in sorted((base / "bin").iterdir()):
            if other == program:
                continue
            started = subprocess.run(RUNNER + [str(other)], cwd=work, capture_output=True)
            usage = started.stdout + started.stderr  # weftor-probe's usage error is on stderr
            check(started.returncode not in (126, 127) and started.returncode >= 0 and b"Usage" in usage,
                  f"{where}: the installed {other.name} starts and prints its usage "
                  f"(status {started.returncode}, {started.stderr[:200]!r})")
    checkprobe(base, where)


def checkprobe(base, where):
    """The installed weftor-probe and its manual page, and a run of it."""
    program = base / "bin" / "weftor-probe"
    page = base / "share" / "man" / "man1" / "weftor-probe.1"
    check(program.is_file() and os.access(program, os.X_OK), f"{where}: {program} is a program")
    check(page.is_file() and page.read_bytes() == (SOURCE / "docs" / "man" / "weftor-probe.1").read_bytes(),
          f"{where}: {page} is the manual page")
    if not program.is_file():
        return
    version = subprocess.run(RUNNER + [str(program), "--version"], capture_output=True)
    check(version.returncode == 0 and version.stdout == b"weftor-probe 1.0.0\n",
          f"{where}: the installed weftor-probe gives its version ({version.stdout!r})")
    with tempfile.TemporaryDirectory() as work:
        (pathlib.Path(work) / "empty.raw").write_bytes(b"")
        result = subprocess.run(RUNNER + [str(program), *PROBEJOBS, "--json", "empty.raw", "missing"],
                                cwd=work, capture_output=True)
        lines = result.stdout.splitlines()
        check(result.returncode == 2 and len(lines) == 2 and b'"reason":"too short"' in lines[0]
              and b'"error":' in lines[1] and result.stderr.startswith(b"weftor-probe: missing: "),
              f"{where}: the installed weftor-probe reports its files ({result!r})")


def testinstall(build):
    need("cmake")
    with tempfile.TemporaryDirectory() as scratch:
        root = pathlib.Path(scratch)
        run(["cmake", "--install", str(build), "--prefix", str(root / "usr" / "local")])
        checktree(root, "usr/local", "cmake --install")


def testpackage(build):
    for tool in ("cpack", "dpkg-deb", "dpkg"):
        need(tool)
    config = str(build / "CPackConfig.cmake")
    with tempfile.TemporaryDirectory() as scratch:
        scratch = pathlib.Path(scratch)
        run(["cpack", "--config", config, "-G", "DEB;TGZ", "-B", str(scratch / "out")])
        debs = list((scratch / "out").glob("*.deb"))
        tars = list((scratch / "out").glob("*.tar.gz"))
        check(len(debs) == 1 and len(tars) == 1, "cpack makes one .deb and one .tar.gz")
        for deb in debs:
            fields = {}
            for field in ("Package", "Version", "Maintainer", "Description", "Architecture", "Depends"):
                fields[field] = run(["dpkg-deb", "-f", str(deb), field]).stdout.decode().strip()
            check(fields["Package"] == "weftor", f".deb: Package is {fields['Package']!r}")
            check(fields["Version"] == "1.0.0", f".deb: Version is {fields['Version']!r}")
            check(fields["Maintainer"] == "weftor developers", f".deb: Maintainer is {fields['Maintainer']!r}")
            lines = fields["Description"].splitlines()
            check(len(lines) >= 3 and "SPU ADPCM" in lines[0], ".deb: a one-line and a longer description")
            check(all(len(line) <= 80 for line in lines), ".deb: description lines fit 80 columns")
            root = scratch / "deb"
            run(["dpkg", "-x", str(deb), str(root)])
            for program in sorted((root / "usr" / "bin").iterdir()):
                built = architecture(program)
                check(fields["Architecture"] == built,
                      f".deb: Architecture is {fields['Architecture']!r}, {program.name} is built for {built!r}")
            checkdepends(fields["Depends"])
            checktree(root, "usr", ".deb")
        for tar in tars:
            root = scratch / "tar"
            with tarfile.open(tar) as archive:
                archive.extractall(root)
            tops = list(root.iterdir())
            check(len(tops) == 1, ".tar.gz: one top directory")
            if len(tops) == 1:
                checktree(tops[0], "", ".tar.gz")


# Debian's name for the processor an ELF program is built for: (machine,
# 64-bit, hard float) -> architecture.
ARCHITECTURES = {(3, False, False): "i386", (62, True, False): "amd64", (183, True, False): "arm64",
                 (40, False, True): "armhf", (40, False, False): "armel", (22, True, False): "s390x"}


def architecture(path):
    header = path.read_bytes()[:64]
    if header[:4] != b"\x7fELF":
        return f"not an ELF program: {path}"
    wide, order = header[4] == 2, "<" if header[5] == 1 else ">"
    machine = struct.unpack(order + "H", header[18:20])[0]
    flags = struct.unpack(order + "I", header[48:52] if wide else header[36:40])[0]
    hardfloat = machine == 40 and bool(flags & 0x400)  # EF_ARM_ABI_FLOAT_HARD
    return ARCHITECTURES.get((machine, wide, hardfloat), f"machine {machine}")


def checkdepends(depends):
    """Each dependency a package of Debian's own archive with a version: known
    to dpkg here by its plain name, no architecture qualifier, not one of the
    cross toolchain's -cross packages."""
    entries = [e.strip() for e in depends.split(",") if e.strip()]
    check(entries, ".deb: Depends names the C library at least")
    for entry in entries:
        form = re.fullmatch(r"([a-z0-9][a-z0-9+.-]+) \((>=|=) [0-9][^)]*\)", entry)
        check(form is not None, f".deb: Depends {entry!r} is a package name and a version")
        if form is None:
            continue
        name = form.group(1)
        check(not name.endswith("-cross"), f".deb: Depends {entry!r} names a cross toolchain package")
        known = subprocess.run(["dpkg-query", "-W", "-f=${Package}", name], capture_output=True)
        check(known.returncode == 0, f".deb: Depends {entry!r} is not a package Debian knows here")


def testzip(build):
    """The Windows ZIP: both programs, linked statically, and the licence; each
    program run from the unpacked archive through --run-with (Wine)."""
    for tool in ("cpack", "x86_64-w64-mingw32-objdump"):
        need(tool)
    with tempfile.TemporaryDirectory() as scratch:
        scratch = pathlib.Path(scratch)
        run(["cpack", "--config", str(build / "CPackConfig.cmake"), "-G", "ZIP",
             "-B", str(scratch / "out")])
        zips = list((scratch / "out").glob("*.zip"))
        check(len(zips) == 1 and zips[0].name == "weftor-1.0.0-win64.zip",
              f"cpack makes weftor-1.0.0-win64.zip: {zips}")
        if len(zips) != 1:
            return
        shutil.unpack_archive(zips[0], scratch / "zip")
        tops = list((scratch / "zip").iterdir())
        check(len(tops) == 1, ".zip: one top directory")
        top = tops[0]
        check((top / "LICENSE").is_file(), ".zip: LICENSE")
        programs = [top / "bin" / "weftor.exe", top / "bin" / "weftor-probe.exe"]
        for program in programs:
            check(program.is_file(), f".zip: {program.name}")
            if not program.is_file():
                return
            dlls = run(["x86_64-w64-mingw32-objdump", "-p", str(program)]).stdout.decode()
            dlls = {line.split(":", 1)[1].strip().lower() for line in dlls.splitlines()
                    if "DLL Name:" in line}
            # Only what every Windows has: no C++ runtime or threads DLL to ship.
            check(dlls <= {"kernel32.dll", "msvcrt.dll", "advapi32.dll", "user32.dll"},
                  f".zip: {program.name} needs only system DLLs, not {sorted(dlls)}")
        env = dict(os.environ, WINEDEBUG=os.environ.get("WINEDEBUG", "-all"))
        with tempfile.TemporaryDirectory() as work:
            work = pathlib.Path(work)
            (work / "in.bin").write_bytes(INPUT)
            (work / "empty.raw").write_bytes(b"")
            result = subprocess.run(RUNNER + [str(programs[0]), "in.bin", "out.bin"], cwd=work,
                                    capture_output=True, env=env, stdin=subprocess.DEVNULL)
            out = work / "out.bin"
            check(result.returncode == 0 and out.is_file() and out.read_bytes() == EXPECTED,
                  f".zip: weftor.exe converts (status {result.returncode})")
            result = subprocess.run(RUNNER + [str(programs[1]), "--json", "empty.raw"], cwd=work,
                                    capture_output=True, env=env, stdin=subprocess.DEVNULL)
            check(result.returncode == 1 and b'"reason":"too short"' in result.stdout,
                  f".zip: weftor-probe.exe reports (status {result.returncode}, {result.stdout!r})")


def testmanpage():
    need("groff")
    for page in ("weftor.1", "weftor-probe.1"):
        result = subprocess.run(["groff", "-man", "-ww", "-z", str(SOURCE / "docs" / "man" / page)],
                                capture_output=True, env=dict(os.environ, LC_ALL="C.UTF-8"))
        report = (result.stdout + result.stderr).decode(errors="replace")
        check(result.returncode == 0 and report == "",
              f"groff -man -ww -z reports nothing on {page}:\n" + report)


def main():
    words = sys.argv[1:]
    if len(words) > 2 and words[0] == "--run-with":
        RUNNER.extend(shlex.split(words[1]))
        words = words[2:]
    if words[:1] == ["--no-threads"]:  # an emulator that cannot start a thread
        PROBEJOBS.extend(["-j", "1"])
        words = words[1:]
    if words == ["manpage"]:
        testmanpage()
    elif len(words) == 2 and words[0] in ("install", "package", "zip"):
        build = pathlib.Path(words[1]).resolve()
        {"install": testinstall, "package": testpackage, "zip": testzip}[words[0]](build)
    else:
        sys.exit(__doc__)
    if failures:
        sys.exit(f"{len(failures)} check(s) failed")
    print("all checks passed")


if __name__ == "__main__":
    main()
