#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The web target, called by bench/run: BIN_DIR WORK_DIR RUNS. Prints its
# markdown section: the program against the same ffmpeg command on section
# 1's 10 s 1080p clip, and each quality level's speed and size.
set -euo pipefail
bin=$(cd "$1" && pwd) work=$2 runs=$3
here=$(cd "$(dirname "$0")" && pwd)
cli=$bin/src/cli/video-converter-cli
dir=$work/web
mkdir -p "$dir/out"
in=$work/in1080.mp4
# The command the program runs for it, less its progress and temporary.
cat >"$dir/record" <<SH
#!/bin/sh
printf '%s\n' "\$@" > "$dir/cmd"
exec ffmpeg "\$@"
SH
chmod +x "$dir/record"
(cd "$dir" && rm -rf out/* && FFMPEG_PATH="$dir/record" "$cli" --quiet --allow-sleep --target web -o out "$in")
args=$(python3 - "$dir/cmd" <<'PY'
import shlex, sys
a = open(sys.argv[1]).read().split("\n")[:-1]
out, i = [], 0
while i < len(a):
    if a[i] == "-progress":
        i += 2
        continue
    if a[i] == "-f" and i + 3 < len(a) and a[i + 2] == "-y":
        i += 4
        continue
    out.append(a[i])
    i += 1
print(" ".join(shlex.quote(x) for x in out))
PY
)
line=$(cd "$dir" && python3 "$here/pairs.py" "$runs" "rm -rf out/* direct.mp4" \
  "ffmpeg -nostdin $args direct.mp4" \
  "$cli --quiet --allow-sleep --target web -o out $in")
read -r a b ratio lo hi <<<"$line"
echo
echo "## 9. The web target"
echo
echo "\`video-converter-cli --target web\` (medium) against the same ffmpeg command run directly, on the 10 s 1080p clip of section 1, $runs pairs with the order swapped each pair (\`bench/web.sh\`, $(nproc) cores). The program's side includes its probe, its temporary and the flush before the rename. Goal: at most 1.03."
echo
echo "| case | ffmpeg alone, median (s) | program, median (s) | ratio (median of pairs) | range of pairs |"
echo "|---|---|---|---|---|"
echo "| 1080p web, medium | $a | $b | $ratio | $lo – $hi |"
echo
echo "Size and speed of each quality level on the same clip (one run each, the program alone):"
echo
echo "| quality | seconds for 10 s | speed | size per minute |"
echo "|---|---|---|---|"
for q in low medium high archive; do
  rm -rf "$dir/out"/*
  s=$(python3 -c 'import subprocess as s, sys, time
t = time.monotonic(); s.run(sys.argv[1:], stdout=s.DEVNULL, stderr=s.DEVNULL, check=True)
print(f"{time.monotonic() - t:.2f}")' "$cli" --quiet --allow-sleep --target web -q "$q" -o "$dir/out" "$in")
  size=$(stat -c %s "$dir"/out/*.mp4)
  python3 -c 'import sys; q, s, b = sys.argv[1], float(sys.argv[2]), int(sys.argv[3])
print(f"| {q} | {s:.2f} | {10 / s:.2g}× | {b * 6 / 1e6:.1f} MB |")' "$q" "$s" "$size"
done
