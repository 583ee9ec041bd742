#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The window benchmarks, called by bench/run: BIN_DIR WORK_DIR RUNS [one].
# Prints markdown sections on standard output; with "one", only the rows of
# the one-file window against ffmpeg, for section 1.
set -euo pipefail
bin=$1 work=$2 runs=$3 only=${4:-}
bw=$bin/bench/bench_window

xvfb_pid=
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 800x760x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"
export XDG_RUNTIME_DIR=$work/runtime
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM

if [ "$only" = one ]; then
  # --- 1. The one-file window against ffmpeg, in pairs ---
  mkdir -p "$work/one/out"
  one() { # label think_ms
    "$bw" one "$work/in1080.mp4" "$work/one/out" medium dnxhr_sq $((runs * 3)) "$2" 2>/dev/null |
      sed -n 's/^one //p' | {
      read -r _ _ _ pairs _ f _ w _ r _ lo _ hi
      echo "| $1 | $pairs | $f | $w | $r | $lo – $hi |"
    }
  }
  echo
  echo "The one-file window, from pressing Convert to Convert being back (\`bench_window one\`, under Xvfb, the output flushed before its name), against the same ffmpeg command run directly, in pairs that alternate which goes first; the figure is the median of the pairs' ratios. The file is browsed before Convert, as a person picks it, which starts its probe."
  echo
  echo "| 1080p medium (dnxhr_sq), file browsed | pairs | ffmpeg alone, median (s) | window, median (s) | ratio (median of pairs) | range of pairs |"
  echo "|---|---|---|---|---|---|"
  one "1 s before Convert" 1000
  one "just before Convert" 0
  exit 0
fi

# --- 2. Window start: exec to the first frame painted, then quit ---
hyperfine -N --warmup 2 --runs $((runs * 4)) --export-json "$work/start.json" \
  --command-name video-converter "$bw start app" \
  --command-name minimal "$bw start minimal" >/dev/null 2>&1
rss() { "$bw" start "$1" 2>/dev/null | sed -n 's/.*rss_kib \([0-9]*\).*/\1/p'; }
rss_app=$(rss app)
rss_min=$(rss minimal)
python3 - "$work/start.json" "$rss_app" "$rss_min" <<'PY'
import json, sys
t = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
a, m = t["video-converter"], t["minimal"]
ra, rm = int(sys.argv[2]), int(sys.argv[3])
print("\n## 2. Window start\n")
print("From exec to the first frame painted (the program quits right after it), under Xvfb: the window against a plain Qt Widgets window with the same seventeen controls, both built by `bench_window` with the same flags. Goal: at most 1.2 times the plain window's time and at most 15 MB more memory.\n")
print("| | plain window | video-converter | ratio / difference |")
print("|---|---|---|---|")
print(f"| exec to first paint and exit (ms) | {m['mean']*1000:.1f} ± {m['stddev']*1000:.1f} | {a['mean']*1000:.1f} ± {a['stddev']*1000:.1f} | {a['mean']/m['mean']:.3f} |")
print(f"| resident memory at first paint (MB) | {rm/1024:.1f} | {ra/1024:.1f} | +{(ra-rm)/1024:.1f} MB |")
PY

# --- 3 and 5. A 1080p conversion from the window ---
mkdir -p "$work/job/out"
cp "$work/in1080.mp4" "$work/job/"
out=$(cd "$work/job" && "$bw" job in1080.mp4 out 2>/dev/null)
late=$(sed -n 's/^lateness_ms //p' <<<"$out")
lag=$(sed -n 's/^bar_lag_s //p' <<<"$out")
start=$(sed -n 's/^convert_to_ffmpeg_s //p' <<<"$out")
read -r _ p50 _ p99 _ max _ ticks <<<"$late"
read -r _ lag50 _ lagmax _ reports <<<"$lag"
read -r s_start _ s_total _ s_share <<<"$start"
cat <<MD

## 3. Responsiveness during a conversion

A 10 s 1080p conversion ("medium") started from the window under Xvfb; a 10 ms timer on the GUI thread records how late each tick comes ($ticks ticks), and a sampler records when ffmpeg reports each output time and when the bar first shows it ($reports reports). Goals: p99 lateness at most 5 ms, bar lag at most 0.6 s.

| figure | value |
|---|---|
| event-loop lateness p50 / p99 / max (ms) | $p50 / $p99 / $max |
| bar lag behind ffmpeg's out_time, p50 / max (s) | $lag50 / $lagmax |

## 5. Start of a conversion

From pressing Convert to ffmpeg's start, against the whole job of the same run. The file is set without browsing, so that the job makes its one ffprobe run for the duration and the streams itself, as for a file converted a second time or chosen just before Convert.

| Convert to ffmpeg (s) | whole job (s) | share |
|---|---|---|
| $s_start | $s_total | $s_share |
MD
