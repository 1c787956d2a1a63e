// The window's commands in the page: Play/Stop through an AudioWorklet fed by the worker,
// Render Wave in the worker with the progress bar, and songs dropped or chosen.
'use strict';
(function () {
  const $ = (id) => document.getElementById(id);
  const playButton = $('play'), renderButton = $('render'), bar = $('bar'), progress = $('progress');
  const message = $('message'), songLine = $('song'), download = $('download'), link = $('link');
  // What a test or a curious listener reads: the last Play's frames and underruns, the last
  // export's size and time, the last load's result.
  const stats = (window.copperStats = { ready: false, playing: false, played: 0, underruns: 0, exports: 0,
    lastExport: null, loads: 0, lastLoad: null });


  function unsupported(text) {
    const p = $('unsupported');
    p.textContent = text;
    p.hidden = false;
    playButton.disabled = true;
    renderButton.disabled = true;
  }

  if (typeof WebAssembly !== 'object' || typeof Worker !== 'function') {
    unsupported('This browser cannot run the synthesizer: it lacks WebAssembly or web workers. ' +
      'Open the page in a current Firefox, Chrome, Edge or Safari.');
    return;
  }
  // The module uses WebAssembly's 128-bit SIMD: this tiny module (a splat and a popcount) is
  // valid only where the browser has it.
  const simd = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 10, 10, 1, 8, 0,
    65, 0, 253, 15, 253, 98, 11]);
  if (!WebAssembly.validate(simd)) {
    unsupported('This browser\'s WebAssembly is too old for the synthesizer: it lacks SIMD. ' +
      'Open the page in Chrome or Edge 91, Firefox 89, Safari 16.4 or later.');
    return;
  }
  const canPlay = typeof AudioWorkletNode === 'function' && window.isSecureContext;
  if (!canPlay) {
    unsupported(window.isSecureContext === false
      ? 'Play needs a secure page: open it from https:// or from this computer (http://localhost). Render Wave still works.'
      : 'This browser cannot play the song: it lacks AudioWorklet. Render Wave still works.');
  }

  let worker;
  try {
    worker = new Worker('worker.js');
  } catch (e) {
    unsupported('The page could not start its worker (' + e.message + '). Serve the folder from a web server ' +
      'instead of opening the file directly.');
    return;
  }
  worker.onerror = () => unsupported('The synthesizer could not be loaded. Serve the folder from a web server ' +
    'instead of opening the file directly.');

  let playOn = false, exporting = false, playId = 0;
  let context = null, node = null;

  function setProgress(percent) {
    percent = Math.min(100, Math.max(0, percent));  // as the bar's range holds it
    bar.style.width = percent + '%';
    progress.setAttribute('aria-valuenow', String(percent));
  }

  // For a few seconds in place of the address: what became of Render Wave's file.
  const address = $('address');
  let noticeTimer = 0;
  // A line too wide for the place is drawn smaller, down to 8 pixels, as the desktop's window does.
  function fitAddress() {
    address.style.fontSize = '';
    for (let size = 11; size >= 8 && address.scrollWidth > address.clientWidth; size--) address.style.fontSize = size + 'px';
  }
  function notice(text, failed) {
    address.textContent = text;
    address.className = failed ? 'failed' : '';
    fitAddress();
    clearTimeout(noticeTimer);
    noticeTimer = setTimeout(() => {
      address.textContent = 'www.velmoth.example';
      address.className = '';
      fitAddress();
    }, 4000);
  }

  function show(text, isError) {
    message.textContent = text;
    message.className = isError ? '' : 'report';
    message.hidden = !text;
  }

  async function audio() {
    if (node) return node;
    context = new AudioContext({ sampleRate: 44100, latencyHint: 'playback' });
    await context.audioWorklet.addModule('worklet.js');
    node = new AudioWorkletNode(context, 'copper-feed', { numberOfInputs: 0, outputChannelCount: [2] });
    node.connect(context.destination);
    const channel = new MessageChannel();
    worker.postMessage({ type: 'feed', port: channel.port1 }, [channel.port1]);
    node.port.postMessage({ type: 'feed', port: channel.port2 }, [channel.port2]);
    node.port.onmessage = (e) => {
      const msg = e.data;
      stats.played = msg.played;
      stats.underruns = msg.underruns;
      if (msg.type === 'ended' && playOn) stop();  // the song has ended: back to Play by itself
    };
    return node;
  }

  function stop() {
    playOn = false;
    stats.playing = false;
    worker.postMessage({ type: 'stop' });
    if (node) node.port.postMessage({ type: 'stop' });
    playButton.textContent = 'Play';
  }

  async function play() {
    playOn = true;
    stats.playing = true;
    stats.underruns = 0;
    stats.played = 0;
    playButton.textContent = 'Stop';
    const n = await audio();
    await context.resume();
    playId++;
    worker.postMessage({ type: 'play', id: playId });
    n.port.postMessage({ type: 'play', id: playId });
  }

  // A click the window cannot take now says why rather than nothing.
  playButton.addEventListener('click', () => {
    if (exporting) {
      notice('Rendering: wait for it', true);
      return;
    }
    if (playOn) stop();
    else play().catch((e) => {
      stop();
      show('The song cannot be played here: ' + e.message, true);
    });
  });

  renderButton.addEventListener('click', () => {
    if (exporting) return;
    if (playOn) {
      notice('Playing: Stop, then Render', true);
      return;
    }
    exporting = true;
    renderButton.textContent = 'Wait...';
    setProgress(0);
    worker.postMessage({ type: 'export', float: $('float').checked });
  });

  function loadFiles(list) {
    if (!list.length) return;
    if (exporting) {
      show('Render Wave is still running: drop the song again once it has finished.', true);
      return;
    }
    if (playOn) stop();
    Promise.all(Array.from(list, (f) => f.arrayBuffer().then((b) => ({ name: f.name, bytes: new Uint8Array(b) }))))
      .then((files) => worker.postMessage({ type: 'load', files }, files.map((f) => f.bytes.buffer)));
  }

  $('files').addEventListener('change', (e) => {
    loadFiles(e.target.files);
    e.target.value = '';
  });
  // Files dropped anywhere on the page count; the drop zone lights up while they hover.
  const drop = $('drop');
  document.addEventListener('dragover', (e) => {
    e.preventDefault();
    drop.classList.add('over');
  });
  document.addEventListener('dragleave', (e) => {
    if (!e.relatedTarget) drop.classList.remove('over');
  });
  document.addEventListener('drop', (e) => {
    e.preventDefault();
    drop.classList.remove('over');
    loadFiles(e.dataTransfer.files);
  });

  function clock(ms) {
    const s = Math.round(ms / 1000);
    return Math.floor(s / 60) + ':' + String(s % 60).padStart(2, '0');
  }

  worker.onmessage = (e) => {
    const msg = e.data;
    switch (msg.type) {
      case 'ready':
        stats.ready = true;
        $('window').title = 'Copper_Lanterns - velmoth ' + msg.version;
        playButton.disabled = !canPlay;
        renderButton.disabled = false;
        break;
      case 'fatal':
        unsupported(msg.text);
        break;
      case 'progress':
        setProgress(msg.percent);
        break;
      case 'loaded':
        stats.loads++;
        stats.lastLoad = { ok: msg.ok, text: msg.text };
        if (msg.ok) {
          songLine.textContent = 'Song: ' + msg.name + (msg.bank ? ' over the patches of ' + msg.bank : '') + ' (' + clock(msg.lengthMs) + ')';
          show(msg.text, false);
        } else {
          show(msg.text, true);
        }
        break;
      case 'exported': {
        exporting = false;
        renderButton.textContent = 'Render Wave';
        stats.exports++;
        if (!msg.ok) {
          stats.lastExport = { ok: false };
          show('Render Wave failed: ' + msg.text, true);
          notice('no file was written', true);
          break;
        }
        stats.lastExport = { ok: true, bytes: msg.bytes.length, seconds: msg.seconds, songSeconds: msg.songSeconds };
        if (link.href) URL.revokeObjectURL(link.href);
        link.href = URL.createObjectURL(new Blob([msg.bytes], { type: 'audio/wav' }));
        download.hidden = false;
        link.click();
        notice('offered as a download');
        break;
      }
    }
  };
})();
