#!/usr/bin/python3
"""The page's live run on a loaded machine: with two CPU hogs of its own
beside headless Chromium, the microphone's audio callbacks come late, and the
page must wait for their samples rather than read silence for them.

Chromium's fake microphone plays a steady tone. Every reading the program
takes is recorded (PYRLAN_RECORD) and offered by the page; a stretch of
readings at the silent level 128 is something the tone never gives. Besides
the hogs' own, a control holds the callbacks back a few times, each time
longer than the reads' delay covers (the page tells it that delay), so the
waiting is put to the test on any machine. The control sees every burst the
page hands the program and when each frame's readings were written: silence
read while the fake device itself delivered silence, or while it had stopped
for longer than a live source is waited for, is the fixture's fault, and the
test says so; any other is the program's.

usage: browser_load_test.py SOURCE_DIR [BUILT_PAGE_DIR]"""
import base64
import json
import os
import shutil
import signal
import sys
import tempfile
import time

from page_fixture import Processes, build_page, chromium, serve, write_tone

source = sys.argv[1]
work = tempfile.mkdtemp()
processes = Processes()  # the hogs among them

# How many times the control makes the microphone's callbacks late, each time
# by this much more than the reads' delay covers (ms).
HOLDS = 6
HOLD_MS = 20
# The first comes this far into the stream and is this much later (ms): the
# delay it asks for reaches back before the stream's first sample.
FIRST_HOLD_AT_MS = 60
FIRST_HOLD_MS = 100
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


# ctest's hang guard sends SIGTERM first: the finally below still kills the hogs.
signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))

# Runs before any script of the page. Wraps the burst the page hands the
# program: when each came, how long the microphone stopped, and every stretch
# of silence in what it delivered (samples that read as 128, as long as
# SILENT_RUN readings or longer); and the recording's writes, one after each
# frame, so each reading is known to have been taken between two moments.
CONTROL = """
(() => {
  const c = window.pyrlanControl = { bursts: 0, samples: 0, last: 0, gap: 0, late: 0, stalls: [],
                                     silences: [], run: 0, runFrom: 0, sounded: false, flushes: [], holds: [], delay: 25 };
  const stretch = Math.ceil(%d * 48000 / (1193180 / 119));
  let module, buffer = 0;
  function wrap(m) {
    const open = m.pyrlanMicrophone;
    m.pyrlanMicrophone = function (source, rate, at, room) {
      buffer = at;
      const write = m.FS.write;
      let written = 0;
      m.FS.write = function (stream, data, offset, length) {
        const n = write.apply(this, arguments);
        if (/rec\.raw$/.test(stream.path || '')) c.flushes.push([performance.now(), written += n]);
        return n;
      };
      return open.apply(this, arguments);
    };
    let burst;
    Object.defineProperty(m, '_pyrlan_microphone_burst', { configurable: true, enumerable: true,
      get() { return burst && late; }, set(f) { burst = f; } });
    // Callbacks made late on purpose, as a busy page makes them: held back,
    // then handed over at once. Each is later by HOLD_MS than the reads'
    // delay covers (the first, early in the stream, by FIRST_HOLD_MS), and
    // well within the 0.25 s more that they wait for a stream that has not stopped.
    let holds = %d, held = [], holdFrom = 0, holdMs = 0, next = %d;
    function late(source, n) {
      const now = performance.now();
      if (!held.length && holds && c.samples >= next * 48)
        holdFrom = now, holdMs = c.delay + (c.holds.length ? %d : %d);
      if (holdFrom) {
        held.push(HEAPF32.slice(buffer >> 2, (buffer >> 2) + n));
        if (now - holdFrom < holdMs) return;
        c.holds.push([holdFrom, now, c.delay]);
        holds--;
        holdFrom = 0;
        next = c.samples / 48 + 1000;
        for (const x of held.splice(0)) {
          HEAPF32.set(x, buffer >> 2);
          counted(source, x.length);
        }
        return;
      }
      return counted(source, n);
    }
    function counted(source, n) {
      const x = HEAPF32.subarray(buffer >> 2, (buffer >> 2) + n);
      // How late the callbacks came: a burst of 256 samples is due every 5.3 ms.
      const now = performance.now();
      if (c.bursts) {
        c.gap = Math.max(c.gap, now - c.last);
        if (now - c.last > 20) c.late++;
        // Stopped for longer than a live stream is waited for: the reads then hear silence by design.
        if (now - c.last > c.delay + 250 - 10) c.stalls.push([c.last, now, c.delay + 250]);
      }
      c.last = now;
      c.bursts++;
      c.samples += n;
      for (let i = 0; i < n; i++) {
        if (Math.abs(x[i]) < 0.5 / 128) {
          if (!c.sounded) continue;  // the stream's start, as before a card starts
          if (c.run++ === 0) c.runFrom = now;
        } else {
          if (c.run >= stretch) c.silences.push([c.runFrom, c.run, c.delay]);
          c.run = 0, c.sounded = true;
        }
      }
      const r = burst(source, n);
      c.delay = module._pyrlan_microphone_delay() * 1000;
      return r;
    }
  }
  Object.defineProperty(window, 'Module', { configurable: true, get() { return module; },
    set(m) { module = m; if (m && m.pyrlanMicrophone) wrap(m); } });
})();
""" % (SILENT_RUN, HOLDS, FIRST_HOLD_AT_MS, HOLD_MS, FIRST_HOLD_MS)

RATE = 1193180 / 119  # readings a second


def silent_stretches(data, start):
    """(first index, length) of each stretch of SILENT_RUN or more readings at 128 from start on."""
    found, run = [], 0
    for i in range(start, len(data)):
        if data[i] == 128:
            run += 1
        else:
            if run >= SILENT_RUN:
                found.append((i - run, run))
            run = 0
    if run >= SILENT_RUN:
        found.append((len(data) - run, run))
    return found


def judge(record, control):
    """Each silent stretch the program read, with the fixture's excuse for it or None.

    A stretch was read between the recording's writes before and after it. The
    fixture is at fault when the microphone had stopped then for 0.25 s past
    the reads' delay, after which a live source is by design no longer waited
    for, or when it had delivered a silence at least as long in the moments
    that frame's reads looked at."""
    flushes = control["flushes"]
    stalls = [(a / 1000, b / 1000, bound / 1000) for a, b, bound in control["stalls"]]
    silences = [(t / 1000, n / 48000, delay / 1000) for t, n, delay in control["silences"]]
    if control["run"] * RATE >= SILENT_RUN * 48000:
        silences.append((control["runFrom"] / 1000, control["run"] / 48000, control["delay"] / 1000))

    def written(index):
        """The times of the writes before and with the reading at index."""
        j = next(j for j, (_, total) in enumerate(flushes) if total > index)
        return (flushes[j - 1][0] / 1000 if j else 0.0), flushes[j][0] / 1000

    # The first frame, and any reads before the stream's first sound, may hear
    # silence, as before a card starts.
    start = max(256, next((i for i, v in enumerate(record) if v != 128), len(record)))
    verdicts = []
    for first, length in silent_stretches(record, start):
        since, until = written(first)[0], written(first + length - 1)[1]
        excuse = None
        for a, b, bound in stalls:
            if max(since, a + bound - 0.01) < min(until, b):
                excuse = f"the microphone had stopped for {(b - a) * 1000:.0f} ms"
        for a, seconds, delay in silences:
            # Read about the delay after it came, and never before.
            if since - delay - 0.5 <= a <= until and seconds >= length / RATE - 0.001:
                excuse = f"the microphone itself delivered {seconds * 1000:.0f} ms of silence"
        verdicts.append((first, length, excuse))
    return verdicts


try:
    if len(sys.argv) > 2:
        web = sys.argv[2]
    else:
        web, errors = build_page(source, os.path.join(work, "web"))
        if errors is not None:
            fail("scripts/web.sh: " + errors)

    port = serve(web, processes)
    # The fake microphone's tone, in bin 20.
    tone = os.path.join(work, "tone.wav")
    write_tone(tone, 30)

    # Two CPU hogs, as a busy machine has.
    for _ in range(2):
        processes.start(["sh", "-c", "while :; do :; done"])

    def run_once():
        """One live run of FRAMES frames; returns its recorded readings and what the control saw."""
        browser, _ = chromium("--autoplay-policy=no-user-gesture-required", size="1400,1100", microphone=tone)
        try:
            browser.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": CONTROL})
            # The run starts at once, as the microphone does: its delay for late bursts is still the
            # shortest, so the first late callbacks find reads ahead of them.
            browser.get(f"http://127.0.0.1:{port}/?PYRLAN_ADC=audio&PYRLAN_FRAMES={FRAMES}&PYRLAN_RECORD=rec.raw")
            end = time.time() + 300  # a hang guard only, never a measurement
            while browser.execute_script("return window.pyrlanExit") is None and time.time() < end:
                time.sleep(0.1)
            status = browser.execute_script("return window.pyrlanExit")
            output = browser.execute_script("return window.pyrlanOutput")
            title = browser.title
            control = browser.execute_script("return window.pyrlanControl")
            record = base64.b64decode(browser.execute_async_script("""
                const done = arguments[0], a = [...document.querySelectorAll('#offer a')].find((a) => a.download === 'rec.raw');
                if (!a) return done('');
                fetch(a.href).then((r) => r.arrayBuffer()).then((b) => {
                  let s = ''; for (const c of new Uint8Array(b)) s += String.fromCharCode(c); done(btoa(s)); });"""))
        finally:
            browser.quit()
        if status is None:
            fail(f"the hang guard: the live run of {FRAMES} frames had not ended after 300 s")
        if status != 0 or title != "Pyrlan - live input microphone":
            fail(f"the live run ended with {status}, titled {title!r}: {output!r}")
        if len(record) != 256 * FRAMES:
            fail(f"the page offered {len(record)} recorded readings for {FRAMES} frames of 256")
        if os.environ.get("BROWSER_LOAD_KEEP"):  # to look at the readings by hand
            open(os.environ["BROWSER_LOAD_KEEP"], "wb").write(record)
            open(os.environ["BROWSER_LOAD_KEEP"] + ".json", "w").write(json.dumps(control))
        if not control["samples"] or not control["flushes"] or control["flushes"][-1][1] != len(record):
            fail(f"the fixture was at fault: the control saw {control['samples']} samples delivered and "
                 f"{len(control['flushes'])} writes of the recording")
        return record, control

    record, control = run_once()
    verdicts = judge(record, control)
    if len(control["holds"]) != HOLDS:
        fail(f"the fixture was at fault: the control made callbacks late {len(control['holds'])} times of {HOLDS}")
    delivered = (f"the page handed the program {control['bursts']} bursts, {control['samples'] / 48000:.1f} s of sound; "
                 f"{control['late']} came more than 20 ms after the last (the control held them back "
                 f"{', '.join(f'{b - a:.0f}' for a, b, _ in control['holds'])} ms, the reads' delay then "
                 f"{', '.join(f'{d:.0f}' for _, _, d in control['holds'])} ms), the latest after {control['gap']:.0f} ms; "
                 f"the {FRAMES} frames took {(control['flushes'][-1][0] - control['flushes'][0][0]) / 1000:.1f} s of the wall")
    theirs = [f"{length} readings from frame {first // 256} ({excuse})" for first, length, excuse in verdicts if excuse]
    fixture = ("; the fixture was at fault for " + ", ".join(theirs)) if theirs else ""
    ours = [f"{length} readings from frame {first // 256}" for first, length, excuse in verdicts if not excuse]
    if ours:
        fail(f"under two CPU hogs the page read silence while the microphone delivered sound: {', '.join(ours)}, "
             f"of {len(record)} readings; {delivered}{fixture}")
    ok(f"under two CPU hogs, {len(record)} live readings over {FRAMES} frames, no silence read while the microphone "
       f"delivered sound; {delivered}{fixture}")
finally:
    processes.end()
    shutil.rmtree(work, ignore_errors=True)
