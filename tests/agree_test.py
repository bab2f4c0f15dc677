#!/usr/bin/env python3
"""The same inputs give byte-identical outputs on every platform.

Each command runs one build of weftor (its program, after the emulator that
runs it, if any); each converts the same seeded random inputs at five size
pairs, and every output must equal the frame-by-frame model's, and so every
other build's. The digests are printed as a table, one column per build.

    python3 tests/agree_test.py build/test/weftor \\
        "qemu-s390x-static -L /usr/s390x-linux-gnu build/s390x/weftor" ...

Exits 77 (skipped) when an emulator named is not installed; under CI=true
that fails instead.
"""

import hashlib
import os
import random
import shlex
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fault_test import model  # noqa: E402  (the suite's own statement of the conversion)

# inblocksize, outblocksize, input length: small and large blocks on either
# side, block sizes past the buffers, and lengths that end inside a block
# pair and inside a frame.
CASES = [
    (16, 16384, 3 * (1 << 20) + 16 * 1000 + 5),
    (2048, 16, 2 * (1 << 20) + 2048 + 48),
    (16384, 2048, 1 << 20),
    (48, 1048576, 2 * (1 << 20) + 7),
    (1048576, 4096, 3 * (1 << 20) + 160),
]


def main():
    commands = [shlex.split(c) for c in sys.argv[1:]]
    if not commands:
        sys.exit(__doc__)
    for command in commands:
        if shutil.which(command[0]) is None:
            print(f"skipped: {command[0]} is not installed")
            sys.exit(1 if os.environ.get("CI") == "true" else 77)
    names = [os.path.basename(os.path.dirname(os.path.abspath(c[-1]))) for c in commands]
    print(f"{'in':>8} {'out':>8} {'bytes':>8}  model    " + " ".join(f"{n:8}" for n in names))
    failures = 0
    with tempfile.TemporaryDirectory(prefix="weftor-agree-") as work:
        for e, g, length in CASES:
            data = random.Random(f"{e} {g} {length}").randbytes(length)
            inpath = os.path.join(work, "in")
            with open(inpath, "wb") as f:
                f.write(data)
            expected = hashlib.sha256(model(data, e, g)).hexdigest()
            digests = []
            for command in commands:
                outpath = os.path.join(work, "out")
                result = subprocess.run(command + [inpath, outpath, str(e), str(g)], capture_output=True, timeout=300)
                if result.returncode != 0:
                    digests.append(f"status {result.returncode}")
                else:
                    with open(outpath, "rb") as f:
                        digests.append(hashlib.sha256(f.read()).hexdigest())
                    os.remove(outpath)
            print(f"{e:8} {g:8} {length:8}  {expected[:8]} " + " ".join(f"{d[:8]:8}" for d in digests))
            wrong = [n for n, d in zip(names, digests) if d != expected]
            if wrong:
                failures += 1
                print(f"    differs from the model: {', '.join(wrong)}")
    if failures:
        sys.exit(f"{failures} of {len(CASES)} size pairs give different outputs")
    print(f"all {len(commands)} builds agree with the model at {len(CASES)} size pairs")


if __name__ == "__main__":
    main()
