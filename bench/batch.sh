#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The batch benchmarks, called by bench/run: BIN_DIR WORK_DIR RUNS.
# Prints markdown sections on standard output.
set -euo pipefail
bin=$1 work=$2 runs=$3
cli=$bin/src/cli/video-converter-cli
bw=$bin/bench/bench_window
dir=$work/batch
mkdir -p "$dir/clips" "$dir/tiny"

# Eight 4 s 1080p30 H.264/AAC clips, as a phone's card holds them.
for i in 1 2 3 4 5 6 7 8; do
  [ -f "$dir/clips/clip$i.mp4" ] || ffmpeg -nostdin -v error -f lavfi \
    -i "testsrc2=size=1920x1080:rate=30:duration=4" -f lavfi -i "sine=frequency=$((300 + i * 50)):duration=4" \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac "$dir/clips/clip$i.mp4"
done
clips=("$dir"/clips/clip*.mp4)

# The same ffmpeg commands that the command line runs, one after another.
cat >"$dir/loop.sh" <<'SH'
#!/bin/bash
out=$1; shift
for f in "$@"; do
  b=$(basename "$f" .mp4)
  ffmpeg -hide_banner -loglevel info -progress "$out/progress.log" -i "$f" -c:v dnxhd \
    -profile:v dnxhr_sq -pix_fmt yuv422p -c:a pcm_s16le -f mov -y "$out/$b.mov" \
    2>"$out/ffmpeg.log" </dev/null
done
SH
chmod +x "$dir/loop.sh"

fresh() { rm -rf "$dir/out" && mkdir -p "$dir/out"; }
secs() {
  python3 -c 'import subprocess as s, sys, time
t = time.monotonic(); s.run(sys.argv[1:], stdout=s.DEVNULL, stderr=s.DEVNULL, check=True)
print(f"{time.monotonic() - t:.3f}")' "$@"
}
: >"$dir/times"
# Side by side: each round runs the loop, the command line and the window's queue.
for _ in $(seq "$runs"); do
  fresh; loop=$(secs "$dir/loop.sh" "$dir/out" "${clips[@]}")
  fresh; cli_s=$(secs "$cli" --quiet -o "$dir/out" "${clips[@]}")
  fresh
  queue=$(cd "$dir" && QT_QPA_PLATFORM=offscreen "$bw" queue "$dir/out" "${clips[@]}" 2>/dev/null |
    sed -n 's/^queue_s \([0-9.]*\) .*/\1/p')
  echo "$loop $cli_s $queue" >>"$dir/times"
done

# The window's memory over a queue of 50 tiny clips.
for i in $(seq 50); do
  [ -f "$dir/tiny/t$i.mp4" ] || ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=320x240:rate=30:duration=0.2" \
    -f lavfi -i "sine=duration=0.2" -c:v libx264 -pix_fmt yuv420p -c:a aac "$dir/tiny/t$i.mp4"
done
fresh
memory=$(cd "$dir" && QT_QPA_PLATFORM=offscreen "$bw" queue "$dir/out" "$dir"/tiny/t*.mp4 2>/dev/null |
  sed -n 's/^queue_s .* rss_kib \([0-9]*\) \([0-9-]*\) \([0-9]*\) .*/\1 \2 \3/p')

python3 - "$dir/times" "$runs" $memory <<'PY'
import statistics as st, sys
rows = [list(map(float, l.split())) for l in open(sys.argv[1]) if l.strip()]
loop, cli, queue = ([r[i] for r in rows] for i in range(3))
def cell(v): return f"{st.mean(v):.2f} ± {st.stdev(v) if len(v) > 1 else 0:.2f}"
print("\n## 6. A batch of short clips\n")
print(f"Eight 4 s 1080p30 H.264/AAC clips (\"medium\", DNxHR SQ): the command line (`video-converter-cli --quiet -o DIR` over the eight) and the window's queue (offscreen, from Convert to the end, boxes closed at once) against the same eight ffmpeg commands run one after another by a shell loop. {sys.argv[2]} rounds, each running the three side by side. Each file is probed once, the next one while the current one converts. Goal: at most 1.05 times the loop for both.\n")
print("| | loop of ffmpeg commands | command line | window's queue |")
print("|---|---|---|---|")
print(f"| seconds | {cell(loop)} | {cell(cli)} | {cell(queue)} |")
print(f"| ratio to the loop | 1 | {st.mean(cli) / st.mean(loop):.3f} | {st.mean(queue) / st.mean(loop):.3f} |")
start, middle, end = (int(x) / 1024 for x in sys.argv[3:6])
print("\n## 7. The window's memory over a long queue\n")
print("Resident memory of the window converting a queue of 50 clips of 0.2 s (offscreen): before Convert, when the 26th file starts, and at the end. Goal: less than 5 MB of growth.\n")
print("| before Convert (MB) | at file 26 (MB) | at the end (MB) | growth (MB) |")
print("|---|---|---|---|")
print(f"| {start:.1f} | {middle:.1f} | {end:.1f} | {end - start:+.1f} |")
PY
