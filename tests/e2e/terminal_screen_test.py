#!/usr/bin/env python3
"""What the terminal display puts on the screen, read back cell by cell through
a small terminal of our own (pty_harness.Screen): the colours in every kind of
terminal, and the words and rows of the picture at several sizes. Each run is
compared with the snapshot the same run writes.

usage: terminal_screen_test.py PYRLAN
With PYRLAN_TEST_PICTURES=DIR each screen is also written there as a PPM."""
import fcntl
import os
import random
import struct
import subprocess
import termios

from pty_harness import WORK, Run, Screen, fail
from ppm import read_ppm

PICTURES = os.environ.get("PYRLAN_TEST_PICTURES")
PALETTE = [0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
           0x555555, 0x5555FF, 0x55FFFF, 0x55FF55, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF]
SHOWN_ROWS, CELL_HEIGHT = 24, 16  # down to the status line, in a 640x480 mode of 16-pixel rows


def hue(rgb):
    """green, blue or red where that channel plainly leads, else None."""
    r, g, b = rgb >> 16, rgb >> 8 & 0xFF, rgb & 0xFF
    for name, lead, others in (("green", g, (r, b)), ("blue", b, (r, g)), ("red", r, (g, b))):
        if lead >= 0x80 and lead > 1.4 * max(others):
            return name
    return None


def snapshot(name):
    """The run's snapshot: pixels (RGB rows) and text rows."""
    png = f"{WORK}/{name}.png"
    subprocess.run(["convert", png, f"{WORK}/{name}.ppm"], check=True)
    w, h, data = read_ppm(f"{WORK}/{name}.ppm")
    pixels = [[int.from_bytes(data[(y * w + x) * 3:(y * w + x) * 3 + 3], "big") for x in range(w)] for y in range(h)]
    text = open(f"{WORK}/{name}.txt").read().split("\n")
    return pixels, text


def show(name, rows, cols, term, env=None):
    """Runs pyrlan at this size in this terminal: a key starts sampling, and
    once the picture has settled another ends the run. Its screen and snapshot."""
    settings = {"PYRLAN_ADC": "sine:1000", "PYRLAN_SNAPSHOT": f"{WORK}/{name}.png"}
    settings.update(env or {})
    run = Run(name, rows, cols, term=term, env=settings)
    run.pump(1.0)
    run.key(b"x")
    run.pump(1.5)
    run.key(b"q")
    rc = run.finish()
    if rc != 0:
        fail(f"{name}: status {rc}: {run.err()}")
    return run


def layout(rows, cols):
    """Where the block picture stands: it fills the terminal at the screen's
    shape, SHOWN_ROWS text rows of 80 columns scaled alike."""
    scale = min(cols / 80, rows / SHOWN_ROWS)
    cw, ch = min(cols, int(80 * scale)), min(rows, int(SHOWN_ROWS * scale))
    return cw, ch, (rows - ch) // 2, (cols - cw) // 2


def cell_region(k, c, cw, ch):
    """The screen pixels terminal cell (k, c) of the picture shows."""
    height = SHOWN_ROWS * CELL_HEIGHT
    return (c * 640 // cw, max(c * 640 // cw + 1, (c + 1) * 640 // cw),
            k * height // ch, max(k * height // ch + 1, (k + 1) * height // ch))


# 1. Colours: in every kind of terminal the bars are green, the plot's frame
#    blue and the level bar red, as the sequences sent say with the standard
#    palettes; each sequence is one that terminal takes. None of the runs has
#    TMUX in its environment.
colour_rows = [
    # name, TERM, COLORTERM, colour depth it takes
    ("xterm", "xterm", None, "8"),
    ("xterm-16color", "xterm-16color", None, "16"),
    ("xterm-256color", "xterm-256color", None, "256"),
    ("screen-256color", "screen-256color", None, "256"),
    ("tmux-256color", "tmux-256color", None, "256"),
    ("linux", "linux", None, "8"),
    ("vt100", "vt100", None, "none"),
    ("truecolor", "xterm-256color", "truecolor", "direct"),
]
ROWS, COLS = 40, 120
for name, term, colorterm, depth in colour_rows:
    run = show(name, ROWS, COLS, term, {"COLORTERM": colorterm} if colorterm else None)
    screen = Screen(ROWS, COLS, depth)
    screen.feed(run.out)
    if screen.faults:
        fail(f"{name}: sequences this terminal does not take: {sorted(set(screen.faults))[:5]}")
    if PICTURES:
        screen.write_ppm(f"{PICTURES}/colours-{name}.ppm")
    pixels, text = snapshot(name)
    cw, ch, top, left = layout(ROWS, COLS)
    seen, expected = {"green": 0, "blue": 0, "red": 0}, {"green": 0, "blue": 0, "red": 0}
    for k in range(ch):
        for c in range(cw):
            x0, x1, y0, y1 = cell_region(k, c, cw, ch)
            # Cells over the text layer's words hold the words, not the picture.
            if any(text[r][cc].strip() for r in range(y0 // CELL_HEIGHT, (y1 - 1) // CELL_HEIGHT + 1)
                   for cc in range(x0 // 8, (x1 - 1) // 8 + 1)):
                continue
            hues = {hue(p) for row in pixels[y0:y1] for p in row[x0:x1] if p}
            if len(hues) != 1 or None in hues:
                continue  # dark, or of mixed colours
            wanted = hues.pop()
            symbol, fg, bg, _ = screen.cells[top + k][left + c]
            if depth == "none":
                got = ["ink"] if symbol != " " else []
                ok = got != []
            else:
                got = [col for col, shown in ((fg, symbol != " "), (bg, symbol != "\u2588")) if shown and col]
                ok = got != [] and all(hue(col) == wanted for col in got)
            expected[wanted] += 1
            # A bar's skirt may have moved between the last picture and the
            # snapshot: a blank cell is only counted short, a wrong colour fails.
            if got and not ok:
                fail(f"{name}: the {wanted} cell at row {top + k + 1}, column {left + c + 1} shows {symbol!r} in "
                     f"{[f'{col:06x}' if isinstance(col, int) else col for col in got]}")
            seen[wanted] += ok
    if min(expected.values()) < 5 or any(seen[h] < 0.8 * expected[h] for h in seen):
        fail(f"{name}: of the cells the snapshot has green, blue and red ({expected}) only {seen} show so")
    if depth == "none" and screen.colour_sequences:
        fail(f"{name}: a terminal with no colours was sent {screen.colour_sequences} colours")
    print(f"ok: {name}: green bars, blue frame and red level bar ({seen['green']}, {seen['blue']} and "
          f"{seen['red']} cells), only sequences a {depth}-colour terminal takes")

# 2. A terminal that cannot place the cursor: auto shows nothing there, and
#    asked for by name the terminal display is refused with one line.
run = Run("dumb", 24, 80, term="dumb", env={"PYRLAN_ADC": "sine:1000"})
rc = run.finish()
err = run.err().strip()
if rc != 1 or "\n" in err or "cannot place the cursor" not in err or b"\x1b[" in run.out:
    fail(f"TERM=dumb with PYRLAN_DISPLAY=terminal: status {rc}, stderr {err!r}")
run = Run("dumb_auto", 24, 80, term="dumb", env={"PYRLAN_ADC": "sine:1000", "PYRLAN_DISPLAY": "auto"})
run.pump(0.5)
run.key(b"xq")
rc = run.finish()
if rc != 0 or b"\x1b[" in run.out:
    fail(f"TERM=dumb with PYRLAN_DISPLAY=auto: status {rc}, escape sequences sent: {run.out[:80]!r}")
print(f"ok: TERM=dumb: auto shows no picture, and terminal is refused: {err}")

# 3. The picture's rows at the commonest size, the documented smallest, twice
#    the screen and a scale that is not whole. Noise (bytes through a FIFO)
#    moves every bar, then the last byte holds and the picture stands still;
#    the screen then must be what a whole repaint draws (a resize away and
#    back makes one), every text row's words must stand on the terminal row
#    through the middle of that text row (at 1x and above, every row's), and
#    no block symbols may sit beside words (a smear of glyphs under them).
BLOCKS = set("\u2580\u2584\u2588\u258c\u2590\u2596\u2597\u2598\u2599\u259a\u259b\u259c\u259d\u259e\u259f")


def words_of(line):
    """The words of a line of text or of a screen row, symbols aside."""
    return "".join(" " if ch in BLOCKS else ch for ch in line).split()


picture_rows = [
    # name, rows, cols
    ("80x24", 24, 80),
    ("40x12", 12, 40),
    ("2x", 48, 160),
    ("1.25x", 30, 100),
]
for name, rows, cols in picture_rows:
    fifo = f"{WORK}/{name}.fifo"
    os.mkfifo(fifo)
    feed = os.open(fifo, os.O_RDWR | os.O_NONBLOCK)
    run = Run(name, rows, cols, env={"PYRLAN_ADC": f"bytes:{fifo}", "PYRLAN_SNAPSHOT": f"{WORK}/{name}.png"})
    run.pump(1.0)
    run.key(b"x")
    noise = random.Random(name)
    for _ in range(20):
        try:
            os.write(feed, bytes(noise.randrange(256) for _ in range(1500)))
        except BlockingIOError:
            pass
        run.pump(0.1)
    run.pump(2.0)  # the last byte holds: the picture stands still
    still = len(run.out)
    run.pump(0.5)
    if len(run.out) != still:
        fail(f"{name}: the picture still changes with the input held")
    fcntl.ioctl(run.fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows + 6, cols + 10, 0, 0))
    run.pump(0.7)
    back = len(run.out)
    fcntl.ioctl(run.fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
    run.pump(1.0)
    run.key(b"q")
    if run.finish() != 0:
        fail(f"{name}: status not 0: {run.err()}")
    os.close(feed)
    incremental = Screen(rows, cols, "256")
    incremental.feed(run.out[:still])
    repaint_at = run.out.find(b"\x1b[2J", back)
    if repaint_at < 0:
        fail(f"{name}: no whole repaint after the resize back")
    whole = Screen(rows, cols, "256")
    whole.feed(run.out[repaint_at:])
    if PICTURES:
        incremental.write_ppm(f"{PICTURES}/rows-{name}.ppm")
    if b"needs a terminal" in run.out:
        fail(f"{name}: the terminal was called too small")
    for r in range(rows):
        if incremental.cells[r] != whole.cells[r]:
            fail(f"{name}: terminal row {r + 1} drawn bit by bit differs from a whole repaint:\n"
                 f"  {incremental.text(r)!r}\n  {whole.text(r)!r}")
    text = open(f"{WORK}/{name}.txt").read().split("\n")[:SHOWN_ROWS]
    cw, ch, top, left = layout(rows, cols)
    shown = {}
    for r, line in enumerate(text):
        if not words_of(line):
            continue
        k = int((r + 0.5) * CELL_HEIGHT * ch / (SHOWN_ROWS * CELL_HEIGHT))  # the row through its middle
        if top + k in shown:
            continue  # a smaller picture has room for one row of words there, the first's
        got = words_of(incremental.text(top + k))
        if got:
            if got != words_of(line)[:len(got)] and not set(got) <= set(words_of(line)):
                fail(f"{name}: text row {r + 1} ({line.strip()!r}) should stand on terminal row {top + k + 1}, "
                     f"which shows {got}")
            shown[top + k] = r
        elif ch >= SHOWN_ROWS:
            fail(f"{name}: text row {r + 1} ({line.strip()!r}) is not shown on terminal row {top + k + 1}")
    for k in range(rows):
        line = incremental.text(k)
        if words_of(line) and k not in shown:
            fail(f"{name}: terminal row {k + 1} shows words no text row has there: {line.strip()!r}")
        for c, ch_ in enumerate(line):
            if ch_ != " " and ch_ not in BLOCKS and BLOCKS & set(line[max(0, c - 2):c + 3]):
                fail(f"{name}: block symbols beside the words of terminal row {k + 1}: {line.strip()!r}")
    print(f"ok: {name}: {len(shown)} rows of words, each on its row with no symbols beside it; "
          f"drawn bit by bit it equals a whole repaint")
