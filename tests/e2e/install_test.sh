#!/usr/bin/env bash
# cmake --install into a scratch prefix: the program runs from there, and its
# manual page renders without a warning and names every flag, setting and
# source the README's tables do.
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

# What the README's tables list, the manual page names too.
settings=$(grep -o '^| `PYRLAN_[A-Z_]*`' "$src/README.md" | grep -o 'PYRLAN_[A-Z_]*' | sort -u)
sources=$(sed -n '/^| `PYRLAN_ADC` | signal |/,/^$/p' "$src/README.md" | grep -o '^| `[a-z]*' | tr -d '|` ' | sort -u)
flags=$(sed -n '/^| flag | meaning |/,/^$/p' "$src/README.md" | grep -o '`-[A-Z?]' | tr -d '`' | sort -u)
keys=$(sed -n '/^| key | what the monitor does |/,/^$/p' "$src/README.md" | sed -n '3,$p' | cut -d'|' -f2 | tr ',' '\n' |
  tr -d ' ' | sort -u)
[ -n "$settings" ] && [ -n "$sources" ] && [ -n "$flags" ] && [ -n "$keys" ] || fail "could not read the README's tables"
for word in $settings $sources $flags $keys; do
  grep -qF -- "$word" "$work/man.txt" || fail "the manual page does not mention $word"
done
pass "the manual page names $(echo $settings $sources $flags $keys | wc -w) flags, settings, sources and keys of the README"
