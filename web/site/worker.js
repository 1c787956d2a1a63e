// The page's worker: it owns the module (synthesizer, player, export and song compiler), renders
// the blocks the worklet asks for while the song plays, and renders Render Wave's file.
'use strict';
importScripts('copper.js');

let m = null;
let feed = null;   // the worklet's end of the channel the blocks travel on
let playId = 0;    // blocks of an earlier Play are dropped by the worklet
let playing = false;

function cString(s) {
  const n = m.lengthBytesUTF8(s) + 1;
  const p = m._malloc(n);
  m.stringToUTF8(s, p, n);
  return p;
}

function call(fn, ...strings) {
  const ptrs = strings.map(cString);
  try {
    return fn(...ptrs);
  } finally {
    ptrs.forEach((p) => m._free(p));
  }
}

const ready = copperModule({
  instantiateWasm(imports, done) {
    const url = 'copper.wasm';
    const fallback = () => fetch(url).then((r) => r.arrayBuffer()).then((b) => WebAssembly.instantiate(b, imports));
    const streaming = WebAssembly.instantiateStreaming
      ? WebAssembly.instantiateStreaming(fetch(url), imports).catch(fallback) : fallback();
    streaming.then((r) => done(r.instance), (e) => postMessage({ type: 'fatal', text: 'The synthesizer could not be loaded: ' + e }));
    return {};
  },
  onProgress(fraction) {
    const percent = Math.trunc(fraction * 100.0);
    if (percent !== this.lastPercent) {
      this.lastPercent = percent;
      postMessage({ type: 'progress', percent });
    }
  },
  print() {},
  printErr() {},
}).then((module) => {
  m = module;
  call(m._webLoad, '', '');
  postMessage({ type: 'ready', lengthMs: m._webLengthMs(), version: m.UTF8ToString(m._webVersion()) });
});

function render(frames) {
  const ptr = m._webRender(frames);
  const samples = new Int16Array(m.HEAP16.buffer, ptr, 2 * frames).slice();
  feed.postMessage({ id: playId, frames, samples }, [samples.buffer]);
  if (!m._webIsPlaying()) {
    playing = false;
    feed.postMessage({ id: playId, end: true });
  }
}

// The files go into the module's file system under their own names, so messages name them.
function load(files) {
  try { m.FS.mkdir('/in'); } catch (e) { /* there already */ }
  for (const f of m.FS.readdir('/in')) if (f !== '.' && f !== '..') m.FS.unlink('/in/' + f);
  const isMidi = (f) => f.bytes.length >= 4 && f.bytes[0] === 0x4d && f.bytes[1] === 0x54 && f.bytes[2] === 0x68 && f.bytes[3] === 0x64;
  for (const f of files) m.FS.writeFile('/in/' + f.name, f.bytes);
  const midi = files.find(isMidi);
  let song, bank = '';
  if (midi) {
    song = midi;
    const other = files.find((f) => f !== midi);
    if (other) bank = '/in/' + other.name;
  } else if (files.length === 1) {
    song = files[0];
  } else {
    return { ok: false, text: 'Drop one song, or a MIDI file with the song source or image whose patches it plays.' };
  }
  const ok = call(m._webLoad, '/in/' + song.name, bank) === 1;
  // The messages name the files as the listener knows them.
  const text = m.UTF8ToString(m._webMessage()).split('/in/').join('');
  return { ok, text, name: song.name, bank: bank.slice(4), lengthMs: m._webLengthMs() };
}

onmessage = async (e) => {
  const msg = e.data;
  await ready;
  switch (msg.type) {
    case 'feed':
      feed = msg.port;
      feed.onmessage = (ev) => {
        if (ev.data.id === playId && playing) render(Math.min(ev.data.frames, m._webMaxBlock()));
      };
      break;
    case 'load':
      postMessage({ type: 'loaded', ...load(msg.files) });
      break;
    case 'play':
      playId = msg.id;
      playing = true;
      m._webPlay();
      break;
    case 'stop':
      playing = false;
      m._webStop();
      break;
    case 'export': {
      const name = '/Copper_Lanterns - velmoth.wav';
      m.lastPercent = -1;
      const start = performance.now();
      const ok = call((p) => m._webExport(p, msg.float ? 1 : 0), name) === 1;
      const seconds = (performance.now() - start) / 1000;
      if (!ok) {
        postMessage({ type: 'exported', ok, text: m.UTF8ToString(m._webMessage()) });
        break;
      }
      m.FS.chmod(name, 0o644);
      const bytes = m.FS.readFile(name);
      m.FS.unlink(name);
      postMessage({ type: 'exported', ok, bytes, seconds, songSeconds: m._webLengthFrames() / 44100 }, [bytes.buffer]);
      break;
    }
  }
};
