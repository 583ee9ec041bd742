#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Times two shell commands in pairs, the order swapped each pair, with a
preparation before each run: pairs.py N PREPARE A B. Prints the medians of
A and B in seconds, the median of the pairs' ratios B/A and their range."""
import statistics
import subprocess
import sys
import time

n, prepare, a, b = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]


def timed(command):
    subprocess.run(prepare, shell=True, check=True)
    t = time.monotonic()
    subprocess.run(command, shell=True, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return time.monotonic() - t


ta, tb = [], []
for i in range(n):
    if i % 2:
        tb.append(timed(b)); ta.append(timed(a))
    else:
        ta.append(timed(a)); tb.append(timed(b))
ratios = [y / x for x, y in zip(ta, tb)]
print(f"{statistics.median(ta):.3f} {statistics.median(tb):.3f} {statistics.median(ratios):.3f} "
      f"{min(ratios):.3f} {max(ratios):.3f}")
