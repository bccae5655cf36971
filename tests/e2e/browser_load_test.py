#!/usr/bin/python3
"""The page's live run on a loaded machine: with two CPU hogs of its own
beside headless Chromium, the microphone's audio callbacks come late, and the
page must wait for their samples rather than read silence for them.

Chromium's fake microphone plays a steady tone. Every reading the program
takes is recorded (PYRLAN_RECORD) and offered by the page; a stretch of
readings at the silent level 128 is something the tone never gives. A control
beside the program sees every burst the page hands it: when the fake device
itself delivered silence, the fixture is at fault, not the program, and the
run is tried once more before the test says so.

usage: browser_load_test.py SOURCE_DIR [BUILT_PAGE_DIR]"""
import array
import base64
import ctypes
import math
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import wave

from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service

source = sys.argv[1]
work = tempfile.mkdtemp()
started = []  # processes to kill, the hogs among them
hogs = []

# A stretch of this many readings at 128 in a row is silence: the tone (in bin
# 20, 12.8 readings a cycle, at 0.6 of full scale) crosses 128 at most once in a row.
SILENT_RUN = 8
# The run's length: enough frames for the hogs to make callbacks late many times.
FRAMES = 600


def fail(message):
    print("FAIL: " + message, file=sys.stderr, flush=True)
    sys.exit(1)


def ok(message):
    print("ok: " + message, flush=True)


def die_with_parent():
    """In a child: killed when the test dies, even by SIGKILL (ctest's timeout)."""
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def start(argv, **kw):
    p = subprocess.Popen(argv, preexec_fn=die_with_parent, **kw)
    started.append(p)
    return p


def cleanup():
    for p in reversed(started):
        if p.poll() is None:
            p.kill()
        p.wait()
    shutil.rmtree(work, ignore_errors=True)


# ctest's hang guard sends SIGTERM first: the finally below still kills the hogs.
signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))

# Runs before any script of the page: wraps the burst the page hands the
# program, counting the samples and the silent ones (those that read as 128),
# in stretches of at least SILENT_RUN readings' length at 48000 Hz.
CONTROL = """
(() => {
  const c = window.pyrlanControl = { bursts: 0, samples: 0, silent: 0, run: 0, counting: false };
  const stretch = Math.ceil(%d * 48000 / (1193180 / 119));
  let module, buffer = 0;
  function wrap(m) {
    const open = m.pyrlanMicrophone;
    m.pyrlanMicrophone = function (source, rate, at, room) { buffer = at; return open.apply(this, arguments); };
    let burst;
    Object.defineProperty(m, '_pyrlan_microphone_burst', { configurable: true, enumerable: true,
      get() { return burst && counted; }, set(f) { burst = f; } });
    function counted(source, n) {
      if (c.counting) {
        const x = HEAPF32.subarray(buffer >> 2, (buffer >> 2) + n);
        c.bursts++;
        c.samples += n;
        for (let i = 0; i < n; i++) {
          if (Math.abs(x[i]) < 0.5 / 128) {
            if (++c.run === stretch) c.silent += stretch;
            else if (c.run > stretch) c.silent++;
          } else c.run = 0;
        }
      }
      return burst(source, n);
    }
  }
  Object.defineProperty(window, 'Module', { configurable: true, get() { return module; },
    set(m) { module = m; if (m && m.pyrlanMicrophone) wrap(m); } });
})();
""" % SILENT_RUN


def silent_readings(data):
    """The readings in stretches of SILENT_RUN or more at 128, and how many stretches."""
    total = stretches = run = 0
    for v in data:
        if v == 128:
            run += 1
            if run == SILENT_RUN:
                total += SILENT_RUN
                stretches += 1
            elif run > SILENT_RUN:
                total += 1
        else:
            run = 0
    return total, stretches


try:
    if len(sys.argv) > 2:
        web = sys.argv[2]
    else:
        build = subprocess.run([os.path.join(source, "scripts/web.sh"), os.path.join(work, "web")],
                               capture_output=True, text=True)
        if build.returncode != 0:
            fail("scripts/web.sh: " + build.stderr)
        web = build.stdout.strip()

    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    start(["/usr/bin/python3", "-m", "http.server", str(port), "--bind", "127.0.0.1", "--directory", web],
          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            break
        except OSError:
            time.sleep(0.1)

    # The fake microphone's tone, in bin 20 at the default 10027 Hz (1193180 / 119 / 256 * 20).
    tone = os.path.join(work, "tone.wav")
    w = 2 * math.pi * 20 * (1193180 / 119) / 256 / 48000
    with wave.open(tone, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(48000)
        out.writeframes(array.array("h", (int(20000 * math.sin(w * n)) for n in range(48000 * 30))).tobytes())

    # Two CPU hogs, as a busy machine has.
    for _ in range(2):
        hogs.append(start(["sh", "-c", "while :; do :; done"]))

    def run_once():
        """One live run of FRAMES frames; returns (readings, silent readings, stretches, control counts)."""
        options = Options()
        for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                  "--window-size=1400,1100", "--use-fake-ui-for-media-stream", "--use-fake-device-for-media-stream",
                  "--use-file-for-fake-audio-capture=" + tone, "--autoplay-policy=no-user-gesture-required"):
            options.add_argument(a)
        browser = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        try:
            browser.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": CONTROL})
            browser.get(f"http://127.0.0.1:{port}/?PYRLAN_ADC=audio&PYRLAN_RECORD=rec.raw")

            def value(expression, until, guard=120.0):
                """Polls expression until until(value) holds; a hang guard only, never a measurement."""
                end = time.time() + guard
                while True:
                    v = browser.execute_script("return " + expression)
                    if until(v) or time.time() > end:
                        return v
                    time.sleep(0.05)

            # The start screen waits for a key while the microphone starts.
            if value("Module.pyrlanMicrophoneState", lambda v: v) != 1:
                fail("the page did not get the fake microphone: " +
                     str(browser.execute_script("return Module.pyrlanMicrophoneError")))
            if not value("window.pyrlanPictures", lambda v: v):
                fail("the page drew no start screen")
            value("Module.pyrlanBursts", lambda v: (v or 0) >= 200)  # past the stream's start
            browser.execute_script("window.pyrlanControl.counting = true;"
                                   "window.dispatchEvent(new KeyboardEvent('keydown', {key: 'x'}))")
            first = browser.execute_script("return window.pyrlanPictures")
            drawn = value("window.pyrlanPictures", lambda v: v >= first + FRAMES, guard=600.0)
            browser.execute_script("window.dispatchEvent(new KeyboardEvent('keydown', {key: 'q'}))")
            status = value("window.pyrlanExit", lambda v: v is not None)
            control = browser.execute_script("const c = window.pyrlanControl; c.counting = false; return c")
            if status != 0:
                fail(f"the live run ended with {status}: {browser.execute_script('return window.pyrlanOutput')!r}")
            record = base64.b64decode(browser.execute_async_script("""
                const done = arguments[0], a = [...document.querySelectorAll('#offer a')].find((a) => a.download === 'rec.raw');
                if (!a) return done('');
                fetch(a.href).then((r) => r.arrayBuffer()).then((b) => {
                  let s = ''; for (const c of new Uint8Array(b)) s += String.fromCharCode(c); done(btoa(s)); });"""))
        finally:
            browser.quit()
        if drawn < first + FRAMES:
            fail(f"the hang guard: {drawn - first} of {FRAMES} frames drawn in 600 s")
        if len(record) < 256 * FRAMES:
            fail(f"the page offered {len(record)} recorded readings for {FRAMES} frames")
        # The first frame may read ahead of the stream, as before a card starts.
        silent, stretches = silent_readings(record[256:])
        return len(record), silent, stretches, control

    for attempt in (1, 2):
        readings, silent, stretches, control = run_once()
        delivered = (f"the page handed the program {control['bursts']} bursts, {control['samples'] / 48000:.1f} s of "
                     f"sound, {control['silent'] / 48000 * 1000:.0f} ms of it silent")
        if control["silent"] == 0 and control["samples"] > 0:
            break
        # The fake microphone went silent (or delivered nothing): the fixture's fault, not the program's.
        print(f"attempt {attempt}: the fixture was at fault: {delivered}", flush=True)
    else:
        fail(f"the fixture was at fault, twice: the fake microphone itself went silent ({delivered}); "
             "the program's reading could not be judged")
    if silent:
        fail(f"under two CPU hogs the page read silence for a microphone that delivered none: {silent} of {readings} "
             f"readings ({silent / (1193180 / 119) * 1000:.0f} ms) in {stretches} stretches at 128, while {delivered}")
    ok(f"under two CPU hogs, {readings} live readings over {FRAMES} frames, none silent; {delivered}")
finally:
    for h in hogs:
        if h.poll() is None:
            h.kill()
    cleanup()
