# SPDX-License-Identifier: GPL-3.0-or-later
# bash completion for video-converter-cli: its options, the values of
# --quality, --target, --cookies-from-browser, --audio-depth, --jobs and --deinterlace=, directories for
# --output-dir and --log-dir, and files
# for the sources (only files after "--"; only directories with --watch).

_video_converter_cli() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev="" equals=false
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    # bash splits "--quality=high" at "=": complete the value after it.
    if [[ $cur == "=" ]]; then
        prev=${COMP_WORDS[COMP_CWORD - 1]}
        cur=""
        equals=true
    elif [[ $prev == "=" ]] && ((COMP_CWORD > 1)); then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
        equals=true
    fi
    # Its value comes only after "=": a word after a space is a source.
    if [[ $prev == --deinterlace ]] && $equals; then
        mapfile -t COMPREPLY < <(compgen -W "field frame" -- "$cur")
        return
    fi

    case $prev in
    -q | --quality)
        mapfile -t COMPREPLY < <(compgen -W "low medium high archive" -- "$cur")
        return
        ;;
    --cookies-from-browser)
        mapfile -t COMPREPLY < <(compgen -W "none brave chrome chromium edge firefox opera
            safari vivaldi whale" -- "$cur")
        return
        ;;
    --target)
        mapfile -t COMPREPLY < <(compgen -W "editor web" -- "$cur")
        return
        ;;
    --audio-depth)
        mapfile -t COMPREPLY < <(compgen -W "16 24" -- "$cur")
        return
        ;;
    -j | --jobs)
        mapfile -t COMPREPLY < <(compgen -W "auto 1 2 3 4 6 8" -- "$cur")
        return
        ;;
    --settle | --rescan)
        COMPREPLY=() # a number of seconds
        return
        ;;
    -o | --output-dir | --log-dir)
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -d -- "$cur")
        return
        ;;
    esac

    local word options=true watch=false
    for word in "${COMP_WORDS[@]:1:COMP_CWORD-1}"; do
        [[ $word == "--" ]] && options=false
        [[ $word == "--watch" ]] && $options && watch=true
    done
    if [[ $cur == -* ]] && $options; then
        mapfile -t COMPREPLY < <(compgen -W "--quality --output-dir --cookies-from-browser
            --recursive --skip-existing --json --json-progress --quiet --version --help --all-audio
            --audio-depth --keep-10bit --no-space-check --keep-partial --strip-metadata
            --allow-sleep --notify --deinterlace --log-dir --target --watch --settle --rescan
            --jobs --" -- "$cur")
        return
    fi
    compopt -o filenames 2>/dev/null
    if $watch; then
        mapfile -t COMPREPLY < <(compgen -d -- "$cur")
    else
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    fi
}
complete -F _video_converter_cli video-converter-cli
