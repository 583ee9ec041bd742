#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The watched-folder benchmark, called by bench/run: BIN_DIR WORK_DIR RUNS.
# Eight clips moved into a watched folder at once, against the batch command
# over the same eight, in paired rounds. Prints a markdown section.
set -euo pipefail
bin=$1 work=$2 runs=$3
cli=$bin/src/cli/video-converter-cli
dir=$work/watch
settle=2
mkdir -p "$dir/clips"

# Eight 4 s 1080p30 H.264/AAC clips, as a phone's card holds them.
for i in 1 2 3 4 5 6 7 8; do
  [ -f "$dir/clips/clip$i.mp4" ] || ffmpeg -nostdin -v error -f lavfi \
    -i "testsrc2=size=1920x1080:rate=30:duration=4" -f lavfi -i "sine=frequency=$((300 + i * 50)):duration=4" \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac "$dir/clips/clip$i.mp4"
done

: >"$dir/times"
# Milliseconds, from bash itself.
now_ms() { local t=${EPOCHREALTIME/[.,]/}; echo $((t / 1000)); }
run_batch() {
  rm -rf "$dir/out" && mkdir -p "$dir/out" && sync
  local start
  start=$(now_ms)
  "$cli" --quiet --allow-sleep -o "$dir/out" "$dir"/clips/clip*.mp4
  batch=$(($(now_ms) - start))
}
# The eight are copied beside the watched folder and written to disk, then
# moved in at once; the clock starts when they have settled.
run_watcher() {
  rm -rf "$dir/out" "$dir/in" "$dir/stage" && mkdir -p "$dir/out" "$dir/in" "$dir/stage"
  cp "$dir"/clips/clip*.mp4 "$dir/stage/" && sync
  rm -f "$dir/lines" && mkfifo "$dir/lines"
  "$cli" --watch --settle "$settle" --allow-sleep --quiet --json -o "$dir/out" "$dir/in" \
    >"$dir/lines" 2>/dev/null &
  local watcher=$! moved line n=0
  exec 3<"$dir/lines"
  sleep 1
  moved=$(now_ms)
  mv "$dir"/stage/clip*.mp4 "$dir/in/"
  # Blocking reads: no polling process competes with the conversions.
  while ((n < 8)) && read -r line <&3; do
    [[ $line == *'"converted"'* ]] && n=$((n + 1))
  done
  watched=$(($(now_ms) - moved - settle * 1000))
  kill -TERM "$watcher" && wait "$watcher"
  exec 3<&-
}
# Paired rounds, the order swapped every round.
for round in $(seq "$runs"); do
  if ((round % 2)); then run_batch; run_watcher; else run_watcher; run_batch; fi
  echo "$batch $watched" >>"$dir/times"
done

python3 - "$dir/times" "$runs" "$settle" <<'PY'
import statistics as st, sys
rows = [[float(x) / 1000 for x in l.split()] for l in open(sys.argv[1]) if l.strip()]
batch, watched = [r[0] for r in rows], [r[1] for r in rows]
ratios = [w / b for b, w in rows]
print("\n## 10. A watched folder\n")
print(f"Eight 4 s 1080p30 H.264/AAC clips moved at once into a folder that `video-converter-cli --watch --settle {sys.argv[3]} -o DIR` watches, from the moment they settle (the move plus the settle time) to the eighth JSON line, against `video-converter-cli -o DIR` over the same eight. {sys.argv[2]} paired rounds, the order swapped each round, every source written to disk before its run. Goal: at most 1.03.\n")
print("| batch, median (s) | watcher from settled, median (s) | ratio (median of pairs) | range of pairs |")
print("|---|---|---|---|")
print(f"| {st.median(batch):.2f} | {st.median(watched):.2f} | {st.median(ratios):.3f} | {min(ratios):.3f} – {max(ratios):.3f} |")
PY
