#!/usr/bin/env python3
"""Runs weftor-probe over a small fixed-seed slice of the probe corpus and
checks on it what every file must keep: no wrong `certain`, silence, random
bytes and PCM null with the right reason, one channel at worst `unsure`,
wrong `likely` within its rate (bench/corpus.py, bench/probe_accuracy.py);
and the accuracy that a slice can judge: every identical file right,
`certain` and identical, the alike kinds' top-1 at its slice rate (the bars of
bench/probe_accuracy.py --slice). The full rates are the benchmark's to
judge, over the whole corpus: a kind has two to five files in the slice, where
one miss moves its rate by a fifth or more.

    python3 tests/probe_corpus_test.py [--run-with COMMAND] [--no-threads] WEFTOR_PROBE SPUADPCM WORKDIR

--run-with runs both programs through COMMAND (one word, split like a
shell's), e.g. qemu-user for a cross build: the answers must be the same on
every platform. --no-threads, for an emulator that cannot start a thread
(Debian 12's qemu-i386 hangs in it), probes the files one at a time (-j 1).

WORKDIR (in the build directory) is emptied and filled with the slice, and
removed again when every bar holds. Exits 77 (skipped) when ffmpeg, sox,
espeak-ng or the freedesktop sound theme is missing; with CI=true in the
environment a skip fails. A WEFTOR_PROBE that does not answer --version
fails.
"""
import glob
import json
import os
import shlex
import shutil
import subprocess
import sys

SKIP = 77
BENCH = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "bench")
# The slice: its own seed, apart from the corpora that the analysis is tuned
# and reported on; every kind is in any 30 files.
SEED = 3
COUNT = 40
MAXBYTES = 256 << 10
EFFECTS = "/usr/share/sounds/freedesktop/stereo"


def skip(why):
    print(f"SKIP: {why}")
    if os.environ.get("CI") == "true":
        print("CI=true: a skip fails the run, since CI installs what the test needs")
        return 1
    return SKIP


def main():
    words = sys.argv[1:]
    runwith = ""
    if len(words) >= 5 and words[0] == "--run-with":
        runwith = words[1]
        words = words[2:]
    jobs = []
    if words[:1] == ["--no-threads"]:
        jobs = ["-j", "1"]
        words = words[1:]
    if len(words) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    probe, spuadpcm, workdir = words
    runner = shlex.split(runwith)
    missing = [f"{tool} (Debian package {package})" for tool, package in
               (("ffmpeg", "ffmpeg"), ("sox", "sox"), ("espeak-ng", "espeak-ng"))
               if not shutil.which(tool)]
    if not glob.glob(os.path.join(EFFECTS, "*.oga")):
        missing.append(f"the sounds in {EFFECTS} (Debian package sound-theme-freedesktop)")
    if missing:
        return skip(f"missing {', '.join(missing)}")
    if subprocess.run(runner + [probe, "--version"], stdout=subprocess.DEVNULL,
                      stderr=subprocess.DEVNULL).returncode != 0:
        print(f"{probe} does not answer --version")
        return 1
    shutil.rmtree(workdir, ignore_errors=True)
    made = subprocess.run([sys.executable, os.path.join(BENCH, "corpus.py"), workdir, "--seed",
                           str(SEED), "--count", str(COUNT), "--maxbytes", str(MAXBYTES),
                           "--spuadpcm", spuadpcm, "--run-with", runwith])
    if made.returncode != 0:
        print(f"the corpus generator exited {made.returncode}")
        return 1
    checked = subprocess.run([sys.executable, os.path.join(BENCH, "probe_accuracy.py"),
                              os.path.join(workdir, "manifest.jsonl"), "--verbose", "--slice", "--probe",
                              shlex.join(runner + [probe, *jobs, "--json"])])
    confident = one_channel_effects(runner, probe, spuadpcm, workdir, jobs)
    if checked.returncode == 0 and confident == 0:
        shutil.rmtree(workdir, ignore_errors=True)
    return 1 if checked.returncode or confident else 0


# How each one-channel effect is encoded: without flags, and with the end
# frame that encoders append, by either encoder (its nibbles are no sound,
# and at a quiet sound's end they outweigh all the rest).
EFFECT_ENCODINGS = (("none", "exhaustive"), ("endframe", "exhaustive"), ("endframe", "peak"))


def one_channel_effects(runner, probe, spuadpcm, workdir, jobs):
    """Every sound of the freedesktop theme as one channel, at two rates and
    in each of EFFECT_ENCODINGS, short files among them (the corpus makes
    none under 16 KiB): none may be `certain` or `likely`. Returns how many
    were."""
    sounds = sorted(glob.glob(os.path.join(EFFECTS, "*.oga")))
    paths = []
    for sound in sounds:
        for rate in (22050, 44100):
            pcm = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", sound, "-ac", "1", "-ar",
                                  str(rate), "-f", "s16le", "-"], capture_output=True, check=True).stdout
            for flags, encoder in EFFECT_ENCODINGS:
                path = os.path.join(workdir,
                                    f"one-{os.path.basename(sound)}-{rate}-{flags}-{encoder}.raw")
                subprocess.run(runner + [spuadpcm, "encode", "--channels", "1", "--flags", flags,
                                         "--encoder", encoder, "-", path], input=pcm, check=True)
                paths.append(path)
    done = subprocess.run(runner + [probe, *jobs, "--json"] + paths, capture_output=True, text=True)
    answers = [json.loads(line) for line in done.stdout.splitlines()]
    # A file that could not be read is no answer either.
    bad = [a for a in answers if a["confidence"] in ("certain", "likely") or a["error"] is not None]
    for a in bad:
        print(f"FAIL one channel {a['file']}: {a['interleave']} {a['confidence']} {a['error']}")
    print(f"one-channel effects: {len(answers)} files, {len(bad)} certain, likely or unread")
    if done.returncode not in (0, 1) or len(answers) != len(paths):
        print(f"the probe exited {done.returncode} with {len(answers)} answers for {len(paths)} files")
        return 1
    return len(bad)


if __name__ == "__main__":
    sys.exit(main())
