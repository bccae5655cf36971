# bash completion for pyrlan: the emulated PC's options and their values.
# Self-contained: it needs nothing of the bash-completion package.
_pyrlan() {
    local cur=${COMP_WORDS[COMP_CWORD]} line=${COMP_LINE:0:COMP_POINT} word option value
    local -a words candidates
    # "--adc=file:x" is one word to the user, several to bash (= and : break
    # words): work on the whole of it, and hand back only what follows cur's start.
    read -ra words <<<"$line"
    word=${words[${#words[@]} - 1]}
    [[ $line == *[[:space:]] ]] && words+=("") && word=
    if [[ $word == --*=* ]]; then
        option=${word%%=*} value=${word#*=}
    elif ((${#words[@]} > 2)) && [[ ${words[${#words[@]} - 2]} == --* && ${words[${#words[@]} - 2]} != *=* ]]; then
        option=${words[${#words[@]} - 2]} value=$word
    fi
    case $option in
    --adc)
        case $value in
        file:* | bytes:*)
            local IFS=$'\n'
            candidates=($(compgen -f -- "${value#*:}"))
            candidates=("${candidates[@]/#/${value%%:*}:}")
            compopt -o filenames 2>/dev/null
            ;;
        *) candidates=($(compgen -W "auto audio audio: audio:monitor file: demo sine: square: noise noise: const: bytes: bytes:- port" -- "$value")) ;;
        esac
        ;;
    --display) candidates=($(compgen -W "auto window terminal none" -- "$value")) ;;
    --clock) candidates=($(compgen -W "paced real virtual" -- "$value")) ;;
    --terminal-format) candidates=($(compgen -W "auto kitty sixel symbols" -- "$value")) ;;
    --scale) candidates=($(compgen -W "sharp whole" -- "$value")) ;;
    --snapshot | --movie | --record)
        local IFS=$'\n' ext=
        [[ $option == --snapshot ]] && ext=png
        [[ $option == --movie ]] && ext=gif
        candidates=($(compgen -d -- "$value"))
        if [[ -n $ext ]]; then candidates+=($(compgen -f -X "!*.$ext" -- "$value")); else candidates+=($(compgen -f -- "$value")); fi
        compopt -o filenames 2>/dev/null
        ;;
    --gain | --persistence | --frames) ;;
    *)
        [[ $word == --* ]] || return 0
        candidates=($(compgen -W "--adc= --display= --gain= --persistence= --scale= --clock= --terminal-format= --frames=
            --snapshot= --movie= --record= --list-devices --help --version" -- "$word"))
        [[ ${#candidates[@]} == 1 && ${candidates[0]} == *= ]] && compopt -o nospace 2>/dev/null
        ;;
    esac
    [[ ${#candidates[@]} == 1 && ${candidates[0]} == *: ]] && compopt -o nospace 2>/dev/null
    # Bash replaces from cur on, which may be the "=" or ":" itself.
    local before=${word%"$cur"} c
    COMPREPLY=()
    for c in "${candidates[@]}"; do
        [[ $word == --*=* ]] && c="$option=$c"
        COMPREPLY+=("${c#"$before"}")
    done
}
complete -F _pyrlan pyrlan
