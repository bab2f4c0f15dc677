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
`spuadpcm` and `reason` (`channels`, when missing, is two). Prints Markdown tables: per kind the files, top-1
accuracy, the share of `certain` among the right answers, wrong `certain`
and wrong `likely` counts, and the same over the files of 8 block pairs or
more; the share of right answers per confidence word, pooled and on the
lowest seed; the reasons and confidences given, and how often the
`identical` and `spuadpcm` keys are wrong (reported, no bar); accuracy per
variant (last block, flags, common or odd block size). Then the bars, the
rates on files of 8 block pairs or more, pooled over the manifests given:

  - every kind of alike stereo (correlated, identical, antiphase,
    partialantiphase, quieter, nearmono, hardpanned): top-1 at least 97%,
    `certain` among the right answers at least 90%;
  - delayed, delayednegated and independent: top-1 at least 90%, `certain`
    among right at least 60%;
  - over every file: no wrong answer `certain`, wrong `likely` answers at
    most 2%; no stereo of 8 block pairs or more called one channel;
  - silence, random bytes and 16-bit PCM always null with the right reason;
    one channel only null or `unsure`, never `certain` or `likely`.

With --slice (CTest's slice of 40 files, tests/probe_corpus_test.py) the
rates are those a slice can hold instead: every identical file right,
`certain` and said to be identical, and top-1 on the alike kinds together
at SLICE_ALIKE_TOP1; what every file must keep is judged as on a full
corpus. The slice bars are the constants under "The slice's bars" below.

A wrong answer is an interleave other than the true one, a true one at
another offset (the byte where the data starts: the manifest's `offset`,
or one that differs from it only by whole block pairs of zero bytes; a
probe that gives no `offset` starts at 0), or any interleave where there
is none. Where the corpus has files with a prefix (bench/corpus.py
--prefixed), a table gives them by prefix kind, and two more bars hold on
the alike kinds' files of 8 block pairs or more: offset and interleave
right on 95% of them pooled, and on 90% behind each kind of prefix.
Where it has files of 3 to 8 channels (bench/corpus.py --multichannel), a
table gives the files by channel count, and two more bars hold on those
of 8 blocks a channel or more: count and interleave right on 90% of them
pooled and 85% of each count; over every file, no `certain` or `likely`
answer has a wrong count (a probe that gives no `channels` says two).
A wrong answer also counts the channels, and zero bytes before the data
by whole block groups.
`--prefix none` judges the files without a prefix alone (the bars above
are theirs), `--prefix some` those with one (and the files without an
interleave). Exits 1 when a bar fails (0 with --report-only), 2
when the probe cannot be run or its output is not what it should be.
Tune on some corpus seeds and report on others (bench/corpus.py --seed):
docs/probe.md says which are which.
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
# Stereo whose channels are alike, whatever their sign and level.
ALIKE = ["correlated", "identical", "antiphase", "partialantiphase", "quieter", "nearmono",
         "hardpanned"]
DELAYED = ["delayed", "delayednegated"]
INTERLEAVED = ALIKE + DELAYED + ["independent", "short"]
# Files of 3 to 8 channels (bench/corpus.py --multichannel), and their bars
# on files of PAIRS blocks a channel or more: channel count and interleave
# right on MULTIPOOLED of them together and MULTIEACH of each count (the
# offset too is in the table, and in every answer's rightness elsewhere).
MULTI = "multichannel"
MULTIPOOLED = 0.90
MULTIEACH = 0.85
# The rate bars are judged on files of this many block pairs or more.
PAIRS = 8
# kind: (top-1, certain among right), on files of PAIRS block pairs or more.
RATES = {**{k: (0.97, 0.90) for k in ALIKE}, **{k: (0.90, 0.60) for k in DELAYED},
         "independent": (0.90, 0.60)}
CONFIDENCES = ["certain", "likely", "unsure"]
CORRELATED = "correlated and identical"
NOINTERLEAVE = ["onechannel", "silence", "random", "pcm16"]
COMMON = {0x10, 0x20, 0x30, 0x40, 0x80, 0x100, 0x200, 0x400, 0x800, 0x1000, 0x1800, 0x2000,
          0x4000, 0x6000, 0x8000, 0x10000, 0x20000}
KEYS = ("file", "interleave", "confidence", "identical", "spuadpcm", "reason")
# Prefixes before the data (bench/corpus.py --prefixed), and their bars.
PREFIXES = ["zeros", "header", "marker", "text", "archive"]
PREFIXPOOLED = 0.95
PREFIXEACH = 0.90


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
        self.onechannel = 0  # stereo of PAIRS block pairs or more called one channel
        self.wrongcount = 0  # certain or likely answers with another channel count
        self.layoutright = 0  # channel count and interleave right, whatever the offset
        self.long = None     # the same counts over files of PAIRS block pairs or more

    def add(self, entry, answer, right, sub=True):
        """Counts one file; `right`: its interleave and offset are (rightanswer)."""
        self.files += 1
        truth = entry["interleave"]
        got = answer["interleave"]
        conf = answer["confidence"]
        self.confidences[conf] += 1
        if got is None:
            self.null += 1
            self.reasons[answer["reason"]] += 1
        wrong = got is not None and not right
        if right:
            self.right += 1
            self.rightcertain += conf == "certain"
        if wrong:
            self.wrongcertain += conf == "certain"
            self.wronglikely += conf == "likely"
        if got is not None and conf in ("certain", "likely"):
            self.wrongcount += answerchannels(answer) != truechannels(entry)
        self.layoutright += (truth is not None and got == truth
                             and answerchannels(answer) == truechannels(entry))
        if truth is not None and entry["kind"] != "short":
            self.identicalwrong += bool(answer["identical"]) != (entry["kind"] == "identical")
        # Frames of silence are valid frames; random bytes and PCM are not.
        self.spuadpcmwrong += bool(answer["spuadpcm"]) != (entry["kind"] not in ("random", "pcm16"))
        if sub and truth is not None and pairs(entry) >= PAIRS:
            self.onechannel += (got is None and answer["reason"] == "one channel"
                                and truechannels(entry) == 2)
            if self.long is None:
                self.long = tally()
            self.long.add(entry, answer, right, sub=False)


def truechannels(entry):
    """The channels whose blocks alternate: 1 for one channel, 0 for files
    without any (silence, random bytes, PCM)."""
    if entry["interleave"]:
        return entry.get("channels", 2)
    return 1 if entry["kind"] == "onechannel" else 0


def answerchannels(answer):
    """The channels the probe answered; 2 from a probe that says none."""
    return answer.get("channels", 2) if answer["interleave"] is not None else None


def pairs(entry):
    """Blocks a channel (block pairs in stereo) in a file with an interleave,
    after its prefix."""
    if not entry["interleave"]:
        return 0
    group = truechannels(entry) * entry["interleave"]
    return (entry.get("size", 0) - (entry.get("offset") or 0)) // group


def offsetright(entry, answer):
    """Whether the answer's offset is where the data starts: the manifest's
    offset, or one that differs from it by whole block groups (pairs in
    stereo) of zero bytes (silence either way). A probe that gives none
    starts at 0."""
    truth = entry.get("offset") or 0
    got = answer.get("offset") or 0
    if got == truth:
        return True
    if got < 0 or (got - truth) % (truechannels(entry) * entry["interleave"]) != 0:
        return False
    low, high = sorted((got, truth))
    with open(entry["abspath"], "rb") as f:
        f.seek(low)
        gap = f.read(high - low)
    return len(gap) == high - low and not any(gap)


def rightanswer(entry, answer):
    return (answer["interleave"] is not None and answer["interleave"] == entry["interleave"]
            and answerchannels(answer) == truechannels(entry) and offsetright(entry, answer))


def evaluate(entries, answers):
    kinds = collections.defaultdict(tally)
    # Correlated material, as the bars count it: stereo whose channels are
    # alike, and mono stored as two identical channels.
    kinds[CORRELATED] = tally()
    variants = collections.defaultdict(tally)
    # Files with an interleave by their prefix ("none" without one): every
    # stereo kind, and the alike kinds alone for the bars.
    prefixes = collections.defaultdict(tally)
    alikeprefixes = collections.defaultdict(tally)
    # Per confidence word, per seed: [right, given].
    reliability = collections.defaultdict(lambda: collections.defaultdict(lambda: [0, 0]))
    bad = []  # (entry, answer) of wrong answers, for the listing
    counts = collections.defaultdict(tally)  # files with an interleave by their channels
    for e in entries:
        a = answers[e["abspath"]]
        # Judged once: the offset's may read the file.
        right = e["interleave"] is not None and rightanswer(e, a)
        kinds[e["kind"]].add(e, a, right)
        if e["kind"] in ("correlated", "identical"):
            kinds[CORRELATED].add(e, a, right)
        if a["interleave"] is not None and a["confidence"] in CONFIDENCES:
            r = reliability[a["confidence"]][e.get("seed")]
            r[0] += right
            r[1] += 1
        if e["interleave"] is not None and e["kind"] != "short":
            counts[truechannels(e)].add(e, a, right)
        if e["interleave"] is not None:
            prefix = e["variant"].get("prefix", "none")
            prefixes[prefix].add(e, a, right)
            if e["kind"] in ALIKE:
                alikeprefixes[prefix].add(e, a, right)
        if e["kind"] in INTERLEAVED and e["kind"] != "short":
            v = e["variant"]
            variants[f"last {v.get('last')}"].add(e, a, right)
            variants[f"flags {v.get('flags')}"].add(e, a, right)
            variants["common size" if e["interleave"] in COMMON else "odd size"].add(e, a, right)
        nothing = e["interleave"] is None and a["interleave"] is None
        if not right and not nothing and (a["interleave"] is not None or e["kind"] != "short"):
            bad.append((e, a))
    return kinds, variants, reliability, bad, prefixes, alikeprefixes, counts


def row(name, t):
    """A table's line for the files of `t` with an interleave."""
    l = t.long or tally()
    return (f"| {name} | {t.files} | {pct(t.right, t.files)} | {pct(t.rightcertain, t.right)} "
            f"| {t.wrongcertain} | {t.wronglikely} | {l.files} | {pct(l.right, l.files)} "
            f"| {pct(l.rightcertain, l.right)} |")


def report(kinds, variants, reliability, bad, entries, verbose, prefixes, counts):
    print(f"| kind | files | top-1 right | certain among right | wrong certain | wrong likely "
          f"| files of {PAIRS}+ block pairs | top-1 there | certain among right there |")
    print("| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: |")
    for k in INTERLEAVED[:2] + [CORRELATED] + INTERLEAVED[2:]:
        t = kinds.get(k)
        if t:
            print(row(k, t))
    t = kinds.get(MULTI)
    if t:
        print(row(MULTI, t))
    for k in NOINTERLEAVE:
        t = kinds.get(k)
        if t:
            print(f"| {k} | {t.files} | null {pct(t.null, t.files)} | - | {t.wrongcertain} "
                  f"| {t.wronglikely} | | | |")
    if any(n != 2 for n in counts):
        print()
        print(f"| channels | files | count and interleave right | and the offset | certain among "
              f"right | wrong certain | wrong likely | files of {PAIRS}+ blocks a channel "
              f"| count and interleave right there | and the offset there |")
        print("| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: |")
        for n in sorted(counts):
            t, l = counts[n], counts[n].long or tally()
            print(f"| {n} | {t.files} | {pct(t.layoutright, t.files)} | {pct(t.right, t.files)} "
                  f"| {pct(t.rightcertain, t.right)} | {t.wrongcertain} | {t.wronglikely} "
                  f"| {l.files} | {pct(l.layoutright, l.files)} | {pct(l.right, l.files)} |")
    if any(p != "none" for p in prefixes):
        print()
        print(f"| prefix | files | offset and interleave right | certain among right | wrong certain "
              f"| wrong likely | files of {PAIRS}+ block pairs | right there "
              f"| certain among right there |")
        print("| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: |")
        for p in ["none"] + PREFIXES:
            t = prefixes.get(p)
            if t:
                print(row(p, t))
    print()
    print("| confidence | answers with an interleave | right | lowest seed |")
    print("| --- | ---: | ---: | ---: |")
    for c in CONFIDENCES:
        seeds = reliability.get(c, {})
        right = sum(r for r, _ in seeds.values())
        given = sum(n for _, n in seeds.values())
        low = min(seeds.items(), key=lambda kv: kv[1][0] / kv[1][1], default=None)
        lowest = f"{pct(low[1][0], low[1][1])} (seed {low[0]}, {low[1][1]} answers)" if low else "-"
        print(f"| {c} | {given} | {pct(right, given)} | {lowest} |")
    print()
    print("| kind | reasons given (null answers) | confidences | identical wrong | spuadpcm wrong |")
    print("| --- | --- | --- | ---: | ---: |")
    for k in INTERLEAVED + [MULTI] + NOINTERLEAVE:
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
            print(f"  {e['path']} {e['kind']} true {truechannels(e)} x {e['interleave']} "
                  f"got {answerchannels(a)} x {a['interleave']} "
                  f"{a['confidence']} {a['reason']} size {e.get('size')} {json.dumps(e['variant'])}")


# The slice's bars (--slice): what 40 files of at most 256 KiB can judge.
# Its 22 alike files are judged together, on every length: the full
# corpus's rate for them over all lengths, about 93%, gives 20.5 right on
# average with a spread of 1.2, so 80% (18) holds two spreads below it
# (seed 3 gives 19). Its identical files must all be right, certain and said
# to be identical, as nearly every one of a full corpus is. A change of the
# method or of the corpus resets these from its figures (docs/probe.md).
SLICE_ALIKE_TOP1 = 0.80
SLICE_IDENTICAL_ALL_CERTAIN = True


def bars(kinds, slice_=False):
    """[(text, held)] for every bar: the rates of a full corpus, or with
    `slice_` those of a slice; then what every file must keep (no wrong
    certain, the reasons of files without an interleave, stereo never one
    channel) and the wrong-likely rate."""
    out = []

    def get(k):
        return kinds.get(k, tally())

    for k, (top, certain) in ({} if slice_ else RATES).items():
        t = get(k).long or tally()
        out.append((f"{k}, {PAIRS}+ block pairs: top-1 {pct(t.right, t.files)} >= {top:.0%}",
                    t.files > 0 and t.right >= top * t.files))
        out.append((f"{k}, {PAIRS}+ block pairs: certain among right "
                    f"{pct(t.rightcertain, t.right)} >= {certain:.0%}",
                    t.right > 0 and t.rightcertain >= certain * t.right))
    if slice_:
        files = sum(get(k).files for k in ALIKE)
        right = sum(get(k).right for k in ALIKE)
        out.append((f"alike kinds together: top-1 {pct(right, files)} >= {SLICE_ALIKE_TOP1:.0%}",
                    files > 0 and right >= SLICE_ALIKE_TOP1 * files))
        if SLICE_IDENTICAL_ALL_CERTAIN:
            t = get("identical")
            out.append((f"identical: right and certain {t.rightcertain} of {t.files}, "
                        f"said to be identical {t.files - t.identicalwrong} of {t.files}",
                        t.files > 0 and t.rightcertain == t.files and t.identicalwrong == 0))
    each = [t for k, t in kinds.items() if k != CORRELATED]
    total = sum(t.files for t in each)
    wrongcertain = sum(t.wrongcertain for t in each)
    wronglikely = sum(t.wronglikely for t in each)
    onechannel = sum(t.onechannel for k, t in kinds.items() if k != CORRELATED)
    out.append((f"wrong certain: {wrongcertain} == 0", wrongcertain == 0))
    out.append((f"wrong likely: {wronglikely} of {total} <= 2%", wronglikely <= 0.02 * total))
    out.append((f"stereo of {PAIRS}+ block pairs called one channel: {onechannel} == 0",
                onechannel == 0))
    wrongcount = sum(t.wrongcount for t in each)
    out.append((f"certain or likely with a wrong channel count: {wrongcount} == 0",
                wrongcount == 0))
    reasons = {"silence": "silence", "random": "not spu adpcm", "pcm16": "not spu adpcm"}
    for k, reason in reasons.items():
        t = get(k)
        out.append((f"{k}: null with reason \"{reason}\" {t.reasons[reason]} of {t.files}",
                    t.reasons[reason] == t.files))
    t = get("onechannel")
    sure = t.confidences["certain"] + t.confidences["likely"]
    out.append((f"onechannel: null or unsure, {t.files - sure} of {t.files}", sure == 0))
    return out


def prefixbars(alikeprefixes):
    """[(text, held)] for files with a prefix, where the corpus has them: on
    the alike kinds' files of PAIRS block pairs or more, offset and
    interleave right on PREFIXPOOLED of them pooled and PREFIXEACH in each
    prefix kind."""
    out = []
    longs = {p: t.long for p, t in alikeprefixes.items() if p != "none" and t.long}
    if not longs:
        return out
    files = sum(t.files for t in longs.values())
    right = sum(t.right for t in longs.values())
    out.append((f"alike kinds with a prefix, {PAIRS}+ block pairs: offset and interleave right "
                f"{pct(right, files)} >= {PREFIXPOOLED:.0%}", right >= PREFIXPOOLED * files))
    for p in PREFIXES:
        t = longs.get(p)
        if t:
            out.append((f"alike kinds behind {p}, {PAIRS}+ block pairs: offset and interleave "
                        f"right {pct(t.right, t.files)} >= {PREFIXEACH:.0%}",
                        t.right >= PREFIXEACH * t.files))
    return out


def multibars(counts):
    """[(text, held)] for files of 3 to 8 channels, where the corpus has
    them: on files of PAIRS blocks a channel or more, channel count and
    interleave right on MULTIPOOLED of them together and MULTIEACH of each
    count."""
    longs = {n: t.long for n, t in counts.items() if n > 2 and t.long}
    if not longs:
        return []
    files = sum(t.files for t in longs.values())
    right = sum(t.layoutright for t in longs.values())
    out = [(f"3 to 8 channels, {PAIRS}+ blocks a channel: count and interleave right "
            f"{pct(right, files)} >= {MULTIPOOLED:.0%}", right >= MULTIPOOLED * files)]
    for n in sorted(longs):
        t = longs[n]
        out.append((f"{n} channels, {PAIRS}+ blocks a channel: count and interleave right "
                    f"{pct(t.layoutright, t.files)} >= {MULTIEACH:.0%}",
                    t.layoutright >= MULTIEACH * t.files))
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
                        help="judge a small slice: its own bars (SLICE_ALIKE_TOP1, identical "
                             "files all certain) instead of the full corpus's rates")
    parser.add_argument("--prefix", choices=["any", "none", "some"], default="any",
                        help="judge only the files without a prefix (none), or those with one "
                             "and the files without an interleave (some); default any")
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
                        prefixed = bool(e.get("offset"))
                        if args.prefix == "none" and prefixed:
                            continue
                        if args.prefix == "some" and not prefixed and e.get("interleave"):
                            continue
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
    kinds, variants, reliability, bad, prefixes, alikeprefixes, counts = evaluate(entries, answers)
    report(kinds, variants, reliability, bad, entries, args.verbose, prefixes, counts)
    print()
    failed = 0
    for text, held in bars(kinds, args.slice) + prefixbars(alikeprefixes) + multibars(counts):
        print(f"{'ok  ' if held else 'FAIL'} {text}")
        failed += not held
    if failed:
        print(f"{failed} bar(s) failed")
        return 0 if args.report_only else 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
