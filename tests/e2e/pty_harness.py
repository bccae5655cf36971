"""A terminal of our own for the end-to-end tests: pyrlan under a small
job-control shell in a fresh pty, its output collected, the terminal's
settings (file status flags too) noted before, while stopped and after."""
import os
import pty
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
                 stop_pause=0.5, resume=True):
        """resume=False: the shell never brings a stopped run back (no fg)."""
        self.name, self.read, self.answer, self.stop_pause, self.resume = name, read, answer, stop_pause, resume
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
            with open("/proc/self/fdinfo/0") as f:
                flags = [l for l in f if l.startswith("flags")]
            return repr(termios.tcgetattr(0)) + "".join(flags)

        def note(what, text):
            with open(f"{WORK}/{self.name}.{what}", "w") as f:
                f.write(text)
        signal.signal(signal.SIGTTOU, signal.SIG_IGN)
        note("before", state())
        err = os.open(f"{WORK}/{self.name}.err", os.O_WRONLY | os.O_CREAT | os.O_TRUNC)
        child = os.fork()
        if child == 0:
            os.setpgid(0, 0)
            os.tcsetpgrp(0, os.getpgrp())
            signal.signal(signal.SIGTTOU, signal.SIG_DFL)
            os.dup2(err, 2)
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
        """The pid of pyrlan itself, the shell's child."""
        for _ in range(100):
            try:
                with open(f"/proc/{self.pid}/task/{self.pid}/children") as f:
                    kids = f.read().split()
                if kids:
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


