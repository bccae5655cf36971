#!/usr/bin/python3
"""What the page costs against the native window, side by side in the same
seconds: the page in headless Chromium (its renderer, the GPU process that
composites the page in software, the browser process), the native window
under Xvfb (and Xvfb), and the native program with no display, whose CPU is
the unit. The demo at 10 kHz, and a chirp sweeping the band once a second
(the page plays it as a chosen sound file, the native program as file:),
on the paced clock; the page at the test's 1400x1100 window, where the
picture is scaled down to 1198x898, and at the native window's own size.

usage: bench/page_cost.py [WEB_DIR] [PYRLAN] [SECONDS] [ROUNDS] [CASES, as 0,2]
  WEB_DIR as scripts/web.sh builds it (build-web), PYRLAN the native program
  (build-run/pyrlan). Needs Chromium, chromedriver, selenium (Debian's), Xvfb."""
import array
import math
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import wave

from selenium.webdriver.common.by import By

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "tests", "e2e"))
from page_fixture import Processes, chromium, serve  # noqa: E402

web = os.path.realpath(sys.argv[1] if len(sys.argv) > 1 else "build-web")
exe = os.path.realpath(sys.argv[2] if len(sys.argv) > 2 else "build-run/pyrlan")
seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 20
rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 1
only = [int(i) for i in sys.argv[5].split(",")] if len(sys.argv) > 5 else None  # the cases' numbers, from 0
for need in (os.path.join(web, "pyrlan.wasm"), exe):
    if not os.path.exists(need):
        sys.exit(f"no {need}: build it first (scripts/web.sh build-web, ./run.sh -h), or name it")
work = tempfile.mkdtemp()
processes = Processes()
tick = os.sysconf("SC_CLK_TCK")


def cpu(pid):
    """User and system seconds of a process so far (all its threads); None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / tick
    except (OSError, IndexError):
        return None


def threads(pid):
    """{thread name: CPU seconds} of a process, threads of the same name added."""
    out = {}
    try:
        for t in os.listdir(f"/proc/{pid}/task"):
            try:
                with open(f"/proc/{pid}/task/{t}/stat") as f:
                    s = f.read()
                name = s[s.index("(") + 1:s.rindex(")")]
                fields = s.rsplit(")", 1)[1].split()
                out[name] = out.get(name, 0) + (int(fields[11]) + int(fields[12])) / tick
            except (OSError, ValueError):
                pass
    except OSError:
        pass
    return out


def descendants(root):
    """The processes under root, as {pid: kind}: browser, renderer, gpu, or the utility's service."""
    children = {}
    for p in os.listdir("/proc"):
        if not p.isdigit():
            continue
        try:
            with open(f"/proc/{p}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except OSError:
            continue
        children.setdefault(ppid, []).append(int(p))
    found, todo = {}, [root]
    while todo:
        for c in children.get(todo.pop(), []):
            try:
                with open(f"/proc/{c}/cmdline", "rb") as f:
                    argv = f.read().replace(b"\0", b" ").split()
            except OSError:
                continue
            kind = "other"
            if argv and b"chrom" in argv[0]:
                kind = "browser"
                for a in argv:
                    if a.startswith(b"--type="):
                        kind = a[7:].decode()
                    if a.startswith(b"--utility-sub-type="):
                        kind = "utility " + a[19:].decode().split(".")[-1]
                if kind == "gpu-process":
                    kind = "gpu"
            found[c] = kind
            todo.append(c)
    return found


def chirp(path):
    """30 s at 48000 Hz, a sine sweeping 50 Hz to 4950 Hz once a second."""
    rate, f0, f1 = 48000, 50.0, 4950.0
    samples = array.array("h")
    for n in range(rate * 30):
        t = (n % rate) / rate
        samples.append(int(16000 * math.sin(2 * math.pi * (f0 * t + (f1 - f0) * t * t / 2))))
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(samples.tobytes())


def native(display, adc, env):
    e = {k: v for k, v in os.environ.items() if not k.startswith("PYRLAN_")}
    e.update(env, PYRLAN_DISPLAY=display, PYRLAN_ADC=adc, PYRLAN_FRAMES="1000000")
    with open(os.path.join(work, display + ".log"), "w") as log:
        return processes.start([exe, "-F10000"], env=e, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=log)


try:
    tone = os.path.join(work, "chirp.wav")
    chirp(tone)
    port = serve(web, processes)
    # A display number of its own, well away from the low ones that other servers take first.
    import random
    for n in random.sample(range(200, 900), 700):
        if os.path.exists(f"/tmp/.X{n}-lock") or os.path.exists(f"/tmp/.X11-unix/X{n}"):
            continue
        xvfb = processes.start(["Xvfb", f":{n}", "-screen", "0", "1600x1200x24", "-nolisten", "tcp"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if os.path.exists(f"/tmp/.X11-unix/X{n}") or xvfb.poll() is not None:
                break
            time.sleep(0.1)
        if xvfb.poll() is None:
            display = f":{n}"
            break

    def case(size, adc, query):
        """Runs the page, the window and the headless program side by side; returns {who: % of a core}."""
        browser, driver = chromium("--autoplay-policy=no-user-gesture-required", size=size)
        try:
            browser.get(f"http://127.0.0.1:{port}/?PYRLAN_FRAMES=1000000&PYRLAN_ADC=demo{query}")
            if adc != "demo":
                browser.find_element(By.NAME, "file").send_keys(tone)
                for _ in range(200):
                    if "file%3A" in browser.current_url or "file:" in browser.current_url:
                        break
                    time.sleep(0.05)
            for _ in range(300):
                if (browser.execute_script("return window.pyrlanPictures") or 0) > 20:
                    break
                time.sleep(0.1)
            shown = browser.execute_script("""const c = document.getElementById('screen'), r = c.getBoundingClientRect();
                return c.width + 'x' + c.height + ' shown ' + Math.round(r.width) + 'x' + Math.round(r.height);""")
            window = native("window", adc if adc == "demo" else "file:" + tone, {"DISPLAY": display})
            none = native("none", adc if adc == "demo" else "file:" + tone, {})
            time.sleep(2)  # start-up out of the figures
            for p in (window, none):
                if p.poll() is not None:
                    sys.exit(f"the native program ended early, status {p.returncode} (DISPLAY={display}, Xvfb "
                             f"{'running' if xvfb.poll() is None else 'ended'}): "
                             + open(os.path.join(work, "window.log")).read() + open(os.path.join(work, "none.log")).read())
            procs = descendants(driver)
            who = {pid: "page " + kind for pid, kind in procs.items()}
            who.update({window.pid: "native window", xvfb.pid: "Xvfb", none.pid: "native none"})
            before = {pid: cpu(pid) for pid in who}
            ths = {pid: threads(pid) for pid, kind in procs.items() if kind in ("renderer", "gpu", "browser")}
            pictures = browser.execute_script("return window.pyrlanPictures")
            t0 = time.monotonic()
            time.sleep(seconds)
            after = {pid: cpu(pid) for pid in who}
            t = time.monotonic() - t0
            pictures = (browser.execute_script("return window.pyrlanPictures") - pictures) / t
            ths_after = {pid: threads(pid) for pid in ths}
            for p in (window, none):
                p.send_signal(signal.SIGTERM)
                p.wait()
            # The page's renderer is the busiest; others (the first blank tab's, a spare one starting) apart.
            renderers = [pid for pid, kind in procs.items() if kind == "renderer" and after[pid] is not None]
            busiest = max(renderers, key=lambda pid: after[pid] - before[pid], default=None)
            for pid in renderers:
                if pid != busiest:
                    who[pid] = "page other renderers"
            shares = {}
            for pid, name in who.items():
                if before[pid] is not None and after[pid] is not None:
                    shares[name] = shares.get(name, 0) + (after[pid] - before[pid]) * 100 / t
            detail = {}
            for pid, before_t in ths.items():
                for name, s in ths_after[pid].items():
                    d = (s - before_t.get(name, 0)) * 100 / t
                    if d >= 0.3:
                        detail.setdefault(who[pid][5:], []).append((f"{name}[{pid}]", d))
            return shares, detail, shown, pictures
        finally:
            browser.quit()

    cases = [("1400,1100", "demo", ""), ("1400,1100", "chirp", ""), ("1400,1100", "demo", "&PYRLAN_SCALE=whole"),
             ("1400,1161", "demo", "")]
    print(f"% of a core over {seconds:.0f} s, side by side, paced, 10 kHz; ratio to the native program with no display")
    for _ in range(rounds):
        for i, (size, adc, query) in enumerate(cases):
            if only is not None and i not in only:
                continue
            shares, detail, shown, pictures = case(size, adc, query)
            base = shares["native none"]
            page = sum(v for k, v in shares.items() if k.startswith("page "))
            renderer_gpu = shares.get("page renderer", 0) + shares.get("page gpu", 0)
            print(f"{adc}, browser window {size.replace(',', 'x')}{query.replace('&', ' ')}: canvas {shown}, "
                  f"{pictures:.1f} pictures/s")
            print(f"  native none      {base:6.2f}%")
            print(f"  native window    {shares['native window']:6.2f}%  {shares['native window'] / base:5.2f}x"
                  f"   + Xvfb {shares['Xvfb']:5.2f}%  = {(shares['native window'] + shares['Xvfb']) / base:5.2f}x")
            window = shares["native window"] + shares["Xvfb"]
            print(f"  page renderer+gpu{renderer_gpu:6.2f}%  {renderer_gpu / base:5.2f}x   all of Chromium "
                  f"{page:5.2f}% = {page / base:5.2f}x")
            print(f"  page renderer+gpu against the native window+Xvfb: {renderer_gpu / window:4.2f}x; "
                  f"{renderer_gpu * 10 / pictures:.2f} ms of CPU a picture")
            for k in sorted(shares):
                if k.startswith("page "):
                    print(f"    {k[5:]:22s}{shares[k]:6.2f}%  "
                          + ", ".join(f"{n} {d:.1f}" for n, d in sorted(detail.get(k[5:], []), key=lambda x: -x[1])))
            sys.stdout.flush()
finally:
    processes.end()
    shutil.rmtree(work, ignore_errors=True)
