#!/usr/bin/env bash
# The analyser in a terminal under tmux: the screen shows, keys end the run,
# and the terminal's settings come back the same after every way of ending.
# usage: terminal_test.sh PYRLAN
source "$(dirname "$0")/lib.sh"
exe=$1
unset DISPLAY WAYLAND_DISPLAY   # so auto picks the terminal
# Each run gets a tmux server of its own: a server whose last session was just
# killed is still shutting down, and a new session asked of it fails.
sock=
tm() { tmux -S "$sock" "$@"; }

# Runs the analyser in a fresh 100x34 pane, noting the terminal's settings (its
# file status flags too) and screen state before and after, and its exit status.
start_run() {
  local name=$1; shift
  rm -f "$work/$name".*
  cat >"$work/$name.sh" <<SCRIPT
{ stty -g; grep '^flags' /proc/self/fdinfo/0; } > "$work/$name.before"
bash -c 'echo \$\$ > "$work/$name.pid"; exec env $* "$exe"' 2>"$work/$name.err"
echo \$? > "$work/$name.rc.tmp"
{ stty -g; grep '^flags' /proc/self/fdinfo/0; } > "$work/$name.after"
mv "$work/$name.rc.tmp" "$work/$name.rc"
sleep 30
SCRIPT
  [ -z "$sock" ] || tm kill-server 2>/dev/null || true
  sock="$work/tmux-$name"
  cleanups+=("tmux -S $sock kill-server 2>/dev/null")
  tm new-session -d -s t -x 100 -y 34 "bash --norc --noprofile $work/$name.sh"
}

# The analyser of run $1, once it has started.
analyser_pid() {
  local i
  for i in $(seq 100); do
    [ -s "$work/$1.pid" ] && { cat "$work/$1.pid"; return 0; }
    sleep 0.1
  done
  fail "$1: the analyser never started"
}

wait_text() {
  local text=$1 i
  for i in $(seq 100); do
    tm capture-pane -t t -p | grep -qF -- "$text" && return 0
    sleep 0.1
  done
  fail "the pane never showed '$text':
$(tm capture-pane -t t -p)"
}

wait_rc() {
  local name=$1 i
  for i in $(seq 100); do
    [ -f "$work/$name.rc" ] && { cat "$work/$name.rc"; return 0; }
    sleep 0.1
  done
  echo timeout
}

check_restored() {
  local name=$1
  cmp -s "$work/$name.before" "$work/$name.after" ||
    fail "$name: terminal settings changed: $(cat "$work/$name.before") -> $(cat "$work/$name.after")"
  [ "$(tm display -p -t t '#{alternate_on}')" = 0 ] || fail "$name: still on the alternate screen"
  [ "$(tm display -p -t t '#{cursor_flag}')" = 1 ] || fail "$name: cursor left hidden"
}

# 1. Shows the screen, a key starts sampling, another ends the run. A steady
#    200 stands bin 0 up: its bar is block characters in the plot's rows.
start_run keys PYRLAN_ADC=const:200
wait_text "Pyrlan v1.0 - Spectrum Analyzer"
wait_text "<Press a key to begin sampling>"
tm send-keys -t t x
sleep 0.5
tm capture-pane -t t -p | grep -qF "22f (hex)" || fail "status line not shown"
tm capture-pane -t t -p | sed -n '5,13p' | grep -q '[▌▐▀▄█▖▗▘▝▙▚▛▜▞▟]' ||
  fail "no bar drawn in the plot: $(tm capture-pane -t t -p)"
tm send-keys -t t q
rc=$(wait_rc keys)
[ "$rc" = 0 ] || fail "a key ended the run with $rc: $(cat "$work/keys.err")"
check_restored keys
pass "screen shown, keys start and end the run, terminal restored"

# 2. Ctrl-C mid-run ends it the normal way.
start_run ctrl_c PYRLAN_ADC=demo
wait_text "Pyrlan v1.0"
tm send-keys -t t x
sleep 0.5
tm send-keys -t t C-c
rc=$(wait_rc ctrl_c)
[ "$rc" = 0 ] || fail "Ctrl-C ended the run with $rc"
check_restored ctrl_c
pass "Ctrl-C mid-run ends with status 0, terminal restored"

# 3. Signals end the run the normal way, as with any display: status 0, the
#    snapshot written, the terminal put back.
for sig in TERM HUP INT; do
  start_run "sig_$sig" PYRLAN_ADC=demo "PYRLAN_SNAPSHOT=$work/sig_$sig.png"
  wait_text "Pyrlan v1.0"
  tm send-keys -t t x
  sleep 0.3
  kill "-$sig" "$(analyser_pid "sig_$sig")" || fail "no analyser to signal"
  rc=$(wait_rc "sig_$sig")
  [ "$rc" = 0 ] || fail "SIG$sig: status $rc, not the normal end: $(cat "$work/sig_$sig.err")"
  [ -s "$work/sig_$sig.png" ] || fail "SIG$sig: no snapshot"
  check_restored "sig_$sig"
done
pass "SIGTERM, SIGHUP and SIGINT end the run the normal way, terminal restored"

resize() { tm resize-window -t t -x "$1" -y "$2" 2>/dev/null || tm resize-pane -t t -x "$1" -y "$2"; }

# Two keys start and end the run; it must end with 0 and leave the terminal as it was.
start_and_end() {
  local name=$1 rc
  tm send-keys -t t x
  tm send-keys -t t q
  rc=$(wait_rc "$name")
  [ "$rc" = 0 ] || fail "$name run ended with $rc"
  check_restored "$name"
}

# 4. A terminal that is too small is told so, without scrolling or crashing.
start_run small PYRLAN_ADC=demo
resize 30 10
wait_text "least 40x12"
resize 100 34
wait_text "Pyrlan v1.0 - Spectrum Analyzer"
start_and_end small
pass "too small a terminal is told so, and the picture comes back when it grows"

# 5. 80x24, the commonest size, shows the whole screen down to the status line.
start_run small_enough PYRLAN_ADC=demo
resize 80 24
wait_text "Pyrlan v1.0 - Spectrum Analyzer"
wait_text "22f (hex)"
start_and_end small_enough
pass "80x24 shows the screen, title to status line"

# 6. At twice the size the picture doubles, and the text still reads as words.
start_run doubled PYRLAN_ADC=demo
resize 170 52
wait_text "Pyrlan v1.0 - Spectrum Analyzer"
wait_text "Press a key to begin sampling"
start_and_end doubled
pass "at 2x the text reads as words"

# Terminal rows holding any block character: how much of the pane the picture fills.
picture_rows() { tm capture-pane -t t -p | grep -c '[▌▐▀▄█▖▗▘▝▙▚▛▜▞▟]' || true; }

# 7. The picture fills the terminal at the screen's shape, by any factor: at
#    120x40 it takes more rows than at 80x24; below 80x24 (tmux's 80x23 pane
#    in an 80x24 terminal) it is scaled down, bars and all. The title is the
#    source's, even in tmux, which takes some sequences for titles.
start_run sized PYRLAN_ADC=const:200
resize 80 24
wait_text "Press a key to begin sampling"
[ "$(tm display -p -t t '#{pane_title}')" = "Pyrlan - constant 200" ] ||
  fail "the pane title is '$(tm display -p -t t '#{pane_title}')'"
tm send-keys -t t x
sleep 0.5
at_80x24=$(picture_rows)
resize 120 40
sleep 0.7
at_120x40=$(picture_rows)
[ "$at_120x40" -gt "$at_80x24" ] || fail "at 120x40 the picture takes $at_120x40 rows, at 80x24 $at_80x24"
resize 80 23
sleep 0.7
tm capture-pane -t t -p | grep -qF "needs a terminal" && fail "80x23 is refused"
tm capture-pane -t t -p | sed -n '3,12p' | grep -q '[▌▐▙▚▛▜▞▟█]' || fail "no bars at 80x23: $(tm capture-pane -t t -p)"
tm send-keys -t t q
rc=$(wait_rc sized)
[ "$rc" = 0 ] || fail "the resized run ended with $rc"
pass "the title is the source's; the picture fills 120x40 ($at_120x40 rows against $at_80x24) and shows bars at 80x23"

# 8. Started in the background from an interactive shell, the run sends nothing
#    until it has the foreground, so the shell's line stays clean; fg brings it
#    up and two keys end it with status 0.
sock="$work/tmux-bg"
cleanups+=("tmux -S $sock kill-server 2>/dev/null")
tm new-session -d -s t -x 100 -y 34 "env PS1='$ ' bash --norc --noprofile -i"
sleep 0.5
tm send-keys -t t "PYRLAN_ADC=demo $exe &" Enter
sleep 1.5
tm send-keys -t t "echo clean" Enter
sleep 0.5
tm capture-pane -t t -p | grep -qE '[0-9];[0-9]*c|\^\[' && fail "the shell's line holds answers to queries: $(tm capture-pane -t t -p)"
tm capture-pane -t t -p | grep -qx "clean" || fail "the shell did not run a clean line: $(tm capture-pane -t t -p)"
tm send-keys -t t "fg" Enter
wait_text "Pyrlan v1.0 - Spectrum Analyzer"
tm send-keys -t t x
sleep 0.3
tm send-keys -t t q
sleep 0.5
tm send-keys -t t 'echo rc=$?' Enter
wait_text "rc=0"
pass "started in the background it leaves the shell's line clean; fg brings it up, keys end it"
