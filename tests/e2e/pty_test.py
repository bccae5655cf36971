#!/usr/bin/env python3
"""The terminal display driven through a pty of our own: sizes and pixel sizes
the kernel can report, a terminal that stops reading, Ctrl-Z and fg, the title,
and a terminal that says by DA1 that it shows sixels. Every run must end with
its status and leave the terminal's settings (file status flags too) as they
were.

usage: pty_test.py PYRLAN"""
import fcntl
import os
import signal
import struct
import termios
import time

from pty_harness import WORK, Run, SETUP, fail


HANG_GUARD = 30.0  # seconds: only a run that hangs takes this long, however busy the machine
LEAVE = b"\x1b[0m\x1b[?25h\x1b[?1049l\x1b[23;2t"  # colours, cursor, main screen, old title


def wait_for(run, done, limit=HANG_GUARD):
    """Pumps until done() holds; False if it never did within the hang guard."""
    end = time.monotonic() + limit
    while not done():
        if time.monotonic() > end:
            return False
        run.pump(0.05)
    return True


def settled(run):
    """Waits until the picture is shown and nothing more comes for half a
    second (a steady source draws nothing new): the terminal's buffer is then
    empty, so the give-back has room however late the test reads."""
    def still():
        if b"Pyrlan v1.0 - Spectrum Analyzer" not in run.out:
            return False
        before = len(run.out)
        run.pump(0.5)
        return len(run.out) == before
    return wait_for(run, still)


def expect_whole_repaint(run, after, mark):
    """What the run sends after mark clears the screen and draws it whole."""
    def drawn():
        again = run.out[mark:]
        return b"\x1b[2J" in again and b"Pyrlan v1.0 - Spectrum Analyzer" in again
    if not wait_for(run, drawn):
        fail(f"after {after} the screen was not cleared and drawn whole again")


def two_keys(run):
    run.pump(1.0)
    run.key(b"x")
    run.pump(0.5)
    run.key(b"q")
    return run.finish()


# Sizes a kernel can report, each ended by two keys: status 0, settings back.
sizes = [
    # name, rows, cols, xpixel, ypixel, term, what the output must hold
    ("80x24", 24, 80, 0, 0, "xterm-256color", [b"Pyrlan v1.0 - Spectrum Analyzer", b"22f (hex)"]),
    ("40x10", 10, 40, 0, 0, "xterm-256color", [b"40x12", b"40x10"]),
    ("65535x65535", 65535, 65535, 0, 0, "xterm-256color", [b"Pyrlan v1.0"]),
    ("0 rows with a pixel height", 0, 80, 800, 480, "mlterm", [b"Pyrlan v1.0"]),
    ("cells under a pixel", 100, 200, 100, 50, "xterm-kitty", [b"Pyrlan v1.0"]),
    ("65535x65535 with pixels", 65535, 65535, 65535, 65535, "xterm-kitty", [b"\x1b_G"]),
    ("kitty", 40, 120, 1200, 800, "xterm-kitty", [b"\x1b_G"]),
    ("sixel by the terminal database", 40, 120, 1200, 800, "mlterm", [b"\x1bP"]),
]
for name, rows, cols, xp, yp, term, wanted in sizes:
    run = Run(name.replace(" ", "_"), rows, cols, xp, yp, term)
    rc = two_keys(run)
    if rc != 0:
        fail(f"{name}: status {rc}: {run.err()}")
    if not run.out.startswith(b"\x1b[22;2t" + SETUP) and SETUP not in run.out:
        fail(f"{name}: the set-up sequence was not sent whole")
    for w in wanted:
        if w not in run.out:
            fail(f"{name}: the output holds no {w!r}")
    print(f"ok: {name}")

# Sixels in the screen's 4:3 shape: an image as many pixels as its cells hold.
run = Run("sixel_shape", 40, 100, 804, 684, "xterm-256color", env={"PYRLAN_TERMINAL_FORMAT": "sixel"})
two_keys(run)
raster = run.out.split(b"\x1bP", 1)[-1].split(b'"', 1)[-1].split(b"#", 1)[0].split(b";")
try:
    width, height = int(raster[2]), int(raster[3])
except (IndexError, ValueError):
    fail(f"no sixel raster attributes: {raster!r}")
if abs(width / height - 4 / 3) > 0.04:
    fail(f"the sixel image is {width}x{height}, not 4:3")
print(f"ok: a sixel picture is {width}x{height}, the screen's 4:3")

# Cells of under 2x4 pixels (a pixel size no terminal has) are not believed:
# block symbols, not an image.
run = Run("tiny_cells", 100, 200, 100, 50, "xterm-kitty")
two_keys(run)
picture = run.out.split(b"\x1b[c", 1)[-1]
if b"\xe2\x96" not in picture or b"\x1b_Ga=" in picture or b"\x1bP" in picture:
    fail("cells under a pixel did not fall back to block symbols")
print("ok: an impossible pixel size draws block symbols")

# The title names the source, and the old title is put back.
run = Run("title", 24, 80)
two_keys(run)
if b"\x1b]2;Pyrlan - bytes" not in run.out and b"\x1b]2;Pyrlan - const" not in run.out:
    i = run.out.find(b"\x1b]2;")
    fail(f"no title sequence: {run.out[i:i + 40]!r}")
if b"\x1b[22;2t" not in run.out or b"\x1b[23;2t" not in run.out:
    fail("the old title is not pushed and popped")
print("ok: the title names the source, and the old one comes back")

# A gain other than 0 is in the title too.
run = Run("gain", 24, 80, env={"PYRLAN_ADC": "sine:1000:4", "PYRLAN_GAIN": "20"})
two_keys(run)
if b"\x1b]2;Pyrlan - sine 1000 Hz +20 dB\x1b\\" not in run.out:
    i = run.out.find(b"\x1b]2;")
    fail(f"the title does not show the gain: {run.out[i:i + 50]!r}")
print("ok: the title shows the gain")

# A terminal unknown to the database that answers DA1 with attribute 4 gets sixels.
run = Run("da1", 40, 120, 1200, 800, "xterm-256color", answer=b"\x1b[?62;4;22c")
rc = two_keys(run)
if rc != 0 or b"\x1bP" not in run.out.split(b"\x1b[c", 1)[-1]:
    fail(f"a DA1 answer with sixel did not give sixels (status {rc})")
# Without it, symbols: also when a 4 stands inside other numbers (xterm as a VT420).
for answer in (b"\x1b[?62;22c", b"\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c"):
    run = Run("da1_plain", 40, 120, 1200, 800, "xterm-256color", answer=answer)
    two_keys(run)
    if b"\x1bP" in run.out.split(b"\x1b[c", 1)[-1]:
        fail(f"sixels without the terminal saying it shows them: {answer!r}")
print("ok: DA1 with attribute 4 chooses sixel, without it symbols")

# An arrow key at the prompt is one keystroke: it starts sampling and does not end the run.
run = Run("arrow", 30, 100)
run.pump(1.0)
run.key(b"\x1b[A")
run.pump(1.0)
done, _ = os.waitpid(run.pid, os.WNOHANG)
if done:
    fail("an arrow key at the prompt ended the run")
run.key(b"q")
if run.finish() != 0:
    fail("the key after the arrow did not end the run with 0")
print("ok: an arrow key is one keystroke")

# A terminal that stops reading for good cannot hold the process: SIGTERM
# ends it the normal way, the give-back giving up on the terminal after about
# 200 ms; the snapshot and the movie are written, the settings put back.
run = Run("stalled", 40, 120, read=False, env={"PYRLAN_ADC": "demo", "PYRLAN_FRAMES": "100000",
                                               "PYRLAN_SNAPSHOT": f"{WORK}/stalled.png",
                                               "PYRLAN_MOVIE": f"{WORK}/stalled.gif"})
analyser = run.analyser()
# Until the terminal's buffer is full: what waits unread stands still for a second.
full, last = False, -1
for _ in range(int(HANG_GUARD)):
    time.sleep(1.0)
    unread = struct.unpack("i", fcntl.ioctl(run.fd, termios.FIONREAD, b"\0\0\0\0"))[0]
    if unread == last and unread > 0:
        full = True
        break
    last = unread
if not full:
    fail("stalled: the terminal's buffer never filled (fixture)")
os.kill(analyser, signal.SIGTERM)
if not run.gone(analyser, HANG_GUARD):
    fail("a terminal that never reads again held the run after SIGTERM")
run.read = True
rc = run.finish()  # fails unless the terminal's settings came back
if rc != 0 or not os.path.exists(f"{WORK}/stalled.png"):
    fail(f"SIGTERM on a stalled terminal did not end the run the normal way (status {rc}): {run.err()}")
if not open(f"{WORK}/stalled.gif", "rb").read().endswith(b";"):
    fail("SIGTERM on a stalled terminal left the movie without its trailer")
print("ok: SIGTERM ends a run whose terminal reads nothing the normal way")

# Signals at the terminal display end the run as with any display: status 0,
# the snapshot and the movie whole, the terminal given back (the main screen,
# the cursor, the title, the settings). A second one at once (timeout sends
# one to the run and one to its group) is the same request. SIGQUIT and a
# crash signal end the process by the signal, the terminal given back first.
# A steady source, so nothing is on its way out when the signal comes.
signal_rows = [
    # name, clock, (to the run or its group, signal)..., status, whether the files are written
    ("SIGTERM", "paced", [("run", signal.SIGTERM)], {0}, True),
    ("SIGINT", "virtual", [("run", signal.SIGINT)], {0}, True),
    ("SIGHUP", "paced", [("run", signal.SIGHUP)], {0}, True),
    ("SIGTERM to the run and its group at once", "paced", [("run", signal.SIGTERM), ("group", signal.SIGTERM)],
     {0}, True),
    ("SIGINT twice at once", "virtual", [("run", signal.SIGINT), ("run", signal.SIGINT)], {0}, True),
    ("SIGHUP then SIGTERM at once", "virtual", [("run", signal.SIGHUP), ("run", signal.SIGTERM)], {0}, True),
    ("SIGQUIT", "paced", [("run", signal.SIGQUIT)], {128 + signal.SIGQUIT}, False),
    ("SIGABRT", "paced", [("run", signal.SIGABRT)], {128 + signal.SIGABRT}, False),
    # A sanitizer's own handler, called after the give-back, reports it and ends with 1.
    ("SIGSEGV", "paced", [("run", signal.SIGSEGV)], {128 + signal.SIGSEGV, 1}, False),
]
# ThreadSanitizer's handler ends a crash with its own status, where the other
# sanitizers' end with 1.
THREAD_SANITIZER_STATUS = 66
for name, clock, sends, statuses, files in signal_rows:
    tag = "sig"
    run = Run(tag, 40, 120, env={"PYRLAN_ADC": "const:200", "PYRLAN_FRAMES": "100000", "PYRLAN_CLOCK": clock,
                                 "PYRLAN_SNAPSHOT": f"{WORK}/{tag}.png", "PYRLAN_MOVIE": f"{WORK}/{tag}.gif"})
    if not settled(run):
        fail(f"{name}: the picture never came, or never stood still (fixture)")
    analyser = run.analyser()
    for to, sig in sends:
        if to == "run":
            os.kill(analyser, sig)
        else:
            os.killpg(analyser, sig)
    rc = run.finish(HANG_GUARD)  # fails unless the terminal's settings came back
    if 1 in statuses and rc == THREAD_SANITIZER_STATUS and "ThreadSanitizer" in run.err():
        statuses = {rc}
    if rc not in statuses:
        fail(f"{name}: status {rc}, not {statuses}: {run.err()}")
    if not run.out.endswith(LEAVE):
        fail(f"{name}: the terminal was not given back last (the output ends {run.out[-40:]!r})")
    if files:
        if not os.path.exists(f"{WORK}/{tag}.png"):
            fail(f"{name}: no snapshot")
        if not open(f"{WORK}/{tag}.gif", "rb").read().endswith(b";"):
            fail(f"{name}: the movie has no trailer")
    for f in os.listdir(WORK):
        if f.startswith(tag + "."):
            os.remove(os.path.join(WORK, f))
    print(f"ok: {name} at the terminal display: status {rc}, the terminal given back")

# A message written during the run, with standard error on the same terminal
# (recording to a full disk): it would land on the alternate screen and be
# gone with it; it comes once the terminal is given back, on the user's screen.
run = Run("message", 24, 80, errors_on_terminal=True,
          env={"PYRLAN_ADC": "demo", "PYRLAN_FRAMES": "100000", "PYRLAN_RECORD": "/dev/full"})
message = b"pyrlan: PYRLAN_RECORD: cannot write /dev/full"
# The picture up and sampling for a while, so the recording has been written,
# and failed, while the terminal was taken; then a key ends the sampling.
if not wait_for(run, lambda: b"Pyrlan v1.0 - Spectrum Analyzer" in run.out):
    fail(f"message: no picture within {HANG_GUARD:.0f} s, longer than any busy machine takes: {run.err()}")
run.pump(1.0)
run.key(b"x")
run.pump(0.5)
run.key(b"q")
rc = run.finish()
left = run.out.rfind(LEAVE)
if left < 0:
    fail(f"message: the terminal was never given back: {run.out[-200:]!r}")
if message in run.out[:left]:
    fail(f"message: the recording's message came on the alternate screen: {run.out[-200:]!r}")
if message not in run.out[left:]:
    fail(f"message: the recording's message never came: {run.out[left:]!r}")
if b"\r\n" not in run.out[left:]:
    fail(f"message: shown without the terminal's line ends: {run.out[left:]!r}")
print(f"ok: a message written during the run is shown after the terminal is given back (status {rc})")

# timeout(1) as people use it: its SIGTERM to the run and then to the group.
run = Run("timeout", 40, 120, wrapper=("timeout", "--preserve-status", "5"),
          env={"PYRLAN_ADC": "const:200", "PYRLAN_FRAMES": "100000", "PYRLAN_SNAPSHOT": f"{WORK}/timeout.png",
               "PYRLAN_MOVIE": f"{WORK}/timeout.gif"})
rc = run.finish(HANG_GUARD)
if b"Pyrlan v1.0 - Spectrum Analyzer" not in run.out:
    fail("timeout: the picture never came in 5 s (fixture: the machine too busy to start)")
if rc != 0 or not os.path.exists(f"{WORK}/timeout.png") or not run.out.endswith(LEAVE):
    fail(f"timeout 5 pyrlan in a terminal: status {rc}, snapshot "
         f"{os.path.exists(f'{WORK}/timeout.png')}, output ending {run.out[-40:]!r}: {run.err()}")
if not open(f"{WORK}/timeout.gif", "rb").read().endswith(b";"):
    fail("timeout 5 pyrlan in a terminal: the movie has no trailer")
print("ok: timeout ends a run in a terminal the normal way")

# The terminal gone (its other end closed: writes fail with EIO), then the
# shell's SIGHUP: the normal end all the same, quickly, with the snapshot.
run = Run("hangup", 40, 120, env={"PYRLAN_ADC": "demo", "PYRLAN_FRAMES": "100000",
                                  "PYRLAN_SNAPSHOT": f"{WORK}/hangup.png", "PYRLAN_MOVIE": f"{WORK}/hangup.gif"})
if not wait_for(run, lambda: b"Pyrlan v1.0 - Spectrum Analyzer" in run.out):
    fail("hangup: the picture never came (fixture)")
analyser = run.analyser()
os.close(run.fd)
os.kill(analyser, signal.SIGHUP)
end = time.monotonic() + HANG_GUARD
while not os.waitpid(run.pid, os.WNOHANG)[0]:
    if time.monotonic() > end:
        os.kill(analyser, signal.SIGKILL)
        fail("a terminal that went away held the run after SIGHUP")
    time.sleep(0.05)
rc = int(open(f"{WORK}/hangup.rc").read())
if rc != 0 or not os.path.exists(f"{WORK}/hangup.png"):
    fail(f"SIGHUP with the terminal gone: status {rc}, snapshot {os.path.exists(f'{WORK}/hangup.png')}: {run.err()}")
if not open(f"{WORK}/hangup.gif", "rb").read().endswith(b";"):
    fail("SIGHUP with the terminal gone: the movie has no trailer")
print("ok: SIGHUP with the terminal gone ends the run the normal way")

# Ctrl-Z and fg: stopped, the terminal is the shell's again; continued, a key still ends the run.
run = Run("stop", 30, 100)
run.pump(1.0)
run.key(b"x")
run.pump(0.5)
analyser = run.analyser()
os.kill(analyser, signal.SIGTSTP)
stopped = f"{WORK}/stop.stopped"
if not wait_for(run, lambda: os.path.exists(stopped)):
    fail("SIGTSTP did not stop the run")
if open(stopped).read() != open(f"{WORK}/stop.before").read():
    fail("while stopped the terminal's settings were not the shell's")
if not wait_for(run, lambda: b"\x1b[?1049l" in run.out):
    fail("stopped without leaving the alternate screen")
# The shell brings it back half a second after the stop; what follows the give-back is the redraw.
expect_whole_repaint(run, "fg", run.out.rfind(b"\x1b[?1049l"))
run.key(b"q")
if run.finish() != 0:
    fail("after SIGTSTP and SIGCONT a key did not end the run with 0")
print("ok: stopped and continued, the terminal comes back and a key still ends the run")

# A SIGCONT that comes while the Ctrl-Z handler is still giving the terminal
# back (held up here by a terminal that reads nothing) has undone the stop:
# the run must not then stop, where only a second fg would wake it. The shell
# here never sends a continue of its own.
run = Run("cont_in_stop", 40, 120, read=False, env={"PYRLAN_ADC": "demo", "PYRLAN_FRAMES": "100000"}, resume=False)
time.sleep(2.0)  # the terminal's buffer full
analyser = run.analyser()
os.kill(analyser, signal.SIGTSTP)
time.sleep(0.05)
os.kill(analyser, signal.SIGCONT)
time.sleep(1.0)
if run.state(analyser) == "T":
    os.kill(analyser, signal.SIGKILL)
    fail("a SIGCONT that came while the stop was under way was lost: the run stayed stopped")
run.read = True
os.kill(analyser, signal.SIGTERM)
run.finish(10.0)
print("ok: a continue during the stop handler is not lost")

# A resize clears the screen and draws it whole at the new size.
run = Run("resize", 30, 100)
run.pump(1.0)
mark = len(run.out)
fcntl.ioctl(run.fd, termios.TIOCSWINSZ, struct.pack("HHHH", 40, 120, 0, 0))
os.kill(run.analyser(), signal.SIGWINCH)
expect_whole_repaint(run, "a resize", mark)
run.key(b"xq")
if run.finish() != 0:
    fail("after a resize two keys did not end the run with 0")
print("ok: after fg and after a resize the whole screen is drawn again")

# No display, keys from a terminal: one letter starts, one ends, no Enter; an
# arrow is one keystroke; the terminal's settings come back.
run = Run("none", 24, 80, env={"PYRLAN_DISPLAY": "none"})
run.pump(0.5)
run.key(b"\x1b[B")
run.pump(0.5)
if os.path.exists(f"{WORK}/none.rc"):
    fail("with no display an arrow key ended the run")
run.key(b"b")
if run.finish(5.0) != 0:
    fail("with no display two key presses did not end the run with 0")
if b"\x1b[B" in run.out or b"b" in run.out.split(b"sampling>")[-1]:
    fail("with no display the keys were echoed")
print("ok: no display: one key press is one keystroke, no echo, settings back")

# Keys with no display, from a terminal: what each sequence counts as. Bytes
# sent together arrive together; each row is followed by keys until the run ends.
key_rows = [
    # name, bytes, keystrokes they are
    ("a lone Esc", b"\x1b", 1),
    ("PgUp (ESC [ 5 ~)", b"\x1b[5~", 1),
    ("F12 and a letter at once", b"\x1b[24~x", 2),
    ("Alt+x", b"\x1bx", 1),
    ("a late DA1 answer of a VT420", b"\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c", 0),
    ("a late kitty answer", b"\x1b_Gi=31;OK\x1b\\", 0),
    ("a late kitty answer and DA1", b"\x1b_Gi=31;OK\x1b\\\x1b[?62;4c", 0),
]
for name, data, keystrokes in key_rows:
    run = Run("keys", 24, 80, env={"PYRLAN_DISPLAY": "none"})
    run.pump(0.5)
    run.key(data)
    run.pump(0.4)
    for k in range(keystrokes, 2):
        if os.path.exists(f"{WORK}/keys.rc"):
            fail(f"{name}: the run ended after {k} keystrokes, not 2")
        run.key(b"x")
        run.pump(0.4)
    if run.finish(5.0) != 0:
        fail(f"{name}: it did not count as {keystrokes} keystrokes")
    os.remove(f"{WORK}/keys.rc")
print("ok: keys are one keystroke a press; late answers to queries are none")

# Ctrl-C at the prompt ends the run the normal way without sampling; Ctrl-Z suspends.
run = Run("ctrl_c", 24, 80, env={"PYRLAN_DISPLAY": "none", "PYRLAN_RECORD": f"{WORK}/ctrl_c.bin"})
run.pump(0.5)
run.key(b"\x03")
if run.finish(5.0) != 0 or os.path.getsize(f"{WORK}/ctrl_c.bin") != 0:
    fail("Ctrl-C at the prompt did not end the run with 0 before sampling")
run = Run("ctrl_z", 24, 80, env={"PYRLAN_DISPLAY": "none"})
run.pump(0.5)
run.key(b"\x1a")
run.pump(1.0)
if not os.path.exists(f"{WORK}/ctrl_z.stopped"):
    fail("the Ctrl-Z byte did not suspend the run")
run.key(b"ab")
if run.finish(5.0) != 0:
    fail("after Ctrl-Z and fg two keys did not end the run")
print("ok: Ctrl-C at the prompt ends the run unsampled, Ctrl-Z suspends")

# Ctrl-Z, then "kill %1" (SIGTERM and SIGCONT while the shell has the
# terminal): the run ends in the background, without waiting for fg.
run = Run("bg_kill", 24, 80, env={"PYRLAN_DISPLAY": "none"}, stop_pause=4.0)
run.pump(0.5)
run.key(b"x")
run.pump(0.3)
analyser = run.analyser()
os.kill(analyser, signal.SIGTSTP)
run.pump(0.3)
os.kill(analyser, signal.SIGTERM)
os.kill(analyser, signal.SIGCONT)
if not run.gone(analyser, 3.0):
    fail("after Ctrl-Z, kill %1 did not end the run until it was brought back")
if run.finish(10.0) != 0:
    fail("after Ctrl-Z, kill %1 did not end the run the normal way")
print("ok: Ctrl-Z then kill %1 ends a run with no display")
