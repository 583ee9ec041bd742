#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The browser check must tell a file that browsers play from one they cannot
# show: a plain H.264/AAC MP4 plays with picture, a running clock and sound; a
# DNxHR MOV, the editor target's kind of file, shows no picture. Given the
# program, its web output must play like the MP4.
#   browser_play_test.sh [VIDEO_CONVERTER_CLI]
set -uo pipefail
here=$(dirname "$(realpath "$0")")
cli=${1:+$(realpath "$1")}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

# The clip, 640x360 and 2 s, in lossless codecs that no browser plays, so that
# every row below is a conversion of it.
if ! ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=640x360:rate=25:duration=2 \
    -f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 \
    -c:v ffv1 -c:a flac -shortest clip.mkv; then
    echo "FAIL: ffmpeg could not make the clip" >&2
    exit 1
fi

# expectation, file, how it is made from the clip: ffmpeg's output options, or
# "cli" for the program's web target. "plays": picture of the clip's size, the
# clip's duration, a clock that runs and sound; "no-picture": media error 4 or
# a picture 0 pixels wide.
rows=(
    "plays      h264_aac.mp4  -c:v libx264 -profile:v high -pix_fmt yuv420p -c:a aac -ar 48000 -ac 2 -movflags +faststart"
    "no-picture dnxhr_pcm.mov -c:v dnxhd -profile:v dnxhr_sq -pix_fmt yuv422p -c:a pcm_s16le"
)
[ -n "$cli" ] && rows+=("plays      web/clip_web.mp4 cli")

failures=0
for row in "${rows[@]}"; do
    read -r expect file how <<<"$row"
    if [ "$how" = cli ]; then
        mkdir -p "${file%/*}"
        "$cli" --quiet --target web -o "$work/${file%/*}" clip.mkv
    else
        # shellcheck disable=SC2086 # the options are words on purpose
        ffmpeg -nostdin -v error -i clip.mkv $how "$file"
    fi
    if [ ! -s "$file" ]; then
        echo "FAIL $file: not made" >&2
        failures=$((failures + 1))
        continue
    fi
    if ! facts=$("$here/browser_play.sh" "$file"); then
        echo "FAIL $file: the browser gave no answer" >&2
        failures=$((failures + 1))
        continue
    fi
    if verdict=$(/usr/bin/python3 - "$expect" "$facts" <<'EOF'
import json, sys
expect, f = sys.argv[1], json.loads(sys.argv[2])
if expect == "plays":
    wrong = [why for bad, why in [
        (f["error"] is not None, f"media error {f['error']}: {f['errorMessage']}"),
        (not f["loadeddata"], "never reached loadeddata"),
        ((f["videoWidth"], f["videoHeight"]) != (640, 360),
         f"picture {f['videoWidth']}x{f['videoHeight']}, not 640x360"),
        (not f["videoDecodedBytes"], "no picture decoded"),
        (f["duration"] is None or abs(f["duration"] - 2) > 0.1, f"lasts {f['duration']} s, not 2"),
        (not f["timeAdvanced"], "its clock did not run"),
        (not f["audioDecodedBytes"], "no sound decoded"),
    ] if bad]
else:
    wrong = [] if f["error"] == 4 or (f["loadeddata"] and f["videoWidth"] == 0) else \
        [f"it shows a {f['videoWidth']}x{f['videoHeight']} picture"]
print("; ".join(wrong))
sys.exit(1 if wrong else 0)
EOF
    ); then
        echo "ok   $file ($expect): $facts"
    else
        echo "FAIL $file ($expect): $verdict: $facts" >&2
        failures=$((failures + 1))
    fi
done

echo "${#rows[@]} files, $failures failed"
[ "$failures" -eq 0 ]
