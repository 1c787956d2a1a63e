// Plays the built-in song with the page's module under node, as the page's worker feeds the
// worklet, and writes the first FRAMES frames of 16-bit samples as they are: no header.
//   node node_play.js SITE_DIR OUT_FILE FRAMES
'use strict';
const fs = require('fs');
const path = require('path');
const [site, out, frames] = process.argv.slice(2);
const factory = require(path.resolve(site, 'copper.js'));
const wasm = fs.readFileSync(path.resolve(site, 'copper.wasm'));
factory({
  instantiateWasm(imports, done) {
    WebAssembly.instantiate(wasm, imports).then((r) => done(r.instance));
    return {};
  },
}).then((m) => {
  const empty = m._malloc(1);
  m.HEAPU8[empty] = 0;
  if (!m._webLoad(empty, empty)) {
    console.error(m.UTF8ToString(m._webMessage()));
    process.exit(1);
  }
  m._webPlay();
  const total = Number(frames);
  const block = m._webMaxBlock();
  const samples = Buffer.alloc(4 * total);
  for (let done = 0; done < total;) {
    const n = Math.min(block, total - done);
    const at = m._webRender(n);
    Buffer.from(m.HEAPU8.buffer, at, 4 * n).copy(samples, 4 * done);
    done += n;
  }
  fs.writeFileSync(out, samples);
});
