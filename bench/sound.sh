#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Sound alone to WAV, called by bench/run: BIN_DIR WORK_DIR RUNS. Prints its
# markdown section.
set -euo pipefail
bin=$(cd "$1" && pwd) work=$2 runs=$3
here=$(cd "$(dirname "$0")" && pwd)
cli=$bin/src/cli/video-converter-cli
dir=$work/sound
mkdir -p "$dir/out"
[ -f "$dir/long.m4a" ] || ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=440:duration=600" \
  -f lavfi -i "sine=frequency=660:duration=600" -filter_complex amerge=inputs=2 -ar 48000 \
  -c:a aac -b:a 192k "$dir/long.m4a"
direct="ffmpeg -nostdin -v error -i long.m4a -map 0:a:0 -c:a pcm_s16le -rf64 auto -map_metadata -1 -y direct.wav"
program="$cli --allow-sleep --quiet -o out long.m4a"
alone=$(cd "$dir" && python3 "$here/pairs.py" "$runs" "rm -rf out/* direct.wav" "$direct" "$program")
whole=$(cd "$dir" && python3 "$here/pairs.py" "$runs" "rm -rf out/* direct.wav" \
  "ffprobe -v error -show_streams long.m4a >/dev/null && $direct && sync direct.wav" "$program")
echo
echo "## 11. Sound alone to WAV"
echo
echo "A 10-minute 48 kHz stereo AAC \`.m4a\` (192 kb/s) to a 16-bit WAV, \`video-converter-cli --allow-sleep --quiet -o DIR long.m4a\`, against the same ffmpeg command by hand, and against ffprobe, that command and a \`sync\` of the file, as the program probes the source and flushes its output. $runs pairs each with the order swapped each pair, the output directory emptied before each run (\`bench/sound.sh\`, $(nproc) cores)."
echo
echo "| against | A median wall (s) | B median wall (s) | ratio (median of pairs) | range of pairs |"
echo "|---|---|---|---|---|"
read -r a b r lo hi <<<"$alone"
echo "| ffmpeg alone | $a | $b | $r | $lo – $hi |"
read -r a b r lo hi <<<"$whole"
echo "| ffprobe, ffmpeg, then \`sync\` of the file | $a | $b | $r | $lo – $hi |"
