#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# What the flush before a finished name costs, called by bench/run:
# BIN_DIR WORK_DIR RUNS. Prints its markdown section. A 75 s 1080p30 clip at
# "archive" (DNxHR HQX) gives an output of about 2 GB in WORK_DIR's file system.
set -euo pipefail
bin=$(cd "$1" && pwd) work=$2
cli=$bin/src/cli/video-converter-cli
dir=$work/flush
mkdir -p "$dir/out"
[ -f "$dir/in75.mp4" ] || ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=75" \
  -f lavfi -i "sine=duration=75" -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac "$dir/in75.mp4"
rm -rf "$dir/out"/*
(cd "$dir" && strace -f --seccomp-bpf -T -y -o trace -e trace=fdatasync,fsync,renameat2 \
  "$cli" --quiet --allow-sleep -q archive -o out in75.mp4)
size=$(stat -c %s "$dir"/out/*.mov)
python3 - "$dir/trace" "$size" "$(df -T "$dir" | awk 'NR==2{print $2}')" <<'PY'
import re, sys
lines = open(sys.argv[1]).read().splitlines()
def secs(l):
    m = re.search(r"<([0-9.]+)>$", l)
    return float(m.group(1)) if m else 0.0
rename = next(i for i, l in enumerate(lines) if "renameat2(" in l and ".video-converter-part-" in l)
before = [l for l in lines[:rename] if "fdatasync(" in l and ".video-converter-part-" in l]
after = [l for l in lines[rename:] if "fsync(" in l]
print()
print("## 8. Flushing a finished file before its name")
print()
print(f"What the flush costs that makes a finished name survive a power cut: the command line converting a 75 s 1080p30 clip at \"archive\" (DNxHR HQX) into a {int(sys.argv[2]) / 1e9:.2f} GB output on this machine's {sys.argv[3]} file system, traced with `strace -f --seccomp-bpf -T -y -e trace=fdatasync,fsync,renameat2` (`bench/flush.sh`). The temporary is written to disk every half second while ffmpeg writes it, so the flush before the move waits only for the last moments.")
print()
print("| flushes while it grew | the last one before the move (ms) | the directory's after it (ms) |")
print("|---|---|---|")
print(f"| {len(before) - 1} | {secs(before[-1]) * 1000:.1f} | {secs(after[0]) * 1000 if after else 0:.1f} |")
PY
