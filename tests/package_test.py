#!/usr/bin/env python3
"""Checks what users install: `cmake --install`, and the .deb and .tar.gz
that cpack makes, each unpacked into a scratch root whose weftor is then run.

    python3 tests/package_test.py install|package BUILD_DIR
    python3 tests/package_test.py manpage

"manpage" checks that groff finds nothing to warn about in the manual page.

Exits 77 (skipped) when a tool it needs is missing.
"""
import os
import pathlib
import shutil
import subprocess
import sys
import tarfile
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


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def need(tool):
    if shutil.which(tool) is None:
        print(f"skipped: {tool} not found")
        sys.exit(SKIP)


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
    check(page.is_file() and page.read_bytes() == (SOURCE / "doc" / "weftor.1").read_bytes(),
          f"{where}: {page} is the manual page")
    check(copyright.is_file() and b"the weftor authors" in copyright.read_bytes(),
          f"{where}: {copyright} names the authors")
    if not program.is_file():
        return
    with tempfile.TemporaryDirectory() as work:
        work = pathlib.Path(work)
        (work / "in.bin").write_bytes(INPUT)
        result = subprocess.run([str(program), "in.bin", "out.bin"], cwd=work, capture_output=True)
        check(result.returncode == 0, f"{where}: the installed weftor converts (status {result.returncode})")
        check(result.stdout.startswith(b"SPU ADPCM reinterleaver, v1.0zolvrik\n"),
              f"{where}: the installed weftor prints the banner")
        out = work / "out.bin"
        check(out.is_file() and out.read_bytes() == EXPECTED, f"{where}: the installed weftor's output")
        usage = subprocess.run([str(program)], cwd=work, capture_output=True)
        check(usage.returncode == 255 and b"Usage: weftor infile outfile" in usage.stdout,
              f"{where}: the installed weftor prints its usage")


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
            for field in ("Package", "Version", "Maintainer", "Description"):
                fields[field] = run(["dpkg-deb", "-f", str(deb), field]).stdout.decode().strip()
            check(fields["Package"] == "weftor", f".deb: Package is {fields['Package']!r}")
            check(fields["Version"] == "1.0.0", f".deb: Version is {fields['Version']!r}")
            check(fields["Maintainer"] == "weftor developers", f".deb: Maintainer is {fields['Maintainer']!r}")
            lines = fields["Description"].splitlines()
            check(len(lines) >= 3 and "SPU ADPCM" in lines[0], ".deb: a one-line and a longer description")
            check(all(len(line) <= 80 for line in lines), ".deb: description lines fit 80 columns")
            root = scratch / "deb"
            run(["dpkg", "-x", str(deb), str(root)])
            checktree(root, "usr", ".deb")
        for tar in tars:
            root = scratch / "tar"
            with tarfile.open(tar) as archive:
                archive.extractall(root)
            tops = list(root.iterdir())
            check(len(tops) == 1, ".tar.gz: one top directory")
            if len(tops) == 1:
                checktree(tops[0], "", ".tar.gz")


def testmanpage():
    need("groff")
    result = subprocess.run(["groff", "-man", "-ww", "-z", str(SOURCE / "doc" / "weftor.1")],
                            capture_output=True, env=dict(os.environ, LC_ALL="C.UTF-8"))
    report = (result.stdout + result.stderr).decode(errors="replace")
    check(result.returncode == 0 and report == "", "groff -man -ww -z reports nothing:\n" + report)


def main():
    if len(sys.argv) == 2 and sys.argv[1] == "manpage":
        testmanpage()
    elif len(sys.argv) == 3 and sys.argv[1] in ("install", "package"):
        build = pathlib.Path(sys.argv[2]).resolve()
        {"install": testinstall, "package": testpackage}[sys.argv[1]](build)
    else:
        sys.exit(__doc__)
    if failures:
        sys.exit(f"{len(failures)} check(s) failed")
    print("all checks passed")


if __name__ == "__main__":
    main()
