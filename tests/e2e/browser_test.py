#!/usr/bin/python3
"""The browser build in headless Chromium: the same pixels as the native
program, the help and errors on the page's text screen, keys that start and
end a run, sound files chosen on the page, and a page that answers a key
while it samples.

usage: browser_test.py PYRLAN SOURCE_DIR"""
import array
import base64
import math
import os
import shutil
import subprocess
import sys
import tempfile
import time
import wave

from page_fixture import Processes, build_page, chromium, serve, write_tone

exe, source = os.path.realpath(sys.argv[1]), sys.argv[2]
work = tempfile.mkdtemp()
processes = Processes()


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def ok(message):
    print("ok: " + message, flush=True)


def rgb(path):
    """The picture's pixels as RGB bytes, through ImageMagick."""
    return subprocess.run(["convert", path, "rgb:-"], check=True, capture_output=True).stdout


def bars(path):
    """Each bin's bar height in a VGA snapshot: green (00AA00) pixels straight up from y 199."""
    data = rgb(path)
    heights = []
    for j in range(128):
        x, h = 60 + 4 * j, 0
        while 199 - h >= 0 and data[((199 - h) * 640 + x) * 3:((199 - h) * 640 + x) * 3 + 3] == b"\x00\xaa\x00":
            h += 1
        heights.append(h)
    return heights


def longest_silence(readings):
    """The longest run of readings at 128, the ADC's reading of silence."""
    longest = run = 0
    for v in readings:
        run = run + 1 if v == 128 else 0
        longest = max(longest, run)
    return longest


def strongest_bin(readings):
    """The bin (1 to 127) of 256 readings with the most power."""
    def power(k):
        re = sum((v - 128) * math.cos(2 * math.pi * k * n / 256) for n, v in enumerate(readings))
        im = sum((v - 128) * math.sin(2 * math.pi * k * n / 256) for n, v in enumerate(readings))
        return re * re + im * im
    return max(range(1, 128), key=power)


def native(args, **settings):
    """Runs the native program with no display and only the PYRLAN_* settings given."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("PYRLAN_")}
    env.update(PYRLAN_DISPLAY="none", **settings)
    subprocess.run([exe] + args, env=env, stdin=subprocess.DEVNULL, check=True, capture_output=True)


try:
    web, errors = build_page(source, os.path.join(work, "web"))
    if errors is not None:
        fail("scripts/web.sh: " + errors)
    sizes = {f: os.path.getsize(os.path.join(web, f)) for f in ("pyrlan.wasm", "pyrlan.js", "page.js", "index.html")}
    ok("scripts/web.sh built " + ", ".join(f"{f} {n // 1024} KB" for f, n in sizes.items()))

    port = serve(web, processes)
    # A microphone of Chromium's own plays a tone in bin 20.
    tone = os.path.join(work, "tone.wav")
    write_tone(tone, 20)
    browser, _ = chromium("--autoplay-policy=no-user-gesture-required", size="1400,1100", microphone=tone)

    def ended(wait):
        """The program's exit status once it has ended, or None after wait seconds."""
        end = time.time() + wait
        while time.time() < end and browser.execute_script("return window.pyrlanExit") is None:
            time.sleep(0.02)
        return browser.execute_script("return window.pyrlanExit")

    def page(query, wait=60.0):
        """Loads the page with the query; returns once the program has ended or wait has passed."""
        browser.get(f"http://127.0.0.1:{port}/?{query}")
        return ended(wait)

    def fill(where):
        """How wide the picture is against the largest 4:3 the room beside the controls holds; fails below 85%."""
        time.sleep(0.2)  # a resize is fitted at the next animation frame
        mw, mh, cw, ch = browser.execute_script("""
            const m = document.getElementById('monitor').getBoundingClientRect(),
                  c = document.getElementById('screen').getBoundingClientRect();
            return [m.width, m.height, c.width, c.height];""")
        room = min(mw, mh * 4 / 3)
        share = cw / room
        if share < 0.85 or abs(cw * 3 - ch * 4) > 4 or cw > mw + 0.5 or ch > mh + 0.5:
            fail(f"{where}: the picture is {cw:.0f}x{ch:.0f} in a room of {mw:.0f}x{mh:.0f}")
        return f"{where}: {cw:.0f}x{ch:.0f} in {mw:.0f}x{mh:.0f}, {100 * share:.0f}%"

    def snapshot(path):
        """Writes the page's window.pyrlanSnapshot to path; False when there is none."""
        url = browser.execute_script("return window.pyrlanSnapshot")
        if url:
            open(path, "wb").write(base64.b64decode(url.split(",", 1)[1]))
        return bool(url)

    try:
        # Exactness: the page's snapshot of a virtual-clock run is the native one, byte for byte (the
        # same libpng and zlib write it), and so are the text layer and, for the first run, the movie.
        def offered(name):
            """The bytes behind the page's download link for name."""
            return base64.b64decode(browser.execute_async_script("""
                const done = arguments[1], a = [...document.querySelectorAll('#offer a')].find((a) => a.download === arguments[0]);
                if (!a) return done('');
                fetch(a.href).then((r) => r.arrayBuffer()).then((b) => {
                  let s = ''; for (const c of new Uint8Array(b)) s += String.fromCharCode(c); done(btoa(s)); });""", name))

        for args, adc, frames in ((["-v"], "demo", 40), (["-e"], "demo", 40), (["-v", "-m1"], "demo", 40),
                                  (["-e", "-m1"], "demo", 40), (["-f8000"], "noise", 20),
                                  (["-m1", "-f22050"], "sine:3000", 10)):
            movie = args == ["-v"]
            shot_native = os.path.join(work, "native.png")
            native(args, PYRLAN_CLOCK="virtual", PYRLAN_ADC=adc, PYRLAN_FRAMES=str(frames), PYRLAN_SNAPSHOT=shot_native,
                   **({"PYRLAN_MOVIE": os.path.join(work, "native.gif")} if movie else {}))
            query = (f"args={'+'.join(args)}&PYRLAN_ADC={adc}&PYRLAN_CLOCK=virtual&PYRLAN_FRAMES={frames}"
                     "&PYRLAN_SNAPSHOT=shot.png" + ("&PYRLAN_MOVIE=run.gif" if movie else ""))
            status = page(query)
            if status != 0:
                fail(f"{query} ended with {status}")
            shot = os.path.join(work, "web.png")
            if not snapshot(shot):
                fail(f"{query} left no snapshot")
            if rgb(shot) != rgb(shot_native):
                fail(f"{' '.join(args)} {adc}: the page's snapshot shows other pixels than the native one")
            native_bytes = open(shot_native, "rb").read()
            if open(shot, "rb").read() != native_bytes or offered("shot.png") != native_bytes:
                fail(f"{' '.join(args)} {adc}: the page's snapshot has the native pixels but other bytes")
            if browser.execute_script("return window.pyrlanSnapshotText") != open(shot_native[:-4] + ".txt").read():
                fail(f"{' '.join(args)} {adc}: the page's text layer differs from the native one")
            if movie and offered("run.gif") != open(os.path.join(work, "native.gif"), "rb").read():
                fail(f"{' '.join(args)} {adc}: the page's movie differs from the native one")
        ok("the page's snapshots and movie are the native program's bytes: VGA and EGA, log and linear, demo, noise and sine")

        # The text screen: the help, and a bad setting's one line, each with status 1.
        for query, status, said in (("args=-%3F", 1, "Pyrlan v1.0  by Kesmarin - The PC Fourier Spectrum Analyzer"),
                                    ("PYRLAN_GAIN=loud", 1, 'pyrlan: PYRLAN_GAIN="loud" is not valid;'),
                                    ("PYRLAN_CLOCK=real", 1, 'pyrlan: PYRLAN_CLOCK="real" is not valid in a browser'),
                                    ("PYRLAN_ADC=file:x.wav", 1, "x.wav is not a file chosen or dropped on this page;"),
                                    ("PYRLAN_ADC=port", 1, "port is not available in the browser")):
            got = page(query)
            out = browser.execute_script("return window.pyrlanOutput") or ""
            if got != status or said not in out:
                fail(f"?{query} ended with {got} and showed {out!r}")
            # Drawn at the page's next animation frame after the end.
            for _ in range(60):
                lit = browser.execute_script("""
                    const c = document.getElementById('screen'), d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
                    let n = 0; for (let i = 0; i < d.length; i += 4) if (d[i] > 0) n++; return n;""")
                if lit >= 200:
                    break
                time.sleep(0.05)
            if lit < 200:
                fail(f"?{query}: the text screen shows {lit} lit pixels")
        ok("the help, a bad setting and the refused clock and sources show on the text screen with status 1")

        # A sound file chosen on the page plays as file: does natively: a stereo file at the browser's
        # decoding rate gives the native run's snapshot, byte for byte. One dropped that is no audio is refused.
        stereo = os.path.join(work, "two tones.wav")
        with wave.open(stereo, "wb") as out:
            out.setnchannels(2)
            out.setsampwidth(2)
            out.setframerate(48000)
            frames = array.array("h")
            for n in range(48000 * 2):  # 1000 Hz on the left, 2500 Hz on the right
                frames.extend((int(12000 * math.sin(2 * math.pi * 1000 * n / 48000)),
                               int(9000 * math.sin(2 * math.pi * 2500 * n / 48000))))
            out.writeframes(frames.tobytes())
        not_audio = os.path.join(work, "notes.wav")
        with open(not_audio, "w") as out:
            out.write("no sound here\n")
        native(["-m1"], PYRLAN_CLOCK="virtual", PYRLAN_ADC="file:" + stereo, PYRLAN_FRAMES="20",
               PYRLAN_SNAPSHOT=os.path.join(work, "native.png"))
        for path, status in ((stereo, 0), (not_audio, 1)):
            page("args=-m1&PYRLAN_CLOCK=virtual&PYRLAN_FRAMES=20&PYRLAN_SNAPSHOT=shot.png")
            name = os.path.basename(path)
            if status == 0:
                browser.find_element("name", "file").send_keys(path)
            else:  # dropped on the page instead
                browser.execute_script("""
                    const files = new DataTransfer();
                    files.items.add(new File([arguments[1]], arguments[0]));
                    window.dispatchEvent(new DragEvent('drop', { dataTransfer: files, cancelable: true }));""",
                                       name, open(path).read())
            for _ in range(100):
                if "file%3A" in browser.current_url:
                    break
                time.sleep(0.1)
            got = page(browser.current_url.split("?", 1)[1])
            out = browser.execute_script("return window.pyrlanOutput") or ""
            if got != status:
                fail(f"the chosen file {name} ended the run with {got}: {out!r}")
            if status == 0:
                if offered("shot.png") != open(os.path.join(work, "native.png"), "rb").read():
                    fail(f"the chosen file {name} drew other pixels than file:{name} natively")
                if browser.title != f"Pyrlan - file {name}":
                    fail(f"the page with the chosen file is titled {browser.title!r}")
            elif f"cannot decode {name} as audio" not in out:
                fail(f"the chosen file {name}, which is no audio, showed {out!r}")
        ok("a stereo sound file chosen on the page draws the native file: run's picture; one dropped that is no audio "
           "is refused")

        # Keys: one starts the run, another ends it, and a tap on the screen is a key too.
        def key(k):
            browser.execute_script(f"window.dispatchEvent(new KeyboardEvent('keydown', {{key: '{k}'}}))")

        def drawn(n):
            """Waits until the page has drawn n pictures."""
            end = time.time() + 20
            while time.time() < end and (browser.execute_script("return window.pyrlanPictures") or 0) < n:
                time.sleep(0.05)
            return browser.execute_script("return window.pyrlanPictures") or 0

        browser.get(f"http://127.0.0.1:{port}/?PYRLAN_ADC=sine:1000&PYRLAN_SNAPSHOT=k.png")
        drawn(1)
        key("Shift")
        key("F11")
        time.sleep(0.5)
        before = browser.execute_script("return window.pyrlanPictures")
        time.sleep(0.5)
        if browser.execute_script("return window.pyrlanPictures") != before:
            fail("a modifier or the monitor's key started the run")
        key("x")
        if drawn(before + 20) < before + 20:
            fail("a key did not start the run")
        # How long the page takes to answer a key while it samples: the run ends on it.
        browser.execute_script("window.pyrlanKeyAt = performance.now()")
        key("q")
        if ended(10) != 0:
            fail("a second key did not end the run with status 0")
        answered = browser.execute_script("return window.pyrlanExitAt - window.pyrlanKeyAt")
        if not browser.execute_script("return window.pyrlanSnapshot"):
            fail("the run ended on a key wrote no snapshot")
        ok(f"a key starts the run and another ends it (answered in {answered:.0f} ms); Shift and F11 are no keystrokes")

        # What the canvas shows is the snapshot: every frame of const:200 is the same,
        # drawn over the start screen a few changed rows at a time.
        browser.get(f"http://127.0.0.1:{port}/?PYRLAN_ADC=const:200&PYRLAN_SNAPSHOT=c.png")
        drawn(1)
        key("x")
        drawn(2)
        time.sleep(0.5)
        shown = browser.execute_script("""
            const c = document.getElementById('screen');
            return [c.width, c.height, c.toDataURL('image/png')];""")
        key("q")
        ended(10)
        if not snapshot(os.path.join(work, "snap.png")):
            fail("the const:200 run wrote no snapshot")
        open(os.path.join(work, "shown.png"), "wb").write(base64.b64decode(shown[2].split(",", 1)[1]))
        # Scaled sharp, the canvas holds the picture at the next whole factor, each pixel a block.
        k = shown[0] // 640
        blocks = subprocess.run(["convert", os.path.join(work, "shown.png"), "-sample", "640x480!", "rgb:-"],
                                check=True, capture_output=True).stdout
        again = subprocess.run(["convert", os.path.join(work, "shown.png"), "-sample", "640x480!", "-sample",
                                f"{shown[0]}x{shown[1]}!", "rgb:-"], check=True, capture_output=True).stdout
        if (shown[:2] != [640 * k, 480 * k] or blocks != rgb(os.path.join(work, "snap.png")) or
                again != rgb(os.path.join(work, "shown.png"))):
            fail(f"the canvas ({shown[0]}x{shown[1]}) does not show the snapshot's picture in {k}x{k} blocks")
        ok(f"the canvas shows exactly the snapshot's picture, each pixel a {k}x{k} block")

        # The picture fills the room beside the controls, at 4:3: on the page, and in fullscreen on
        # screens of 1366x768 and 1920x1080 (with the fullscreen request a user's key would make).
        figures = [fill("1400x1100 window")]
        for w, h in ((1366, 768), (1920, 1080)):
            browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                "width": w, "height": h, "deviceScaleFactor": 1, "mobile": False, "screenWidth": w, "screenHeight": h})
            browser.execute_cdp_cmd("Runtime.evaluate", {
                "expression": "document.getElementById('monitor').requestFullscreen()", "userGesture": True,
                "awaitPromise": True})
            for _ in range(50):
                if browser.execute_script("return document.fullscreenElement && document.fullscreenElement.id") == "monitor":
                    break
                time.sleep(0.1)
            else:
                fail(f"the monitor did not go fullscreen at {w}x{h}")
            time.sleep(0.3)
            figures.append(fill(f"fullscreen {w}x{h}"))
            browser.execute_script("return document.exitFullscreen()")
            browser.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
        ok("the picture fills the room at 4:3: " + "; ".join(figures))

        # Keys and taps before the program is ready are kept and delivered: a key pressed while the page
        # still loads starts the run, a tap then ends it (with neither, it would wait at its prompt).
        early = browser.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": """
            document.addEventListener('DOMContentLoaded', () => {
              window.pyrlanErrors = [];
              window.addEventListener('error', (e) => window.pyrlanErrors.push(String(e.message)));
              window.pyrlanEarly = typeof Module._pyrlan_key;
              window.dispatchEvent(new KeyboardEvent('keydown', {key: 'x'}));
              document.getElementById('screen').dispatchEvent(new PointerEvent('pointerdown'));
            });"""})
        browser.get(f"http://127.0.0.1:{port}/?PYRLAN_ADC=const:200&PYRLAN_CLOCK=virtual")
        browser.execute_cdp_cmd("Page.removeScriptToEvaluateOnNewDocument", {"identifier": early["identifier"]})
        status = ended(30)
        before, errors = browser.execute_script("return [window.pyrlanEarly, window.pyrlanErrors]")
        if before == "function" or status != 0 or errors:
            fail(f"a key and a tap before the program was ready ({before}): status {status}, errors {errors}")
        ok("a key and a tap before the program is ready are kept: the key starts the run, the tap ends it, no error")

        # Every setting the page takes does what it says, or is refused in one line with status 1.
        native([], PYRLAN_CLOCK="virtual", PYRLAN_ADC="const:200", PYRLAN_FRAMES="3",
               PYRLAN_RECORD=os.path.join(work, "native.raw"))
        base = "PYRLAN_CLOCK=virtual&PYRLAN_FRAMES=3&PYRLAN_ADC=const:200"
        table = (
            ("PYRLAN_ADC=bytes:-", 1, "bytes: is not available in the browser"),
            ("PYRLAN_ADC=bytes:/dev/urandom", 1, "bytes: is not available in the browser"),
            ("PYRLAN_ADC=bytes:", 1, 'PYRLAN_ADC="bytes:" is not valid'),
            ("PYRLAN_ADC=bytes", 1, 'PYRLAN_ADC="bytes" is not valid'),
            ("PYRLAN_DISPLAY=terminal", 1, 'PYRLAN_DISPLAY="terminal" is not valid in a browser'),
            ("PYRLAN_DISPLAY=none", 1, 'PYRLAN_DISPLAY="none" is not valid in a browser'),
            (base + "&PYRLAN_DISPLAY=window", 0, ""),
            ("PYRLAN_TERMINAL_FORMAT=kitty", 1, 'PYRLAN_TERMINAL_FORMAT="kitty" is not valid in a browser'),
            ("PYRLAN_SCALE=2", 1, 'PYRLAN_SCALE="2" is not valid; use sharp or whole'),
            (base + "&PYRLAN_SCALE=whole", 0, "canvas 640x400"),  # the text screen once the run is over
            (base + "&PYRLAN_SCALE=sharp", 0, "canvas 1280x800"),
            (base + "&PYRLAN_RECORD=rec.raw", 0, "rec.raw offered"),
            ("PYRLAN_RECORD=", 1, 'PYRLAN_RECORD="" is not valid'),
            ("PYRLAN_PERSISTENCE=soon", 1, 'PYRLAN_PERSISTENCE="soon" is not valid'),
            ("PYRLAN_CLOCK=paced&PYRLAN_FRAMES=60&PYRLAN_ADC=demo&PYRLAN_PERSISTENCE=3000", 0, "glows"),
            ("PYRLAN_CLOCK=paced&PYRLAN_FRAMES=60&PYRLAN_ADC=demo", 0, "no glow"),
            (base + "&PYRLAN_GAIN=6", 1, 'PYRLAN_GAIN="6" cannot be used with PYRLAN_ADC="const:200"'),
            ("PYRLAN_CLOCK=virtual&PYRLAN_FRAMES=3&PYRLAN_ADC=sine:1000&PYRLAN_GAIN=6", 0, ""),
        )
        answers = []
        for query, status, said in table:
            browser.get(f"http://127.0.0.1:{port}/?{query}")
            if "glow" in said:
                # The pictures handed to the canvas: glowing pixels are colours outside the 16 of the palette.
                browser.execute_script("""
                    window.pyrlanGlowing = 0;
                    const palette = new Set([0x000000, 0x0000aa, 0x00aa00, 0x00aaaa, 0xaa0000, 0xaa00aa, 0xaa5500, 0xaaaaaa,
                      0x555555, 0x5555ff, 0x55ff55, 0x55ffff, 0xff5555, 0xff55ff, 0xffff55, 0xffffff]);
                    const present = Module.pyrlanPresent;
                    Module.pyrlanPresent = function (pointer, width, height, first, last) {
                      const px = new Uint8Array(HEAPU8.buffer, pointer, width * height * 4);
                      for (let i = first * width * 4; i < (last + 1) * width * 4; i += 4)
                        if (!palette.has(px[i] << 16 | px[i + 1] << 8 | px[i + 2])) window.pyrlanGlowing++;
                      return present.apply(this, arguments);
                    };""")
            got = ended(60)
            out = browser.execute_script("return window.pyrlanOutput") or ""
            answer = out.strip().splitlines()[-1] if out.strip() else ""
            if said == "rec.raw offered":
                good = offered("rec.raw") == open(os.path.join(work, "native.raw"), "rb").read()
                answer = "rec.raw offered, the native recording's bytes" if good else "rec.raw not offered as natively"
            elif said.startswith("canvas"):
                c = browser.execute_script("const c = document.getElementById('screen'); return c.width + 'x' + c.height")
                good, answer = said == "canvas " + c, "canvas " + c
            elif "glow" in said:
                glowing = browser.execute_script("return window.pyrlanGlowing")
                good = (glowing > 0) == (said == "glows")
                answer = f"{glowing} glowing pixels handed to the canvas"
            else:
                good = said in out and (status == 0 or len(out.strip().splitlines()) == 1)
            if got != status or not good:
                fail(f"?{query} ended with {got} (not {status}) and answered {answer!r}")
            answers.append(f"?{query}: {got}, {answer}")
        ok("every setting the page takes does what it says or is refused in one line:\n    " + "\n    ".join(answers))

        # Sound files of real sizes chosen on the page are kept before it restarts, and play; a file
        # dropped right after another of the same name is the one played; one too big is refused in one line.
        def wav(path, seconds, channels, rate, hz):
            one = array.array("h", (int(12000 * math.sin(2 * math.pi * hz * n / rate)) for n in range(rate)))
            if channels == 2:
                one = array.array("h", (v for s in one for v in (s, s)))
            with wave.open(path, "wb") as out:
                out.setnchannels(channels)
                out.setsampwidth(2)
                out.setframerate(rate)
                for _ in range(seconds):
                    out.writeframes(one.tobytes())
            return os.path.getsize(path)

        def chosen(path, drop_first=None):
            browser.get(f"http://127.0.0.1:{port}/?PYRLAN_CLOCK=virtual&PYRLAN_FRAMES=5&PYRLAN_SNAPSHOT=f.png&args=-m1")
            if drop_first:
                browser.execute_script("""
                    const drop = (bytes, name) => { const files = new DataTransfer();
                      files.items.add(new File([bytes], name));
                      window.dispatchEvent(new DragEvent('drop', { dataTransfer: files, cancelable: true })); };
                    const b64 = (s) => Uint8Array.from(atob(s), (c) => c.charCodeAt(0));
                    drop(b64(arguments[0]), arguments[2]); drop(b64(arguments[1]), arguments[2]);""",
                                       base64.b64encode(open(drop_first, "rb").read()).decode(),
                                       base64.b64encode(open(path, "rb").read()).decode(), os.path.basename(path))
            else:
                browser.find_element("name", "file").send_keys(path)
            for _ in range(600):
                if "file%3A" in browser.current_url:
                    break
                time.sleep(0.1)
            return ended(120)

        sized = []
        for name, seconds, channels, rate in (("two minutes.wav", 125, 1, 48000), ("six minutes.wav", 350, 2, 44100)):
            path = os.path.join(work, name)
            size = wav(path, seconds, channels, rate, 1000)
            status = chosen(path)
            out = browser.execute_script("return window.pyrlanOutput") or ""
            if status != 0 or browser.title != f"Pyrlan - file {name}":
                fail(f"the {size / 2**20:.1f} MB {name} chosen on the page: status {status}, titled {browser.title!r}, {out!r}")
            sized.append(f"{size / 2**20:.1f} MB")
            os.remove(path)
        first, second = os.path.join(work, "first.wav"), os.path.join(work, "same.wav")
        wav(first, 20, 1, 48000, 1000)
        wav(second, 50, 1, 48000, 2500)
        if chosen(second, drop_first=first) != 0 or not snapshot(os.path.join(work, "same.png")):
            fail("the file dropped second did not play")
        h = bars(os.path.join(work, "same.png"))
        if max(range(128), key=lambda j: h[j]) != 64:
            fail(f"after two files named same.wav dropped one after the other, bin {max(range(128), key=lambda j: h[j])} "
                 "is the tallest, not the second file's 2500 Hz (bin 64)")
        huge = os.path.join(work, "huge.wav")
        with open(huge, "wb") as f:
            f.truncate(300 * 2**20)  # sparse: the page looks at the size before reading any of it
        status = chosen(huge)
        out = browser.execute_script("return window.pyrlanOutput") or ""
        said = 'pyrlan: PYRLAN_ADC="file:huge.wav": huge.wav is 300.0 MB and the page takes sound files up to 256.0 MB\n'
        if status != 1 or out != said:
            fail(f"a 300 MB file chosen on the page: status {status}, said {out!r}")
        ok(f"sound files of {' and '.join(sized)} chosen on the page play; of two same.wav dropped one after the "
           "other the second plays; a 300 MB one is refused in one line")

        def drawn_in_parts_against_whole():
            """Bytes of the canvas that differ from the same picture drawn whole (a resize draws it whole)."""
            for _ in range(50):
                same = browser.execute_async_script("""
                    const done = arguments[0], c = document.getElementById('screen');
                    const grab = () => c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
                    if (!Module.pyrlanWantsPicture) return done(null);  // a picture is waiting to be drawn
                    const before = grab(), pictures = window.pyrlanPictures;
                    window.dispatchEvent(new Event('resize'));
                    requestAnimationFrame(() => {
                      if (window.pyrlanPictures !== pictures) return done(null);
                      const whole = grab();
                      let differ = 0;
                      for (let i = 0; i < whole.length; i++) if (whole[i] !== before[i]) differ++;
                      done(differ);
                    });""")
                if same is not None:
                    return same
                time.sleep(0.05)
            return None

        browser.get(f"http://127.0.0.1:{port}/?PYRLAN_ADC=demo")
        drawn(1)
        browser.execute_script("document.getElementById('screen').dispatchEvent(new PointerEvent('pointerdown'))")
        if drawn(10) < 10:
            fail("a tap did not start the run")
        ok("a tap on the screen starts a run")

        # At 2x too, of the moving demo only the rows and columns that changed are drawn, each pixel a
        # block: after a second the canvas equals the same picture drawn whole.
        time.sleep(1)
        same = drawn_in_parts_against_whole()
        if same != 0:
            fail(f"at 2x the picture drawn in changed parts differs from it drawn whole ({same} bytes)")
        ok("at 2x the moving picture drawn in changed parts equals it drawn whole")

        # Below 1x (300 px wide, 0.47x) the one-pixel lines of the plot's frame
        # still show all along, as the window's averaging keeps them: the
        # browser's own scaling would drop whole rows and columns.
        edges = browser.execute_script("""
            const m = document.getElementById('monitor');
            m.style.flex = 'none'; m.style.width = '300px'; m.style.height = '225px';
            window.dispatchEvent(new Event('resize'));
            return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => {
              const c = document.getElementById('screen'), d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
              const sx = c.width / 640, sy = c.height / 480;
              const blue = (x, y) => { const i = (y * c.width + x) * 4; return d[i + 2] >= 20 && d[i + 2] > d[i + 1] + 10 ? 1 : 0; };
              let top = 0, right = 0, topLen = 0, rightLen = 0;
              for (let x = Math.ceil(55 * sx); x <= Math.floor(585 * sx); x++, topLen++) {
                const y = Math.round(40 * sy);
                top += Math.max(blue(x, y - 1), blue(x, y), blue(x, y + 1));
              }
              for (let y = Math.ceil(45 * sy); y <= Math.floor(205 * sy); y++, rightLen++) {
                const x = Math.round(590 * sx);
                right += Math.max(blue(x - 1, y), blue(x, y), blue(x + 1, y));
              }
              done([c.width, top, topLen, right, rightLen]);
            })));""")
        width, top, top_len, right, right_len = edges
        if width != 300 or top != top_len or right != right_len:
            fail(f"at {width} px the frame's top edge shows in {top} of {top_len} columns, its right edge in "
                 f"{right} of {right_len} rows")
        ok(f"at {width} px wide (below 1x) the frame's one-pixel edges show all along")

        # Below 1x only the rows that changed are drawn again: after a second of the moving demo the
        # canvas equals the same picture drawn whole (a resize draws it whole, with no newer one waiting).
        time.sleep(1)
        same = drawn_in_parts_against_whole()
        if same != 0:
            fail(f"below 1x the picture drawn row band by row band differs from it drawn whole ({same} bytes)")
        ok("below 1x the picture drawn band by band equals it drawn whole")

        # Live: the microphone's tone is the tallest bar by frame 40 on the paced clock.
        # A busy machine's fake microphone now and then delivers a few ms of silence itself, and a
        # frame that hears one smears the tone over its neighbours; the recording tells. Which side
        # made such a silence is e2e.browser_load's to judge: it watches the microphone beside the page.
        status = page("args=-m1&PYRLAN_ADC=audio&PYRLAN_FRAMES=40&PYRLAN_SNAPSHOT=live.png&PYRLAN_RECORD=rec.raw")
        if status != 0 or browser.title != "Pyrlan - live input microphone":
            fail(f"the live run ended with {status}, titled {browser.title!r}")
        shot = os.path.join(work, "live.png")
        if not snapshot(shot):
            fail("the live run wrote no snapshot")
        h = bars(shot)
        tallest = max(range(128), key=lambda j: h[j])
        readings = offered("rec.raw")
        frames = [readings[i:i + 256] for i in range(0, len(readings) - 255, 256)]
        if len(frames) != 40:
            fail(f"the live run recorded {len(readings)} readings, not 40 frames of 256")
        if tallest != 20:
            hush = longest_silence(frames[-1])
            if hush < 8:
                fail(f"the microphone's tone is in bin 20, but the tallest bar is bin {tallest}: {h}")
            whole = [f for f in frames[1:] if longest_silence(f) < 8]
            if not whole or strongest_bin(whole[-1]) != 20:
                fail(f"the microphone's tone is in bin 20, but no frame heard whole has it there "
                     f"({len(whole)} heard whole; the last frame's bars: {h})")
            ok(f"the microphone's tone: the last frame heard {hush} readings of silence, so its tallest bar is "
               f"bin {tallest}; the last frame heard whole has the tone in bin 20")
        else:
            ok(f"by frame 40 the microphone's tone stands in bin 20, {h[20]} high, the tallest")
        if page("PYRLAN_FRAMES=3") != 0 or browser.title != "Pyrlan - live input microphone":
            fail(f"auto with a microphone allowed is titled {browser.title!r}")
    finally:
        browser.quit()

    # A phone (390x844, three device pixels to the CSS pixel, touch): the picture fills the room too,
    # crisp, and a tap starts the run.
    browser, _ = chromium(mobile={"width": 390, "height": 844, "pixelRatio": 3.0, "touch": True})
    try:
        browser.get(f"http://127.0.0.1:{port}/?PYRLAN_ADC=demo&PYRLAN_FRAMES=40")
        for _ in range(100):
            if browser.execute_script("return window.pyrlanPictures"):
                break
            time.sleep(0.1)
        browser.execute_script("document.getElementById('screen').dispatchEvent(new PointerEvent('pointerdown'))")
        if ended(60) != 0:
            fail("a tap on the phone did not start a run that ends with status 0")
        phone = fill("390x844 phone")
        canvas = browser.execute_script("const c = document.getElementById('screen'); return [c.width, c.height]")
        if canvas[0] != 1280:  # the text screen once the run has ended, 640x400 at 2x
            fail(f"on the phone (1170 device pixels wide) the canvas is {canvas}, not the 2x picture to scale down")
        ok(f"on a phone the picture fills the room: {phone}, the canvas at 2x scaled down")
    finally:
        browser.quit()

    # auto without a microphone, or with one the user refuses: the demo, and one line saying why.
    for flags, reason in (([], "no microphone"),
                          (["--use-fake-device-for-media-stream", "--deny-permission-prompts"],
                           "the microphone was not allowed")):
        browser, _ = chromium(*flags)
        try:
            status = page("PYRLAN_FRAMES=3")
            out = browser.execute_script("return window.pyrlanOutput")
            if (status != 0 or browser.title != "Pyrlan - demo signal (no live input)" or
                    out != f"pyrlan: no live input ({reason}); showing the demo signal\n"):
                fail(f"auto with {reason}: {status}, {browser.title!r}, {out!r}")
        finally:
            browser.quit()
    ok("auto takes the microphone where allowed, else shows the demo and says why on the text screen")
finally:
    processes.end()
    shutil.rmtree(work, ignore_errors=True)
