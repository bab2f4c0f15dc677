#!/usr/bin/env python3
"""Stands in for tests that cannot run here: prints why and exits 77
(skipped), or 1 under CI=true, where everything the tests need is installed."""
import os
import sys

print("skipped:", " ".join(sys.argv[1:]))
sys.exit(1 if os.environ.get("CI") == "true" else 77)
