#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Plays a video in headless Chromium, served over HTTP from 127.0.0.1 the way a
# web page would show it, and prints one JSON object with what the browser made
# of it: loadeddata, videoWidth, videoHeight, duration, timeAdvanced while
# playing, audioDecodedBytes/videoDecodedBytes (Chromium's decoded byte counts)
# and error, the media error code (4: the format or codec is not supported).
# Fails with a message when the browser gives no answer within the time limit.
#   browser_play.sh VIDEO
# CHROMIUM names the browser (chromium); BROWSER_PLAY_TIMEOUT the limit (60 s).
set -euo pipefail

if [ $# -ne 1 ] || [ ! -f "$1" ]; then
    echo "usage: browser_play.sh VIDEO" >&2
    exit 2
fi
here=$(dirname "$(realpath "$0")")
video=$(realpath "$1")
browser=${CHROMIUM:-chromium}
limit=${BROWSER_PLAY_TIMEOUT:-60}
if ! command -v "$browser" >/dev/null; then
    echo "browser_play: $browser not found (scripts/deps installs it)" >&2
    exit 1
fi

work=$(mktemp -d)
profile=$(mktemp -d)
server=
driver=
cleanup() {
    local pid
    for pid in $driver $server; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work" "$profile"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# The page and the video under a fixed name that keeps the file's extension,
# which gives the Content-Type a web server would send.
mkdir "$work/site"
cp "$here/play.html" "$work/site/play.html"
name=video
case ${video##*/} in
*.*) name=video.${video##*.} ;;
esac
ln -s "$video" "$work/site/$name"

/usr/bin/python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$work/site" \
    >"$work/server.out" 2>"$work/server.log" &
server=$!
# "Serving HTTP on 127.0.0.1 port 40123 (http://127.0.0.1:40123/) ..."
port=
for _ in $(seq 200); do
    port=$(head -n 1 "$work/server.out" | sed -n 's/.* port \([0-9][0-9]*\) .*/\1/p')
    [ -n "$port" ] && break
    if ! kill -0 "$server" 2>/dev/null; then
        echo "browser_play: the HTTP server did not start:" >&2
        cat "$work/server.log" >&2
        exit 1
    fi
    sleep 0.1
done
if [ -z "$port" ]; then
    echo "browser_play: the HTTP server gave no port within 20 s" >&2
    exit 1
fi

# --no-sandbox: Chromium's sandbox refuses to start as root, which is how CI
# runs. --disable-gpu: there is no GPU. The others keep a fresh profile from
# reaching out to the network or asking questions, and let the page play with
# sound without a click.
# The page is driven over --remote-debugging-pipe (devtools_pipe.py) rather
# than with --dump-dom: --dump-dom takes the page right after its load event,
# before anything has played, and --virtual-time-budget runs the page's timers
# on a virtual clock that rushes past the media's real one, so that playback
# had barely begun when the page was taken.
flags=(
    --headless --no-sandbox --disable-gpu --disable-quic --no-first-run
    --disable-background-networking --disable-component-update --disable-sync
    --autoplay-policy=no-user-gesture-required
    "--user-data-dir=$profile"
)
# In the background, so that a signal to this script is handled at once.
/usr/bin/python3 "$here/devtools_pipe.py" "$limit" "$work/browser.log" \
    "http://127.0.0.1:$port/play.html?src=$name" "$browser" "${flags[@]}" \
    >"$work/result" &
driver=$!
status=0
wait "$driver" || status=$?
driver=
if [ "$status" -ne 0 ]; then
    echo "browser_play: no answer for $video; the browser's last words:" >&2
    # Without a D-Bus session it complains at every start; that is not news.
    grep -v '/dbus/' "$work/browser.log" | tail -n 20 >&2 || true
    exit 1
fi
cat "$work/result"
