// The audio thread's end: plays the 16-bit blocks the worker renders, asking for the next ones
// while enough is still queued. A quantum that finds too little queued while the song goes on
// is an underrun, counted and reported to the page.
'use strict';

const blockFrames = 4096;
const aheadFrames = 4 * blockFrames;  // about 0.37 s queued or asked for

class CopperFeed extends AudioWorkletProcessor {
  constructor() {
    super();
    this.feed = null;
    this.reset(0, false);
    this.underruns = 0;
    this.port.onmessage = (e) => {
      const msg = e.data;
      if (msg.type === 'feed') {
        this.feed = msg.port;
        this.feed.onmessage = (ev) => this.receive(ev.data);
      } else if (msg.type === 'play') {
        this.reset(msg.id, true);
        this.underruns = 0;
        this.request();
      } else if (msg.type === 'stop') {
        this.reset(this.id, false);
      }
    };
  }

  reset(id, playing) {
    this.id = id;
    this.playing = playing;
    this.started = false;  // no underrun is counted before the first blocks arrive
    this.ended = false;
    this.queue = [];
    this.offset = 0;       // frames of queue[0] already played
    this.queued = 0;
    this.asked = 0;
    this.played = 0;
  }

  request() {
    while (this.playing && !this.ended && this.queued + this.asked < aheadFrames) {
      this.feed.postMessage({ id: this.id, frames: blockFrames });
      this.asked += blockFrames;
    }
  }

  receive(block) {
    if (block.id !== this.id || !this.playing) return;
    if (block.end) {
      this.ended = true;
      return;
    }
    this.queue.push(block.samples);
    this.queued += block.frames;
    this.asked -= block.frames;
    if (this.queued >= blockFrames) this.started = true;
  }

  process(inputs, outputs) {
    const left = outputs[0][0], right = outputs[0][1];
    const n = left.length;
    let i = 0;
    if (this.playing && this.started) {
      while (i < n && this.queue.length) {
        const s = this.queue[0];
        const frames = s.length / 2;
        const take = Math.min(n - i, frames - this.offset);
        for (let k = 0; k < take; k++) {
          left[i + k] = s[2 * (this.offset + k)] / 32768;
          right[i + k] = s[2 * (this.offset + k) + 1] / 32768;
        }
        i += take;
        this.offset += take;
        if (this.offset === frames) {
          this.queue.shift();
          this.offset = 0;
        }
      }
      this.queued -= i;
      this.played += i;
      if (i < n) {
        if (this.ended) {
          this.playing = false;
          this.port.postMessage({ type: 'ended', played: this.played, underruns: this.underruns });
        } else {
          this.underruns++;
        }
      }
      if (this.played % 22050 < n) this.port.postMessage({ type: 'stats', played: this.played, underruns: this.underruns });
      this.request();
    }
    left.fill(0, i);
    right.fill(0, i);
    return true;
  }
}

registerProcessor('copper-feed', CopperFeed);
