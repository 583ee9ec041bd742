#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Several files at once, called by bench/run: BIN_DIR WORK_DIR RUNS.
# Prints a markdown section on standard output: 12 clips of 15 s at 1080p
# and 4 of 10 s at 4K with --jobs auto, --jobs 1 and the same plain ffmpeg
# commands K at a time with T threads, with the peak memory of all ffmpeg
# together; then the same on 2 cores (taskset -c 0,1), where the plain runs
# are K = 1 and 2 only. BENCH_JOBS_QUICK=1 leaves out the 2 cores' part.
set -euo pipefail
bin=$(cd "$1" && pwd) work=$2 runs=$3
cli=$bin/src/cli/video-converter-cli
dir=$work/jobs
mkdir -p "$dir/hd" "$dir/uhd"
cores=$(nproc)

for i in $(seq 12); do
  [ -f "$dir/hd/clip$i.mp4" ] || ffmpeg -nostdin -v error -f lavfi \
    -i "testsrc2=size=1920x1080:rate=30:duration=15" -f lavfi -i "sine=frequency=$((300 + i * 40)):duration=15" \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -shortest "$dir/hd/clip$i.mp4"
done
for i in $(seq 4); do
  [ -f "$dir/uhd/clip$i.mp4" ] || ffmpeg -nostdin -v error -f lavfi \
    -i "testsrc2=size=3840x2160:rate=30:duration=10" -f lavfi -i "sine=frequency=$((300 + i * 40)):duration=10" \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -shortest "$dir/uhd/clip$i.mp4"
done

# One plain ffmpeg command as the program runs it for a 1080p (dnxhr_sq) or
# 4K (dnxhr_hq at medium) clip: THREADS (0: ffmpeg's own) OUT FILE.
cat >"$dir/one.sh" <<'SH'
#!/bin/bash
t=$1 out=$2 f=$3
b=$(basename "$f" .mp4)
h=$(ffprobe -v error -select_streams v:0 -show_entries stream=height -of csv=p=0 "$f")
p=dnxhr_sq; [ "$h" -gt 1080 ] && p=dnxhr_hq
th=(); [ "$t" -gt 0 ] && th=(-threads "$t")
ffmpeg -hide_banner -loglevel info -progress "$out/$b.progress" "${th[@]}" -i "$f" -c:v dnxhd \
  -profile:v "$p" -pix_fmt yuv422p "${th[@]}" -c:a pcm_s16le -f mov -y "$out/$b.mov" \
  2>"$out/$b.log" </dev/null || exit
# On disk before it counts as done, as the program's output is before its name.
exec sync -d "$out/$b.mov"
SH
chmod +x "$dir/one.sh"

# Runs a command and prints its seconds and the peak of the summed RSS of
# every ffmpeg below it (MB), sampled every 50 ms.
cat >"$dir/measure.py" <<'PY'
import os, subprocess, sys, time
def tree_rss(root):
    kids, rss = {}, {}
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/stat") as f:
                s = f.read()
            comm = s[s.index("(") + 1:s.rindex(")")]
            fields = s[s.rindex(")") + 2:].split()
            kids.setdefault(int(fields[1]), []).append(int(pid))
            if comm == "ffmpeg":
                rss[int(pid)] = int(fields[21]) * os.sysconf("SC_PAGE_SIZE")
        except (OSError, ValueError):
            pass
    total, todo = 0, [root]
    while todo:
        p = todo.pop()
        total += rss.get(p, 0)
        todo.extend(kids.get(p, []))
    return total
t = time.monotonic()
child = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
peak = 0
while child.poll() is None:
    peak = max(peak, tree_rss(child.pid))
    time.sleep(0.05)
if child.returncode != 0:
    sys.exit(f"failed: {sys.argv[1:]}")
print(f"{time.monotonic() - t:.3f} {peak / 1e6:.0f}")
PY

fresh() { rm -rf "$dir/out" && mkdir -p "$dir/out"; }
# best of RUNS: prints "seconds peak_MB" of the fastest run.
best() {
  local r best_line="" line
  for r in $(seq "$runs"); do
    fresh
    line=$(python3 "$dir/measure.py" "$@")
    if [ -z "$best_line" ] || python3 -c 'import sys; sys.exit(0 if float(sys.argv[1]) < float(sys.argv[2]) else 1)' \
      "${line%% *}" "${best_line%% *}"; then best_line=$line; fi
  done
  echo "$best_line"
}
plain() { # K T (0 default) files...
  local k=$1 t=$2; shift 2
  best sh -c 'k=$1 t=$2 one=$3 out=$4; shift 4; printf "%s\0" "$@" | xargs -0 -n 1 -P "$k" "$one" "$t" "$out"' \
    plain "$k" "$t" "$dir/one.sh" "$dir/out" "$@"
}
program() { # JOBS files...
  local j=$1; shift
  best "$cli" --quiet --allow-sleep --jobs "$j" -o "$dir/out" "$@"
}

# One set: TITLE CORES KS... -- files...
table() {
  local title=$1 n=$2; shift 2
  local ks=()
  while [ "$1" != "--" ]; do ks+=("$1"); shift; done
  shift
  local one auto
  one=$(program 1 "$@")
  auto=$(program auto "$@")
  local rows=() best_s=""
  for k in "${ks[@]}"; do
    for t in 0 $(( (n + k - 1) / k )); do
      [ "$k" -eq 1 ] && [ "$t" -ne 0 ] && [ "$t" -eq "$n" ] && continue
      line=$(plain "$k" "$t" "$@")
      rows+=("$k $t $line")
      if [ -z "$best_s" ] || python3 -c 'import sys; sys.exit(0 if float(sys.argv[1]) < float(sys.argv[2]) else 1)' \
        "${line%% *}" "$best_s"; then best_s=${line%% *}; fi
    done
  done
  python3 - "$title" "$n" "$one" "$auto" "$best_s" "${rows[@]}" <<'PY'
import sys
title, n, one, auto, best = sys.argv[1:6]
rows = sys.argv[6:]
o_s, o_m = one.split(); a_s, a_m = auto.split(); best = float(best)
print(f"\n**{title}, {n} cores**\n")
print("| run | seconds | peak memory of all ffmpeg (MB) | against --jobs 1 | against the best plain run |")
print("|---|---|---|---|---|")
print(f"| `--jobs 1` | {float(o_s):.2f} | {o_m} | 1.00 | {float(o_s) / best:.2f} |")
print(f"| `--jobs auto` | {float(a_s):.2f} | {a_m} | {float(o_s) / float(a_s):.2f}× faster | {float(a_s) / best:.3f} |")
for r in rows:
    k, t, s, m = r.split()
    threads = "ffmpeg's own" if t == "0" else t
    print(f"| plain ffmpeg, {k} at a time, threads {threads} | {float(s):.2f} | {m} | {float(o_s) / float(s):.2f}× faster | {float(s) / best:.3f} |")
PY
}

hd=("$dir"/hd/clip*.mp4)
uhd=("$dir"/uhd/clip*.mp4)
if [ "${4:-}" = --two ]; then
  table "12 clips of 15 s at 1080p" "$(nproc)" 1 2 -- "${hd[@]}"
  exit 0
fi
mem=$(free -m | awk '/Mem:/{print $2}')
echo
echo "## 12. Several files at once"
echo
echo "\`video-converter-cli --quiet --jobs auto\` and \`--jobs 1\` against the same plain ffmpeg commands (the program's own: DNxHR SQ for 1080p, HQ for 4K at medium, PCM sound) run K at a time by \`xargs -P K\` with T threads each (\`-threads T\` for the decoder and the encoder; \"ffmpeg's own\" leaves it out), each output written to disk (\`sync -d\`) once its ffmpeg ends, as the program's is before it takes its name. 12 clips of 15 s at 1080p30 and 4 of 10 s at 4K30, H.264/AAC. Best of $runs runs each; the peak memory is that of every ffmpeg of the run together (RSS, sampled every 50 ms). This machine: $cores cores, $mem MB of memory. Made with \`bash bench/jobs.sh build/bench DIR $runs\`."
table "12 clips of 15 s at 1080p" "$cores" 1 2 4 8 -- "${hd[@]}"
table "4 clips of 10 s at 4K" "$cores" 1 2 4 -- "${uhd[@]}"
if [ "${BENCH_JOBS_QUICK:-0}" != 1 ] && [ "$cores" -gt 2 ]; then
  echo
  echo "On 2 cores, the same run under \`taskset -c 0,1\` (automatic is then two at a time with a thread each):"
  taskset -c 0,1 bash "$0" "$bin" "$work" "$runs" --two
fi
