// The page around the emulated PC: settings from the address, the text
// screen, the graphics screen on a canvas, keys and taps, the snapshot.
'use strict';
(function () {
  const query = new URLSearchParams(location.search);
  const canvas = document.getElementById('screen');
  // Drawn to the screen outside the page's paint cycle, which halves the
  // renderer's compositing work for each picture.
  const context = canvas.getContext('2d', { desynchronized: true });
  const form = document.getElementById('bar');

  // The flags from ?args= (space-separated, so + in an address), each PYRLAN_* from its own parameter.
  const args = (query.get('args') || '').split(' ').filter((a) => a.length > 0);
  const settings = {};
  for (const [name, value] of query) if (name.startsWith('PYRLAN_')) settings[name] = value;

  // The settings form builds such an address.
  if (settings.PYRLAN_ADC && settings.PYRLAN_ADC.startsWith('file:')) {
    form.PYRLAN_ADC.add(new Option('file ' + settings.PYRLAN_ADC.slice(5), settings.PYRLAN_ADC));
  }
  // A tone source's frequency is the tone field's; the source names only its kind.
  const tone = /^(sine|square):([^:]*)/.exec(settings.PYRLAN_ADC || '');
  if (tone) form.tone.value = tone[2];
  if (settings.PYRLAN_ADC) form.PYRLAN_ADC.value = tone ? tone[1] : settings.PYRLAN_ADC;
  for (const a of args) {
    const m = /^[-/]([fFmM])(.*)$/.exec(a);
    if (m) form[m[1].toLowerCase()].value = m[2];
  }
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    const q = new URLSearchParams();
    q.set('args', '-f' + form.f.value.trim() + ' -m' + form.m.value);
    const source = form.PYRLAN_ADC.value;
    q.set('PYRLAN_ADC', source === 'sine' || source === 'square' ? source + ':' + form.tone.value.trim() : source);
    if (settings.PYRLAN_SCALE) q.set('PYRLAN_SCALE', settings.PYRLAN_SCALE);
    location.search = q.toString();
  });
  document.getElementById('again').addEventListener('click', () => location.reload());

  // A sound file chosen or dropped on the page plays as file:NAME. The page
  // starts again with it, so it is kept in the browser's storage until then:
  // only once the storage says it is written, as leaving the page sooner
  // throws the write away. One that cannot be kept is refused by the next
  // page in one line, with its size and the limit.
  const fileLimit = 256 * 1024 * 1024;  // decoded, such a file is already a gigabyte of samples
  const mb = (n) => (n / (1024 * 1024)).toFixed(1) + ' MB';
  function storage() {
    return new Promise((resolve, reject) => {
      const open = indexedDB.open('pyrlan', 1);
      open.onupgradeneeded = () => open.result.createObjectStore('files');
      open.onsuccess = () => resolve(open.result);
      open.onerror = () => reject(open.error);
    });
  }
  // Runs one request on the file store; resolves with its result once the transaction is complete.
  async function stored(use) {
    const db = await storage();
    try {
      return await new Promise((resolve, reject) => {
        const t = db.transaction('files', 'readwrite');
        const request = use(t.objectStore('files'));
        t.oncomplete = () => resolve(request.result);
        t.onerror = t.onabort = () => reject(t.error || request.error || new Error('the write was aborted'));
      });
    } finally {
      db.close();
    }
  }
  let chosen = 0;  // the newest file chosen or dropped: only it restarts the page
  async function play(file) {
    const mine = ++chosen;
    let refusal = null;
    if (file.size > fileLimit) refusal = 'the page takes sound files up to ' + mb(fileLimit);
    else {
      try {
        const bytes = await file.arrayBuffer();  // first: a store's transaction ends at the next wait
        if (mine !== chosen) return;
        await stored((files) => files.put({ name: file.name, bytes }, 'chosen'));
      } catch (e) {
        let room = '';
        try {
          const { quota, usage } = await navigator.storage.estimate();
          room = ', more than the ' + mb(quota - usage) + ' this browser lets the page keep';
        } catch (_) {}
        refusal = 'it could not be kept (' + (e && e.name ? e.name : String(e)) + room + ')';
      }
    }
    if (mine !== chosen) return;
    if (refusal) sessionStorage.setItem('pyrlan-refused', JSON.stringify({ name: file.name, size: file.size, why: refusal }));
    else sessionStorage.removeItem('pyrlan-refused');
    const q = new URLSearchParams(location.search);
    q.set('PYRLAN_ADC', 'file:' + file.name);
    location.search = q.toString();
  }
  form.file.addEventListener('change', () => { if (form.file.files.length) play(form.file.files[0]); });
  window.addEventListener('dragover', (e) => e.preventDefault());
  window.addEventListener('drop', (e) => {
    e.preventDefault();
    if (e.dataTransfer.files.length) play(e.dataTransfer.files[0]);
  });
  // The kept file, decoded by the browser (at 48000 Hz, its audio's rate), for
  // the program to mix to mono and play.
  async function decodeChosen(name) {
    const refused = JSON.parse(sessionStorage.getItem('pyrlan-refused') || 'null');
    if (refused && refused.name === name) {
      return { name, refused: name + ' is ' + mb(refused.size) + ' and ' + refused.why };
    }
    const kept = await stored((files) => files.get('chosen'));
    if (!kept || kept.name !== name) return null;
    try {
      const audio = await new OfflineAudioContext(1, 1, 48000).decodeAudioData(kept.bytes);
      const channels = [];
      for (let c = 0; c < audio.numberOfChannels; c++) channels.push(audio.getChannelData(c));
      return { name, rate: audio.sampleRate, channels };
    } catch (e) {
      return { name, error: e && e.message ? e.message : String(e) };
    }
  }

  // The 80x25 text screen, drawn with the PC's own font.
  const text = { rows: Array.from({ length: 25 }, () => new Array(80).fill(32)), row: 0, column: 0 };
  let graphics = null;  // the newest picture while the adapter is in graphics
  let dirty = true;
  let asked = false;  // an animation frame is asked for
  // Something new to show, drawn at the next animation frame; while nothing
  // changes, none is asked for, so an idle page costs nothing.
  function changed() {
    dirty = true;
    if (!asked) {
      asked = true;
      requestAnimationFrame(frame);
    }
  }
  // A new picture a whole display frame after the last one is drawn at once:
  // the canvas goes to the screen by itself (desynchronized), and an
  // animation frame asked for it would cost the page a main frame each
  // picture, a third of the renderer's time at 39 pictures a second. One
  // sooner waits for the next animation frame, so none is drawn twice a frame.
  // The display's frame is the shortest of ten (a busy page only lengthens some).
  let drawnAt = -Infinity, displayFrameMs = 1000 / 60;
  (function measure(count, last, shortest) {
    requestAnimationFrame((t) => {
      if (last !== undefined) shortest = Math.min(shortest, t - last);
      if (count < 10) measure(count + 1, t, shortest);
      else displayFrameMs = Math.max(shortest, 1000 / 240);
    });
  })(0, undefined, Infinity);
  function pictureChanged() {
    if (asked || performance.now() - drawnAt < displayFrameMs) return changed();
    dirty = true;
    frame();
  }
  function scroll() {
    if (text.row < 25) return;
    text.rows.shift();
    text.rows.push(new Array(80).fill(32));
    text.row = 24;
  }
  function put(c) {
    if (c === 10) { text.column = 0; text.row++; }
    else if (c === 13) text.column = 0;
    else {
      if (text.column >= 80) { text.column = 0; text.row++; }
      scroll();
      text.rows[text.row][text.column++] = c;
    }
    scroll();
    changed();
  }
  // The font, kept in the page: the text screen stays once the program has ended.
  let font = null;
  let textImage = null;
  function drawText() {
    const image = textImage || (textImage = new ImageData(640, 400));
    const px = new Uint32Array(image.data.buffer);
    const grey = 0xffaaaaaa, black = 0xff000000;
    for (let r = 0; r < 25; r++) for (let c = 0; c < 80; c++) {
      const glyph = text.rows[r][c] * 16;
      for (let y = 0; y < 16; y++) {
        const bits = font[glyph + y];
        for (let x = 0; x < 8; x++) px[(r * 16 + y) * 640 + c * 8 + x] = bits & (0x80 >> x) ? grey : black;
      }
    }
    return image;
  }

  // The picture fills the room at the monitors' 4:3 shape, crisp: drawn on
  // the canvas at the next whole factor, each pixel a block, and the browser
  // takes it down to the shown size smoothly ("sharp" scaling). At a whole
  // factor that is the picture itself. PYRLAN_SCALE=whole keeps to whole
  // factors, each pixel a block. Below 1x the page draws the picture at the
  // shown size itself, averaged, so a one-pixel bar dims but never vanishes
  // as it would if the browser dropped rows and columns.
  const wholeOnly = settings.PYRLAN_SCALE === 'whole';
  let shrunk = null;  // the canvas's own size below 1x, in device pixels
  let factor = 1;  // else each picture pixel is factor x factor on the canvas
  let resized = true;  // the next picture is drawn whole
  const unscaled = document.createElement('canvas');
  function fit() {
    const box = document.getElementById('monitor').getBoundingClientRect();
    const ratio = devicePixelRatio || 1;
    // In device pixels: the largest 4:3 the room holds.
    let w = Math.floor(Math.min(box.width, box.height * 4 / 3) * ratio);
    const k = Math.floor(Math.min(box.width / 640, box.height / 480));
    if (wholeOnly && k >= 1) w = 640 * k * ratio;
    const below = w < 640;
    factor = below ? 1 : wholeOnly ? 1 : Math.ceil(w / 640);
    canvas.style.width = (w / ratio) + 'px';
    canvas.style.height = (w * 3 / 4 / ratio) + 'px';
    // Smooth where the browser takes the canvas down; blocks where it scales up by a whole factor.
    canvas.classList.toggle('smooth', below || (!wholeOnly && w !== 640 * factor));
    shrunk = below ? { width: w, height: Math.round(w * 3 / 4) } : null;
    resized = true;
    changed();
  }
  window.addEventListener('resize', fit);
  document.addEventListener('fullscreenchange', fit);

  const unscaledContext = unscaled.getContext('2d');
  // Draws the changed part of the picture: rows first to last, columns left to right.
  function show(image) {
    const whole = { first: 0, last: image.height - 1, left: 0, right: image.width - 1 };
    let r = whole;
    if (graphics) {
      const c = graphics.changed;
      if (!resized && c.first <= c.last) r = { first: c.first, last: c.last, left: c.left, right: c.right };
      c.first = image.height, c.last = -1, c.left = image.width, c.right = -1;
    }
    resized = false;
    if (!shrunk && factor === 1) {
      if (canvas.width !== image.width || canvas.height !== image.height) {
        canvas.width = image.width;
        canvas.height = image.height;
        r = whole;
      }
      context.putImageData(image, 0, 0, r.left, r.first, r.right - r.left + 1, r.last - r.first + 1);
      return;
    }
    if (unscaled.width !== image.width || unscaled.height !== image.height) {
      unscaled.width = image.width;
      unscaled.height = image.height;
      r = whole;
    }
    const size = shrunk || { width: image.width * factor, height: image.height * factor };
    if (canvas.width !== size.width || canvas.height !== size.height) {
      canvas.width = size.width;
      canvas.height = size.height;
      r = whole;
    }
    const rows = [r.first, r.last];
    unscaledContext.putImageData(image, 0, 0, r.left, r.first, r.right - r.left + 1, r.last - r.first + 1);
    if (!shrunk) {
      // Only the changed part, each pixel a factor x factor block.
      context.imageSmoothingEnabled = false;
      const w = r.right - r.left + 1, n = r.last - r.first + 1;
      context.drawImage(unscaled, r.left, r.first, w, n, r.left * factor, r.first * factor, w * factor, n * factor);
      return;
    }
    // Only the shown rows the changed ones fall on are drawn again, averaged
    // from a few rows more on either side, so their edges come out as when
    // the whole picture is drawn.
    const k = shrunk.height / image.height;
    const top = Math.max(0, Math.floor(rows[0] * k) - 1);
    const bottom = Math.min(shrunk.height, Math.ceil((rows[1] + 1) * k) + 1);
    const margin = Math.ceil(4 / k);
    const from = Math.max(0, Math.floor(top / k) - margin);
    const to = Math.min(image.height, Math.ceil(bottom / k) + margin);
    context.save();
    context.beginPath();
    context.rect(0, top, shrunk.width, bottom - top);
    context.clip();
    context.imageSmoothingEnabled = true;
    context.imageSmoothingQuality = 'high';
    context.drawImage(unscaled, 0, from, image.width, to - from, 0, from * k, shrunk.width, (to - from) * k);
    context.restore();
  }

  // What the monitor shows: the program's newest picture, or the text screen.
  function shownImage() {
    if (!graphics) return drawText();
    // A view on the program's memory, made again only when that memory has grown (a new buffer) or moved.
    const g = graphics;
    if (!g.image || g.image.data.buffer !== HEAPU8.buffer || g.image.pointer !== g.pointer) {
      g.image = new ImageData(new Uint8ClampedArray(HEAPU8.buffer, g.pointer, g.width * g.height * 4), g.width, g.height);
      g.image.pointer = g.pointer;
    }
    return g.image;
  }

  // At most once a display frame, and only when the picture changed.
  function frame() {
    asked = false;
    if (dirty && (graphics || font)) {
      dirty = false;
      drawnAt = performance.now();
      const image = shownImage();
      Module.pyrlanWantsPicture = true;
      show(image);
    }
  }

  // Keys by the window's rules: a press is a keystroke, modifiers alone are none,
  // and the monitor's own keys never reach the program.
  const modifiers = new Set(['Shift', 'Control', 'Alt', 'AltGraph', 'Meta', 'CapsLock', 'NumLock', 'ScrollLock', 'OS']);
  const named = { Enter: 13, Escape: 27, Backspace: 8, Tab: 9 };
  function stamp() {
    const d = new Date(), two = (n) => String(n).padStart(2, '0');
    return d.getFullYear() + two(d.getMonth() + 1) + two(d.getDate()) + '-' + two(d.getHours()) + two(d.getMinutes()) + two(d.getSeconds());
  }
  function link(url, name) {
    const a = document.createElement('a');
    a.href = url;
    a.download = name;
    a.textContent = 'download ' + name;
    return a;
  }
  function offer(...links) {
    document.getElementById('offer').replaceChildren(...links);
  }
  // Bytes as a string of the same codes, a slice at a time (an argument list has a limit).
  function latin1(bytes) {
    let s = '';
    for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.slice(i, i + 0x8000));
    return s;
  }
  // Keys and taps before the program is ready are kept (as many as the
  // keyboard buffer takes) and handed over once it is.
  const early = [];
  function sendKey(code) {
    if (ready) Module._pyrlan_key(code);
    else if (early.length < 64) early.push(code);
  }
  // The screen at its own size, whatever the page scales it to, as F12 and the snapshot button keep it.
  function keepScreen() {
    const image = shownImage();
    const still = document.createElement('canvas');
    still.width = image.width;
    still.height = image.height;
    still.getContext('2d').putImageData(image, 0, 0);
    const shot = link(still.toDataURL('image/png'), 'pyrlan-' + stamp() + '.png');
    offer(shot);
    shot.click();
  }
  document.getElementById('shot').addEventListener('click', () => { if (graphics || font) keepScreen(); });
  window.addEventListener('keydown', (e) => {
    if (e.target instanceof HTMLInputElement || e.target instanceof HTMLSelectElement) return;
    if (modifiers.has(e.key)) return;
    if ((e.key === 'Enter' && e.altKey) || e.key === 'F11') {
      e.preventDefault();
      if (document.fullscreenElement) document.exitFullscreen();
      else document.getElementById('monitor').requestFullscreen();
      return;
    }
    if (e.key === 'F12') {
      e.preventDefault();
      if (graphics || font) keepScreen();
      return;
    }
    if (e.repeat || !running) return;
    e.preventDefault();
    if (Module.pyrlanAudio) Module.pyrlanAudio.resume();  // browsers start sound only after a gesture
    let code = named[e.key] ?? (e.key.length === 1 ? e.key.charCodeAt(0) : 0);
    if (e.ctrlKey && /^[a-z]$/i.test(e.key)) code = e.key.toUpperCase().charCodeAt(0) - 64;
    sendKey(code > 255 ? 0 : code);
  });
  // A tap or click on the screen is a keystroke, so a phone can start and stop a run.
  canvas.addEventListener('pointerdown', (e) => {
    e.preventDefault();
    if (Module.pyrlanAudio) Module.pyrlanAudio.resume();
    if (running) sendKey(13);
  });

  // What the run wrote (in the page's memory) is offered for download once it
  // ends; the snapshot is also window.pyrlanSnapshot, a data: address for scripts.
  function offerFiles() {
    const links = [];
    for (const [setting, type] of [['PYRLAN_SNAPSHOT', 'image/png'], ['PYRLAN_MOVIE', 'image/gif'],
                                   ['PYRLAN_RECORD', 'application/octet-stream']]) {
      const name = settings[setting];
      let bytes;
      try { bytes = Module.FS.readFile(name); } catch (e) { continue; }  // not written: the program said why
      links.push(link(URL.createObjectURL(new Blob([bytes], { type })), name.replace(/^.*\//, '')));
      if (setting !== 'PYRLAN_SNAPSHOT') continue;
      window.pyrlanSnapshot = 'data:' + type + ';base64,' + btoa(latin1(bytes));
      try { window.pyrlanSnapshotText = Module.FS.readFile(name.replace(/\.png$/, '.txt'), { encoding: 'utf8' }); } catch (e) {}
    }
    offer(...links);
  }

  let running = true, ready = false;
  let stdoutBytes = [];
  window.Module = {
    arguments: args,
    onRuntimeInitialized() {
      font = new Uint8Array(256 * 16);
      for (let c = 0; c < 256; c++) font.set(HEAPU8.subarray(Module._pyrlan_glyph(c), Module._pyrlan_glyph(c) + 16), c * 16);
      ready = true;
      for (const code of early.splice(0)) Module._pyrlan_key(code);
      changed();
    },
    canvas: canvas,
    preRun: [() => {
      for (const [name, value] of Object.entries(settings)) Module.ENV[name] = value;
      const out = (c) => { if (c !== null) { put(c & 0xff); stdoutBytes.push(c & 0xff); } };
      Module.FS.init(() => null, out, out);
    }],
    print: () => {},
    printErr: (line) => console.log(line),
    // At most one picture an animation frame: the program makes the next only
    // once this one is drawn, and the page draws it straight from the program's memory.
    pyrlanWantsPicture: true,
    pyrlanPresent(pointer, width, height, first, last, left, right) {
      // What is not yet drawn adds up until the page draws it.
      if (!graphics || graphics.width !== width || graphics.height !== height) {
        graphics = { pointer, width, height, image: null, changed: { first: 0, last: height - 1, left: 0, right: width - 1 } };
      } else {
        const c = graphics.changed;
        graphics.pointer = pointer;
        c.first = Math.min(c.first, first), c.last = Math.max(c.last, last);
        c.left = Math.min(c.left, left), c.right = Math.max(c.right, right);
      }
      Module.pyrlanWantsPicture = false;
      pictureChanged();
      // For scripts and tests: pictures handed over so far, and when the first came.
      window.pyrlanPictures = (window.pyrlanPictures || 0) + 1;
      if (window.pyrlanFirstPicture === undefined) window.pyrlanFirstPicture = performance.now();
    },
    pyrlanTextMode() { graphics = null; resized = true; changed(); },
    pyrlanTitle(title) { document.title = title; },
    // The microphone as it comes, with the browser's echo cancelling, noise
    // suppression and gain control off; bursts of 256 samples, stamped as they arrive.
    pyrlanMicrophone(source, rate, buffer, room) {
      Module.pyrlanMicrophoneState = 0;
      const constraints = { audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false, channelCount: 1 } };
      if (!navigator.mediaDevices) {
        Module.pyrlanMicrophoneError = 'NotFoundError';
        Module.pyrlanMicrophoneState = -1;
        return;
      }
      navigator.mediaDevices.getUserMedia(constraints).then((stream) => {
        const audio = new AudioContext({ sampleRate: rate });
        const input = audio.createMediaStreamSource(stream);
        const tap = audio.createScriptProcessor(256, 1, 1);
        tap.onaudioprocess = (e) => {
          if (!running) return;
          const samples = e.inputBuffer.getChannelData(0).subarray(0, room);
          HEAPF32.set(samples, buffer >> 2);
          Module._pyrlan_microphone_burst(source, samples.length);
          Module.pyrlanBursts = (Module.pyrlanBursts || 0) + 1;
        };
        input.connect(tap);
        tap.connect(audio.destination);  // a processor runs only when connected; it outputs silence
        Module.pyrlanAudio = audio;
        audio.resume();
        Module.pyrlanMicrophoneState = 1;
      }).catch((err) => {
        Module.pyrlanMicrophoneError = err && err.name ? err.name : String(err);
        Module.pyrlanMicrophoneState = -1;
      });
    },
    onExit(status) {
      running = false;
      offerFiles();
      window.pyrlanExitAt = performance.now();
      window.pyrlanExit = status;
      window.pyrlanOutput = latin1(stdoutBytes);
      document.getElementById('again').hidden = false;
    },
  };
  fit();

  // The program starts once a chosen file is decoded.
  const adc = settings.PYRLAN_ADC || '';
  (adc.startsWith('file:') ? decodeChosen(adc.slice(5)).catch(() => null) : Promise.resolve(null)).then((file) => {
    Module.pyrlanFile = file;
    const script = document.createElement('script');
    script.src = 'pyrlan.js';
    document.body.append(script);
  });
})();
