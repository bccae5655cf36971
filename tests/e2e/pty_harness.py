"""A terminal of our own for the end-to-end tests: pyrlan under a small
job-control shell in a fresh pty, its output collected, the terminal's
settings (file status flags too) noted before, while stopped and after."""
import os
import pty
import resource
import select
import signal
import struct
import sys
import tempfile
import termios
import fcntl
import time

EXE = sys.argv[1]
WORK = tempfile.mkdtemp()
SETUP = b"\x1b[?1049h\x1b[?25l\x1b[0m\x1b[2J"


def fail(msg):
    print("FAIL: " + msg, file=sys.stderr)
    sys.exit(1)


class Run:
    """pyrlan under sh in a fresh pty of the given size, its output collected."""

    def __init__(self, name, rows, cols, xpix=0, ypix=0, term="xterm-256color", env=None, read=True, answer=None,
                 stop_pause=0.5, resume=True, exec_pause=0.0, wrapper=(), errors_on_terminal=False):
        """resume=False: the shell never brings a stopped run back (no fg).
        errors_on_terminal: standard error is the terminal too, as at a shell
        (else it goes to a file, for err()).
        exec_pause: the shell's child waits this long before it becomes pyrlan,
        as on a machine so busy that the exec comes late.
        wrapper: a command pyrlan runs under, such as ("timeout", "2")."""
        self.name, self.read, self.answer, self.stop_pause, self.resume = name, read, answer, stop_pause, resume
        self.exec_pause, self.wrapper, self.errors_on_terminal = exec_pause, list(wrapper), errors_on_terminal
        self.out = b""
        settings = {"PATH": os.environ["PATH"], "TERM": term, "PYRLAN_DISPLAY": "terminal",
                    "PYRLAN_ADC": "const:200", "ASAN_OPTIONS": "detect_leaks=0"}
        settings.update(env or {})
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, xpix, ypix))
            self.shell(settings)
        self.started = time.monotonic()

    def shell(self, settings):
        """In the pty: runs pyrlan as a job-control shell would, noting the
        terminal's settings before, while it is stopped, and after."""
        def state():
            try:
                with open("/proc/self/fdinfo/0") as f:
                    flags = [l for l in f if l.startswith("flags")]
                return repr(termios.tcgetattr(0)) + "".join(flags)
            except termios.error:
                return "the terminal is gone"

        def note(what, text):
            with open(f"{WORK}/{self.name}.{what}", "w") as f:
                f.write(text)
        signal.signal(signal.SIGTTOU, signal.SIG_IGN)
        # A terminal hung up (its other end closed) leaves the shell to report the run's status.
        signal.signal(signal.SIGHUP, signal.SIG_IGN)
        note("before", state())
        err = os.open(f"{WORK}/{self.name}.err", os.O_WRONLY | os.O_CREAT | os.O_TRUNC)
        child = os.fork()
        if child == 0:
            os.setpgid(0, 0)
            os.tcsetpgrp(0, os.getpgrp())
            signal.signal(signal.SIGTTOU, signal.SIG_DFL)
            signal.signal(signal.SIGHUP, signal.SIG_DFL)
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))  # a run ended by a crash signal leaves no core
            if not self.errors_on_terminal:
                os.dup2(err, 2)
            time.sleep(self.exec_pause)
            if self.wrapper:
                os.execvpe(self.wrapper[0], self.wrapper + [EXE], settings)
            os.execve(EXE, [EXE], settings)
        try:
            os.setpgid(child, child)
            os.tcsetpgrp(0, child)
        except OSError:
            pass
        while True:
            _, status = os.waitpid(child, os.WUNTRACED)
            if os.WIFSTOPPED(status):
                # The shell takes the terminal back, then fg gives it to the job again.
                os.tcsetpgrp(0, os.getpgrp())
                note("stopped", state())
                if not self.resume:
                    continue
                time.sleep(self.stop_pause)
                os.tcsetpgrp(0, child)
                os.killpg(child, signal.SIGCONT)
                continue
            break
        rc = os.WEXITSTATUS(status) if os.WIFEXITED(status) else 128 + os.WTERMSIG(status)
        note("after", state())
        note("rc", str(rc))
        os._exit(0)

    def pump(self, seconds):
        """Reads (unless this terminal never reads) and answers queries for a while."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if not self.read:
                time.sleep(0.05)
                continue
            r, _, _ = select.select([self.fd], [], [], 0.05)
            if not r:
                continue
            try:
                data = os.read(self.fd, 65536)
            except OSError:
                return
            if not data:
                return
            before = self.out
            self.out += data
            if self.answer and b"\x1b[c" in self.out and b"\x1b[c" not in before:
                os.write(self.fd, self.answer)

    def key(self, k):
        os.write(self.fd, k)

    def analyser(self):
        """The pid of pyrlan itself, the shell's child, once it is pyrlan.
        Until its exec the child is still Python, whose after-fork code
        swallows a SIGINT (it reports the KeyboardInterrupt and goes on to the
        exec): a signal sent then would never reach the analyser."""
        want = os.stat(EXE)
        for _ in range(100):
            try:
                with open(f"/proc/{self.pid}/task/{self.pid}/children") as f:
                    kids = f.read().split()
                if kids and self.wrapper:
                    # Under a wrapper, pyrlan is the wrapper's child.
                    with open(f"/proc/{kids[0]}/task/{kids[0]}/children") as f:
                        kids = f.read().split()
                if kids:
                    if self.state(kids[0]) == "Z":
                        return int(kids[0])  # already over: nothing more can reach it
                    exe = os.stat(f"/proc/{kids[0]}/exe")
                    if (exe.st_dev, exe.st_ino) == (want.st_dev, want.st_ino):
                        return int(kids[0])
            except OSError:
                pass
            time.sleep(0.05)
        fail(f"{self.name}: pyrlan never started")

    def state(self, pid):
        """The kernel's one-letter state of pid (T: stopped), or None once it is gone."""
        try:
            with open(f"/proc/{pid}/stat") as f:
                return f.read().rsplit(")", 1)[1].split()[0]
        except OSError:
            return None

    def gone(self, pid, limit):
        """True once pid has ended (a zombie counts) within limit seconds, pumping meanwhile."""
        end = time.monotonic() + limit
        while time.monotonic() < end:
            try:
                with open(f"/proc/{pid}/stat") as f:
                    if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                        return True
            except OSError:
                return True
            self.pump(0.1)
        return False

    def finish(self, limit=10.0):
        """Waits for the shell to end; returns pyrlan's status."""
        end = time.monotonic() + limit
        while time.monotonic() < end:
            done, _ = os.waitpid(self.pid, os.WNOHANG)
            if done:
                break
            self.pump(0.05)
        else:
            os.kill(self.pid, signal.SIGKILL)
            for p in os.popen(f"pgrep -P {self.pid}").read().split():
                os.kill(int(p), signal.SIGKILL)
            fail(f"{self.name}: still running after {limit} s")
        self.pump(0.1)
        os.close(self.fd)
        with open(f"{WORK}/{self.name}.rc") as f:
            rc = int(f.read())
        before = open(f"{WORK}/{self.name}.before").read()
        after = open(f"{WORK}/{self.name}.after").read()
        if before != after:
            fail(f"{self.name}: terminal settings changed:\n{before}->\n{after}")
        return rc

    def err(self):
        return open(f"{WORK}/{self.name}.err").read()




# The standard palettes colour sequences are decoded with: xterm's first 16
# colours, then the 6x6x6 cube and the grey ramp of the 256-colour palette.
XTERM_16 = [0x000000, 0xCD0000, 0x00CD00, 0xCDCD00, 0x0000EE, 0xCD00CD, 0x00CDCD, 0xE5E5E5,
            0x7F7F7F, 0xFF0000, 0x00FF00, 0xFFFF00, 0x5C5CFF, 0xFF00FF, 0x00FFFF, 0xFFFFFF]
CUBE = [0, 95, 135, 175, 215, 255]


def palette_256(n):
    if n < 16:
        return XTERM_16[n]
    if n < 232:
        n -= 16
        return CUBE[n // 36] << 16 | CUBE[n // 6 % 6] << 8 | CUBE[n % 6]
    g = 8 + 10 * (n - 232)
    return g << 16 | g << 8 | g


# Which SGR parameters a terminal of each colour depth takes.
def sgr_valid(params, depth):
    """None when the SGR parameter list is one a terminal of this depth (none,
    8, 16, 256, direct) takes, else why not."""
    i = 0
    while i < len(params):
        p = params[i]
        if p in (0, 1, 22):
            i += 1
            continue
        if depth == "none":
            return f"colour {p} sent to a terminal with no colours"
        if 30 <= p <= 37 or 40 <= p <= 47 or p in (39, 49):
            i += 1
            continue
        if (90 <= p <= 97 or 100 <= p <= 107) and depth in ("16", "256", "direct"):
            i += 1
            continue
        if p in (38, 48) and i + 2 < len(params) and params[i + 1] == 5 and depth in ("256", "direct"):
            if not 0 <= params[i + 2] <= 255:
                return f"palette colour {params[i + 2]}"
            i += 3
            continue
        if p in (38, 48) and i + 4 < len(params) and params[i + 1] == 2 and depth == "direct":
            if not all(0 <= v <= 255 for v in params[i + 2:i + 5]):
                return f"direct colour {params[i + 2:i + 5]}"
            i += 5
            continue
        return f"parameter {p} of {params} is no colour a {depth}-colour terminal takes"
    return None


class Screen:
    """A small terminal: the cells (character, foreground and background RGB)
    that a stream of output leaves, decoded with the standard palettes, and
    every sequence in it checked against a terminal of the given colour depth.
    An 8-colour terminal shows a bold foreground bright, as xterm and the
    Linux console do."""

    def __init__(self, rows, cols, depth):
        self.rows, self.cols, self.depth = rows, cols, depth
        self.faults = []
        self.colour_sequences = 0
        self.clear()
        self.row = self.col = 0
        self.fg = self.bg = None
        self.bold = False

    def clear(self):
        self.cells = [[(" ", None, None, False) for _ in range(self.cols)] for _ in range(self.rows)]

    def sgr(self, params):
        why = sgr_valid(params, self.depth)
        if why:
            self.faults.append(why)
        i = 0
        while i < len(params):
            p = params[i]
            if p in (38, 48, 30, 31, 32, 33, 34, 35, 36, 37, 39, 40, 41, 42, 43, 44, 45, 46, 47, 49) or \
                    90 <= p <= 107:
                self.colour_sequences += 1
            if p == 0:
                self.fg = self.bg = None
                self.bold = False
            elif p == 1:
                self.bold = True
            elif p == 22:
                self.bold = False
            elif 30 <= p <= 37:
                self.fg = ("i", p - 30)
            elif 40 <= p <= 47:
                self.bg = ("i", p - 40)
            elif 90 <= p <= 97:
                self.fg = ("i", p - 82)
            elif 100 <= p <= 107:
                self.bg = ("i", p - 92)
            elif p == 39:
                self.fg = None
            elif p == 49:
                self.bg = None
            elif p in (38, 48) and params[i + 1:i + 2] == [5]:
                c = ("i", params[i + 2])
                if p == 38:
                    self.fg = c
                else:
                    self.bg = c
                i += 2
            elif p in (38, 48) and params[i + 1:i + 2] == [2]:
                r, g, b = params[i + 2:i + 5]
                c = ("rgb", r << 16 | g << 8 | b)
                if p == 38:
                    self.fg = c
                else:
                    self.bg = c
                i += 4
            i += 1

    def rgb(self, c, fg, bold):
        """A colour as RGB: the default foreground light grey, the default background black."""
        if c is None:
            return XTERM_16[7] if fg else 0
        kind, v = c
        if kind == "rgb":
            return v
        if fg and bold and v < 8:
            v += 8
        return palette_256(v)

    def feed(self, data):
        text = data.decode("utf-8", errors="replace")
        i, n = 0, len(text)
        while i < n:
            ch = text[i]
            if ch == "\x1b":
                kind = text[i + 1:i + 2]
                if kind == "[":
                    j = i + 2
                    while j < n and not ("\x40" <= text[j] <= "\x7e"):
                        j += 1
                    body, final = text[i + 2:j], text[j:j + 1]
                    self.csi(body, final)
                    i = j + 1
                    continue
                if kind in ("]", "_", "P"):
                    # A string: OSC, APC or DCS, ended by ST (or BEL for OSC).
                    end = text.find("\x1b\\", i + 2)
                    bel = text.find("\x07", i + 2) if kind == "]" else -1
                    ends = [e for e in (end, bel) if e >= 0]
                    stop = min(ends) if ends else n
                    i = stop + (2 if stop == end else 1)
                    continue
                if kind in ("(", ")"):
                    i += 3  # a character set designated, as sgr0 of some terminals does
                    continue
                self.faults.append(f"unknown escape {text[i:i + 2]!r}")
                i += 2
                continue
            if ch == "\r":
                self.col = 0
            elif ch == "\n":
                self.row = min(self.row + 1, self.rows - 1)
            elif ch in "\x0f\x0e\x07":
                pass
            elif ord(ch) < 0x20:
                self.faults.append(f"control character {ch!r}")
            else:
                if self.col < self.cols:
                    self.cells[self.row][self.col] = (ch, self.rgb(self.fg, True, self.bold),
                                                      self.rgb(self.bg, False, False), self.bold)
                self.col += 1
            i += 1

    def csi(self, body, final):
        private = body.startswith(("?", ">", "="))
        try:
            params = [int(p) if p else 0 for p in (body[1:] if private else body).split(";")] if body else []
        except ValueError:
            self.faults.append(f"CSI {body!r}{final}")
            return
        if private:
            if final not in "hlc":
                self.faults.append(f"CSI {body!r}{final}")
            return
        if final == "m":
            self.sgr(params or [0])
        elif final == "H":
            r, c = (params + [1, 1])[:2]
            if not (1 <= r <= self.rows and 1 <= c <= self.cols):
                self.faults.append(f"cursor sent to {r};{c}, off a {self.rows}x{self.cols} screen")
            self.row, self.col = max(0, min(r, self.rows) - 1), max(0, min(c, self.cols) - 1)
        elif final == "J":
            if params in ([], [2], [0]):
                self.clear()
            else:
                self.faults.append(f"CSI {body}J")
        elif final in "tc":
            pass  # the title's push and pop, and DA1
        else:
            self.faults.append(f"CSI {body!r}{final}")

    def text(self, row):
        return "".join(c[0] for c in self.cells[row])

    def write_ppm(self, path, scale=2):
        """The screen as a picture: block symbols drawn as their quarters, any
        other character as a bar of its colour under a cell of background."""
        quads = {" ": 0, "\u2598": 1, "\u259d": 2, "\u2580": 3, "\u2596": 4, "\u258c": 5, "\u259e": 6, "\u259b": 7,
                 "\u2597": 8, "\u259a": 9, "\u2590": 10, "\u259c": 11, "\u2584": 12, "\u2599": 13, "\u259f": 14,
                 "\u2588": 15}
        cw, chh = 4 * scale, 8 * scale
        w, h = self.cols * cw, self.rows * chh
        img = bytearray(w * h * 3)
        for r in range(self.rows):
            for c in range(self.cols):
                ch, fg, bg, _ = self.cells[r][c]
                fg = XTERM_16[7] if fg is None else fg
                bg = 0 if bg is None else bg
                for y in range(chh):
                    for x in range(cw):
                        if ch in quads:
                            q = (1 if x < cw // 2 else 2) * (1 if y < chh // 2 else 4)
                            ink = quads[ch] & q
                        else:
                            ink = chh // 4 <= y < chh - chh // 4 and cw // 4 <= x < cw - cw // 4 if ch != " " else 0
                        col = fg if ink else bg
                        o = ((r * chh + y) * w + c * cw + x) * 3
                        img[o:o + 3] = bytes((col >> 16, col >> 8 & 0xFF, col & 0xFF))
        with open(path, "wb") as f:
            f.write(b"P6 %d %d 255\n" % (w, h) + bytes(img))
