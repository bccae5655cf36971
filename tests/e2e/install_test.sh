#!/usr/bin/env bash
# cmake --install into a scratch prefix: the program runs from there, and its
# manual page renders without a warning and names every flag, setting, option
# and source the documents' tables and --help do; the bash completion offers
# every option and the values of each.
# usage: install_test.sh BUILD_DIR SOURCE_DIR
source "$(dirname "$0")/lib.sh"
build=$1
src=$2

cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" 2>&1 || fail "install: $(cat "$work/install.log")"
rc=0
"$work/prefix/bin/pyrlan" -h >"$work/help" 2>&1 || rc=$?
[ "$rc" = 1 ] || fail "the installed program's help ended with $rc"
grep -q '^Pyrlan v1.0  by Kesmarin' "$work/help" || fail "the installed program's help: $(cat "$work/help")"
pass "bin/pyrlan runs from the prefix"

page="$work/prefix/share/man/man1/pyrlan.1.gz"
[ -f "$page" ] || fail "no manual page at share/man/man1/pyrlan.1.gz"
zcat "$page" | groff -man -ww -Tutf8 -P-cbou >"$work/man.txt" 2>"$work/man.err" || fail "groff failed: $(cat "$work/man.err")"
[ ! -s "$work/man.err" ] || fail "groff warns: $(cat "$work/man.err")"
for section in NAME SYNOPSIS DESCRIPTION OPTIONS ENVIRONMENT "EXIT STATUS" EXAMPLES "SEE ALSO"; do
  grep -q "^$section\$" "$work/man.txt" || fail "the manual page has no $section section"
done
pass "the manual page renders with no warning and has the usual sections"

# What the documents' tables and --help list, the manual page names too.
settings=$(grep -o '^| `PYRLAN_[A-Z_]*`' "$src/docs/settings.md" | grep -o 'PYRLAN_[A-Z_]*' | sort -u)
sources=$(sed -n '/^| `PYRLAN_ADC` | signal |/,/^$/p' "$src/docs/settings.md" | grep -o '^| `[a-z]*' | tr -d '|` ' | sort -u)
flags=$(sed -n '/^| flag | meaning |/,/^$/p' "$src/docs/running.md" | grep -o '`-[A-Z?]' | tr -d '`' | sort -u)
keys=$(sed -n '/^| key | what the monitor does |/,/^$/p' "$src/docs/running.md" | sed -n '3,$p' | cut -d'|' -f2 | tr ',' '\n' |
  tr -d ' ' | sort -u)
# Every option of --help but the two commands every program has, which the
# README's table leaves out.
options=$("$work/prefix/bin/pyrlan" --help | grep -oE '^  --[a-z-]+' | tr -d ' ' | grep -vx -- --help | sort -u)
front=$(sed -n '/^| option | values |/,/^$/p' "$src/README.md" | grep -oE '`--[a-z-]+`' | tr -d '`' | sort -u)
[ -n "$settings" ] && [ -n "$sources" ] && [ -n "$flags" ] && [ -n "$keys" ] && [ "$(wc -w <<<"$options")" -ge 11 ] ||
  fail "could not read the documents' tables and --help"
[ "$options" = "$front" ] || fail "the README's settings table and --help differ: $(diff <(echo "$options") <(echo "$front"))"
for word in $settings $sources $flags $keys $options --help --version; do
  grep -qF -- "$word" "$work/man.txt" || fail "the manual page does not mention $word"
done
pass "the manual page names $(echo $settings $sources $flags $keys $options | wc -w) flags, settings, options, sources and keys"

# The examples of --help are the manual page's too.
"$work/prefix/bin/pyrlan" --help | sed -n '/^Examples:$/,/^$/p' | sed -nE 's/^  (pyrlan( [^ ]+)*)  .*/\1/p' >"$work/examples"
[ "$(wc -l <"$work/examples")" -ge 5 ] || fail "could not read the examples of --help"
sed 's/^ *//' "$work/man.txt" >"$work/man.lines"
while IFS= read -r example; do
  grep -qxF -- "$example" "$work/man.lines" || fail "the manual page lacks the example $example"
done <"$work/examples"
pass "the manual page shows the $(wc -l <"$work/examples") examples of --help"

# The completion, as bash calls it: the words of the line up to the cursor,
# cur the last of them as bash splits them (at blanks, = and :).
completion="$work/prefix/share/bash-completion/completions/pyrlan"
[ -f "$completion" ] || fail "no bash completion at share/bash-completion/completions/pyrlan"
mkdir "$work/files" "$work/files/sub"
touch "$work/files/song.wav" "$work/files/a.png" "$work/files/b.gif"
complete_line() {
  (cd "$work/files" && bash -c '
    source "$1"
    COMP_LINE=$2 COMP_POINT=${#2}
    cur=$(grep -oE "([^ =:]*|[=:])\$" <<<"$2")
    COMP_WORDS=(pyrlan "$cur") COMP_CWORD=1
    _pyrlan
    before=${2%"$cur"}; before=${before##* }
    for c in "${COMPREPLY[@]}"; do printf "%s " "$before$c"; done' _ "$completion" "$1")
}
while IFS='|' read -r line want; do
  got=$(complete_line "$line")
  [ "$(tr ' ' '\n' <<<"$got" | sort | xargs)" = "$(tr ' ' '\n' <<<"$want" | sort | xargs)" ] ||
    fail "completing \"$line\": \"$got\", not \"$want\""
done <<'TABLE'
pyrlan --p|--persistence=
pyrlan --te|--terminal-format=
pyrlan --l|--list-devices
pyrlan --display=|--display=auto --display=window --display=terminal --display=none
pyrlan --clock=v|--clock=virtual
pyrlan --terminal-format=s|--terminal-format=sixel --terminal-format=symbols
pyrlan --adc=au|--adc=auto --adc=audio --adc=audio: --adc=audio:monitor
pyrlan --adc=audio:m|--adc=audio:monitor
pyrlan --adc=file:so|--adc=file:song.wav
pyrlan --adc bytes:|bytes:song.wav bytes:a.png bytes:b.gif bytes:sub
pyrlan --snapshot=|--snapshot=sub --snapshot=a.png
pyrlan --movie=|--movie=sub --movie=b.gif
pyrlan --gain=|
TABLE
all=$(complete_line "pyrlan --")
for o in $options --help --version; do [[ " $all " == *" $o"[=\ ]* ]] || fail "the completion does not offer $o: $all"; done
pass "the bash completion offers every option of --help, and the values of each"
