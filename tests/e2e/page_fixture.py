"""What the page's tests and its benchmark share: a web server for the built
page, headless Chromium (with a fake microphone where asked), a tone in bin 20,
and processes that end on every exit path."""
import array
import ctypes
import math
import os
import signal
import socket
import subprocess
import time
import wave

from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service

# Bin 20 at the default sample rate, 1193180 / 119 Hz, in frames of 256.
BIN_20_HZ = 20 * (1193180 / 119) / 256


def die_with_parent():
    """In a child: killed when the test dies, even by SIGKILL (ctest's timeout)."""
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


class Processes:
    """Processes started for a test, ended newest first."""

    def __init__(self):
        self.started = []

    def start(self, argv, **kw):
        p = subprocess.Popen(argv, preexec_fn=die_with_parent, **kw)
        self.started.append(p)
        return p

    def end(self):
        for p in reversed(self.started):
            if p.poll() is None:
                p.kill()
            p.wait()
        self.started.clear()


def serve(web, processes):
    """Serves the folder web on a free local port; returns the port once it answers."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    processes.start(["/usr/bin/python3", "-m", "http.server", str(port), "--bind", "127.0.0.1", "--directory", web],
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            break
        except OSError:
            time.sleep(0.1)
    return port


def write_tone(path, seconds, hz=BIN_20_HZ):
    """A 48 kHz mono WAV file of a sine at hz, at 0.6 of full scale."""
    w = 2 * math.pi * hz / 48000
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(48000)
        out.writeframes(array.array("h", (int(20000 * math.sin(w * n)) for n in range(int(48000 * seconds)))).tobytes())


def chromium(*flags, size=None, microphone=None, mobile=None):
    """Headless Chromium, and its driver's process id. microphone: a WAV file
    the fake microphone plays, allowed without asking; mobile: the
    mobileEmulation device metrics."""
    options = Options()
    args = ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage"]
    if size:
        args.append("--window-size=" + size)
    if microphone:
        args += ["--use-fake-ui-for-media-stream", "--use-fake-device-for-media-stream",
                 "--use-file-for-fake-audio-capture=" + microphone]
    args += list(flags)
    for a in args:
        options.add_argument(a)
    if mobile:
        options.add_experimental_option("mobileEmulation", {"deviceMetrics": mobile})
    service = Service("/usr/bin/chromedriver")
    return webdriver.Chrome(service=service, options=options), service.process.pid


def build_page(source, folder):
    """Builds the page with scripts/web.sh into folder; returns the folder to
    serve, or None and scripts/web.sh's errors."""
    build = subprocess.run([os.path.join(source, "scripts/web.sh"), folder], capture_output=True, text=True)
    return (build.stdout.strip(), None) if build.returncode == 0 else (None, build.stderr)
