#!/usr/bin/env python3
"""Runs weftor-probe over a small fixed-seed slice of the probe corpus and
checks the accuracy bars on it (bench/corpus.py, bench/probe_accuracy.py).

    python3 tests/probe_corpus_test.py WEFTOR_PROBE SPUADPCM WORKDIR

WORKDIR (in the build directory) is emptied and filled with the slice, and
removed again when every bar holds. Exits 77 (skipped) when ffmpeg, sox or
espeak-ng is missing, or when WEFTOR_PROBE does not answer --version (no
command line built yet); with CI=true in the environment a skip fails.
"""
import os
import shlex
import shutil
import subprocess
import sys

SKIP = 77
BENCH = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "bench")
# The slice: its own seed, apart from the corpora that the analysis is tuned
# and reported on; every kind is in any 20 files.
SEED = 3
COUNT = 40
MAXBYTES = 256 << 10


def skip(why):
    print(f"SKIP: {why}")
    if os.environ.get("CI") == "true":
        print("CI=true: a skip fails the run, since CI installs what the test needs")
        return 1
    return SKIP


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    probe, spuadpcm, workdir = sys.argv[1:]
    missing = [f"{tool} (Debian package {package})" for tool, package in
               (("ffmpeg", "ffmpeg"), ("sox", "sox"), ("espeak-ng", "espeak-ng"))
               if not shutil.which(tool)]
    if missing:
        return skip(f"missing {', '.join(missing)}")
    if subprocess.run([probe, "--version"], stdout=subprocess.DEVNULL,
                      stderr=subprocess.DEVNULL).returncode != 0:
        return skip(f"{probe} does not answer --version: no command line yet")
    shutil.rmtree(workdir, ignore_errors=True)
    made = subprocess.run([sys.executable, os.path.join(BENCH, "corpus.py"), workdir, "--seed",
                           str(SEED), "--count", str(COUNT), "--maxbytes", str(MAXBYTES),
                           "--spuadpcm", spuadpcm])
    if made.returncode != 0:
        print(f"the corpus generator exited {made.returncode}")
        return 1
    checked = subprocess.run([sys.executable, os.path.join(BENCH, "probe_accuracy.py"),
                              os.path.join(workdir, "manifest.jsonl"), "--verbose", "--probe",
                              shlex.join([probe, "--json"])])
    if checked.returncode == 0:
        shutil.rmtree(workdir, ignore_errors=True)
    return 1 if checked.returncode else 0


if __name__ == "__main__":
    sys.exit(main())
