#!/usr/bin/env python3
"""Runs weftor-probe over a corpus made by bench/corpus.py and checks the
accuracy bars.

    bench/probe_accuracy.py DIR/manifest.jsonl
    bench/probe_accuracy.py DIR/manifest.jsonl --report-only
    bench/probe_accuracy.py DIR/manifest.jsonl --probe "path/to/weftor-probe --json"
    bench/probe_accuracy.py DIR1/manifest.jsonl DIR2/manifest.jsonl   two corpora as one

The probe command (default: the newest build/*/weftor-probe that runs here,
with --json) is given many files per call and must print one JSON object a
line with at least `file`, `interleave`, `confidence`, `identical`,
`spuadpcm` and `reason`. Prints Markdown tables: per kind the files, top-1 accuracy, the
share of `certain` among the right answers, wrong `certain` and wrong
`likely` counts; the reasons and confidences given, and how often the
`identical` and `spuadpcm` keys are wrong (reported, no bar); accuracy per
variant (last block, flags, common or odd block size). Then the bars:

  - top-1 at least 97% on correlated material (the correlated and the
    identical files together, the row "correlated and identical"), at least
    70% on independent files;
  - no wrong answer `certain`, and wrong `likely` answers at most 5% of all
    files;
  - at least 90% of the right answers on correlated material `certain`;
  - silence, random bytes and 16-bit PCM always null with the right reason;
    one channel only null or `unsure`, never `certain` or `likely`.

With --slice (CTest's slice of 40 files) the rates are those a slice can
hold instead: every identical file right, `certain` and identical, and
correlated top-1 at SLICE_TOP1. The bars are the constants under "The
accuracy bars" below.

A wrong answer is an interleave other than the true one, or any interleave
where there is none. Exits 1 when a bar fails (0 with --report-only), 2
when the probe cannot be run or its output is not what it should be.
Tune on some corpus seeds and report on others (bench/corpus.py --seed):
docs/probe.md tunes on seeds 1 and 2 and reports on 11 and 12.
"""

import argparse
import collections
import concurrent.futures
import glob
import json
import os
import shlex
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
INTERLEAVED = ["correlated", "identical", "independent", "short"]
CORRELATED = "correlated and identical"
NOINTERLEAVE = ["onechannel", "silence", "random", "pcm16"]
COMMON = {0x10, 0x20, 0x30, 0x40, 0x80, 0x100, 0x200, 0x400, 0x800, 0x1000, 0x1800, 0x2000,
          0x4000, 0x6000, 0x8000, 0x10000, 0x20000}
KEYS = ("file", "interleave", "confidence", "identical", "spuadpcm", "reason")


class Failure(Exception):
    pass


def runs(path):
    """Whether `path` runs here (a cross build's does not)."""
    try:
        subprocess.run([path, "--version"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return True
    except OSError:
        return False


def defaultprobe():
    found = sorted(glob.glob(os.path.join(ROOT, "build", "*", "weftor-probe")),
                   key=os.path.getmtime, reverse=True)
    found = [p for p in found if runs(p)]
    if not found:
        raise Failure("no weftor-probe built: build it or give --probe")
    return [found[0], "--json"]


def runprobe(command, paths, batch, jobs):
    """{path: answer} for every path; answers are the probe's JSON objects."""
    chunks = [paths[at:at + batch] for at in range(0, len(paths), batch)]

    def one(chunk):
        return chunk, subprocess.run(command + chunk, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    answers = {}
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        results = list(pool.map(one, chunks))
    for chunk, r in results:
        if r.returncode not in (0, 1):
            # Name the files that fail on their own, or the call that failed.
            alone = [p for p in chunk if subprocess.run(
                command + [p], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL).returncode not in (0, 1)]
            raise Failure(f"probe exited {r.returncode} on "
                          + (" ".join(alone) + " (each alone)" if alone else
                             shlex.join(command + chunk) + " (no file alone)")
                          + f": {r.stderr.decode(errors='replace')[-500:]}")
        for line in r.stdout.decode("utf-8").splitlines():
            if not line.strip():
                continue
            try:
                answer = json.loads(line)
            except ValueError:
                raise Failure(f"probe printed a line that is not JSON: {line[:200]}")
            missing = [k for k in KEYS if k not in answer]
            if missing:
                raise Failure(f"probe's answer lacks {', '.join(missing)}: {line[:200]}")
            answers[answer["file"]] = answer
        lost = [p for p in chunk if p not in answers]
        if lost:
            raise Failure(f"probe gave no answer for {lost[0]} (and {len(lost) - 1} more)")
    return answers


def pct(n, d):
    return "-" if d == 0 else f"{100.0 * n / d:.1f}%"


class tally:
    def __init__(self):
        self.files = 0
        self.right = 0
        self.rightcertain = 0
        self.wrongcertain = 0
        self.wronglikely = 0
        self.null = 0
        self.reasons = collections.Counter()
        self.confidences = collections.Counter()
        self.identicalwrong = 0
        self.spuadpcmwrong = 0

    def add(self, entry, answer):
        self.files += 1
        truth = entry["interleave"]
        got = answer["interleave"]
        conf = answer["confidence"]
        self.confidences[conf] += 1
        if got is None:
            self.null += 1
            self.reasons[answer["reason"]] += 1
        right = got is not None and got == truth
        wrong = got is not None and got != truth
        if right:
            self.right += 1
            self.rightcertain += conf == "certain"
        if wrong:
            self.wrongcertain += conf == "certain"
            self.wronglikely += conf == "likely"
        if truth is not None and entry["kind"] != "short":
            self.identicalwrong += bool(answer["identical"]) != (entry["kind"] == "identical")
        # Frames of silence are valid frames; random bytes and PCM are not.
        self.spuadpcmwrong += bool(answer["spuadpcm"]) != (entry["kind"] not in ("random", "pcm16"))


def evaluate(entries, answers):
    kinds = collections.defaultdict(tally)
    # Correlated material, as the bars count it: stereo whose channels are
    # alike, and mono stored as two identical channels.
    kinds[CORRELATED] = tally()
    variants = collections.defaultdict(tally)
    bad = []  # (entry, answer) of wrong answers, for the listing
    for e in entries:
        a = answers[e["abspath"]]
        kinds[e["kind"]].add(e, a)
        if e["kind"] in ("correlated", "identical"):
            kinds[CORRELATED].add(e, a)
        if e["kind"] in ("correlated", "identical", "independent"):
            v = e["variant"]
            variants[f"last {v.get('last')}"].add(e, a)
            variants[f"flags {v.get('flags')}"].add(e, a)
            variants["common size" if e["interleave"] in COMMON else "odd size"].add(e, a)
        if a["interleave"] != e["interleave"] and (a["interleave"] is not None or
                                                   e["kind"] not in ("short",)):
            bad.append((e, a))
    return kinds, variants, bad


def report(kinds, variants, bad, entries, verbose):
    print("| kind | files | top-1 right | certain among right | wrong certain | wrong likely |")
    print("| --- | ---: | ---: | ---: | ---: | ---: |")
    for k in INTERLEAVED[:2] + [CORRELATED] + INTERLEAVED[2:]:
        t = kinds.get(k)
        if t:
            print(f"| {k} | {t.files} | {pct(t.right, t.files)} | {pct(t.rightcertain, t.right)} "
                  f"| {t.wrongcertain} | {t.wronglikely} |")
    for k in NOINTERLEAVE:
        t = kinds.get(k)
        if t:
            print(f"| {k} | {t.files} | null {pct(t.null, t.files)} | - | {t.wrongcertain} "
                  f"| {t.wronglikely} |")
    print()
    print("| kind | reasons given (null answers) | confidences | identical wrong | spuadpcm wrong |")
    print("| --- | --- | --- | ---: | ---: |")
    for k in INTERLEAVED + NOINTERLEAVE:
        t = kinds.get(k)
        if t:
            reasons = ", ".join(f"{r} {n}" for r, n in sorted(t.reasons.items(), key=str)) or "-"
            confs = ", ".join(f"{c} {n}" for c, n in sorted(t.confidences.items(), key=str))
            print(f"| {k} | {reasons} | {confs} | {t.identicalwrong} | {t.spuadpcmwrong} |")
    print()
    print("| correlated, identical and independent files by variant | files | top-1 right "
          "| certain among right |")
    print("| --- | ---: | ---: | ---: |")
    for name in sorted(variants):
        t = variants[name]
        print(f"| {name} | {t.files} | {pct(t.right, t.files)} | {pct(t.rightcertain, t.right)} |")
    if verbose and bad:
        print()
        print("Wrong or missing answers:")
        for e, a in bad:
            print(f"  {e['path']} {e['kind']} true {e['interleave']} got {a['interleave']} "
                  f"{a['confidence']} {a['reason']} size {e.get('size')} {json.dumps(e['variant'])}")


# The accuracy bars, in one place: what the method must reach. Over a full
# corpus (300 files a seed) they hold with room on every seed (docs/probe.md).
# A slice (--slice: CTest's 40 files of at most 256 KiB, 14 of them
# correlated, tests/probe_corpus_test.py) is judged only on what its size
# can hold: every identical file right, `certain` and said to be identical
# (as on every full corpus), and correlated top-1 with two misses to spare
# in 14 (every slice of seeds 3, 4, 7 to 10, 17 and 18 had at most one). A
# change of the method or of the corpus resets these from its figures.
TOP1 = {CORRELATED: 0.97, "independent": 0.70}  # least top-1, full corpus
CERTAIN_AMONG_RIGHT = 0.90                      # on correlated material, full corpus
SLICE_TOP1 = {"correlated": 0.85}               # least top-1, slice
SLICE_IDENTICAL_ALL_CERTAIN = True              # every identical file right and certain


def bars(kinds, slice_=False):
    """[(text, held)] for every bar: the rates of a full corpus, or with
    `slice_` those of a slice; then what every file must keep (no wrong
    certain, the reasons of files without an interleave) and the
    wrong-likely rate."""
    out = []

    def get(k):
        return kinds.get(k, tally())

    for k, need in (SLICE_TOP1 if slice_ else TOP1).items():
        t = get(k)
        out.append((f"{k}: top-1 {pct(t.right, t.files)} >= {need:.0%}",
                    t.files > 0 and t.right >= need * t.files))
    if not slice_:
        t = get(CORRELATED)
        out.append((f"{CORRELATED}: certain among right {pct(t.rightcertain, t.right)} "
                    f">= {CERTAIN_AMONG_RIGHT:.0%}",
                    t.right > 0 and t.rightcertain >= CERTAIN_AMONG_RIGHT * t.right))
    elif SLICE_IDENTICAL_ALL_CERTAIN:
        t = get("identical")
        out.append((f"identical: right and certain {t.rightcertain} of {t.files}, "
                    f"said to be identical {t.files - t.identicalwrong} of {t.files}",
                    t.files > 0 and t.rightcertain == t.files and t.identicalwrong == 0))
    each = [t for k, t in kinds.items() if k != CORRELATED]
    total = sum(t.files for t in each)
    wrongcertain = sum(t.wrongcertain for t in each)
    wronglikely = sum(t.wronglikely for t in each)
    out.append((f"wrong certain: {wrongcertain} == 0", wrongcertain == 0))
    out.append((f"wrong likely: {wronglikely} of {total} <= 5%", wronglikely <= 0.05 * total))
    reasons = {"silence": "silence", "random": "not spu adpcm", "pcm16": "not spu adpcm"}
    for k, reason in reasons.items():
        t = get(k)
        out.append((f"{k}: null with reason \"{reason}\" {t.reasons[reason]} of {t.files}",
                    t.reasons[reason] == t.files))
    t = get("onechannel")
    sure = t.confidences["certain"] + t.confidences["likely"]
    out.append((f"onechannel: null or unsure, {t.files - sure} of {t.files}", sure == 0))
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("manifest", nargs="+", help="one or more corpus manifests")
    parser.add_argument("--probe", help="probe command, files appended (default: weftor-probe --json)")
    parser.add_argument("--batch", type=int, default=16, help="files per probe call")
    parser.add_argument("-j", "--jobs", type=int, default=min(8, os.cpu_count() or 1),
                        help="probe calls at once")
    parser.add_argument("--report-only", action="store_true", help="exit 0 even when a bar fails")
    parser.add_argument("--slice", action="store_true",
                        help="judge a small slice: its own bars (SLICE_TOP1) instead of the "
                             "full corpus's rates, which need a few hundred files to mean anything")
    parser.add_argument("-v", "--verbose", action="store_true", help="list the wrong answers")
    args = parser.parse_args()
    try:
        command = shlex.split(args.probe) if args.probe else defaultprobe()
        entries = []
        for manifest in args.manifest:
            base = os.path.dirname(os.path.abspath(manifest))
            with open(manifest) as f:
                for line in f:
                    if line.strip():
                        e = json.loads(line)
                        e["abspath"] = os.path.join(base, e["path"])
                        entries.append(e)
        if not entries:
            raise Failure("empty manifest")
        started = time.monotonic()
        answers = runprobe(command, [e["abspath"] for e in entries], args.batch, args.jobs)
        elapsed = time.monotonic() - started
    except (Failure, OSError, ValueError) as e:
        print(f"probe_accuracy: {e}", file=sys.stderr)
        return 2
    seeds = sorted({e.get("seed") for e in entries}, key=str)
    size = sum(e.get("size", 0) for e in entries)
    print(f"{len(entries)} files ({size / (1 << 20):.1f} MiB), corpus seed "
          f"{', '.join(map(str, seeds))}; probe: {' '.join(command)}; {elapsed:.1f} s")
    print()
    kinds, variants, bad = evaluate(entries, answers)
    report(kinds, variants, bad, entries, args.verbose)
    print()
    failed = 0
    for text, held in bars(kinds, args.slice):
        print(f"{'ok  ' if held else 'FAIL'} {text}")
        failed += not held
    if failed:
        print(f"{failed} bar(s) failed")
        return 0 if args.report_only else 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
