#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Sources the bash completion of video-converter-cli in a plain bash and asks
# it what it offers, as bash does on Tab. With the program as well, every long
# option of its --help must be offered after "--".
#   completion_test.sh COMPLETION_FILE [VIDEO_CONVERTER_CLI]
set -uo pipefail
completion=$(realpath "$1")
cli=${2:+$(realpath "$2")}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/clips" "$work/cuts"
touch "$work/clip.mp4" "$work/cl ip.mov"
cd "$work" || exit 1

failures=0
# offers "EXPECTED" WORD... : the words of the command line, the last one
# being completed; EXPECTED is what is offered, sorted, one space apart.
offers() {
    local expected=$1
    shift
    local got
    got=$(bash --norc --noprofile -c '
        source "$0" || exit 1
        COMP_WORDS=("$@")
        COMP_CWORD=$(($# - 1))
        COMP_LINE="$*"
        COMP_POINT=${#COMP_LINE}
        _video_converter_cli video-converter-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        printf "%s\n" "${COMPREPLY[@]}" | sort | paste -sd" "' "$completion" "$@")
    if [ "$got" != "$expected" ]; then
        echo "FAIL: [$*] offers '$got', expected '$expected'" >&2
        failures=$((failures + 1))
    fi
}

offers "archive high low medium" video-converter-cli --quality ""
offers "high" video-converter-cli -q h
offers "archive high low medium" video-converter-cli --quality =
offers "medium" video-converter-cli --quality = me
offers "firefox" video-converter-cli -r --cookies-from-browser f
offers "chrome chromium" video-converter-cli --cookies-from-browser ch
offers "--skip-existing" video-converter-cli --sk
offers "clips cuts" video-converter-cli -o ""
offers "clips" video-converter-cli --log-dir cli
offers "cl ip.mov clip.mp4 clips" video-converter-cli --json cl
offers "" video-converter-cli -- --q
offers "high" video-converter-cli clip.mp4 --quality hi
offers "field frame" video-converter-cli --deinterlace =
offers "editor web" video-converter-cli --target ""
offers "field" video-converter-cli --deinterlace = fi
offers "cl ip.mov clip.mp4 clips" video-converter-cli --deinterlace cl
# A watcher takes folders; its times are numbers.
offers "clips" video-converter-cli --watch cl
offers "" video-converter-cli --watch --settle ""
offers "auto" video-converter-cli --jobs a
offers "1 2 3 4 6 8 auto" video-converter-cli -j ""

if [ -n "$cli" ]; then
    # The options that the program itself takes, from its help text.
    mapfile -t options < <("$cli" --help | grep -o -- '--[a-z][a-z0-9-]*' | sort -u)
    [ ${#options[@]} -ge 5 ] || { echo "FAIL: no options read from $cli --help" >&2; exit 1; }
    offered=" $(bash --norc --noprofile -c 'source "$0"; COMP_WORDS=(video-converter-cli --)
        COMP_CWORD=1; _video_converter_cli; echo "${COMPREPLY[*]}"' "$completion") "
    for option in "${options[@]}"; do
        [[ $offered == *" $option "* ]] || {
            echo "FAIL: $option of --help is not offered" >&2
            failures=$((failures + 1))
        }
    done
fi

[ "$failures" -eq 0 ] || exit 1
echo "ok: the completion offers options, their values, directories and files"
