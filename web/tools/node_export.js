// Renders a song with the page's module under node, as the page's worker does, and writes the
// 16-bit and float exports: node node_export.js SITE_DIR OUT_DIR [SONG [BANK]]
'use strict';
const fs = require('fs');
const path = require('path');
const [site, out, song, bank] = process.argv.slice(2);
const factory = require(path.resolve(site, 'copper.js'));
const wasm = fs.readFileSync(path.resolve(site, 'copper.wasm'));
factory({
  instantiateWasm(imports, done) {
    WebAssembly.instantiate(wasm, imports).then((r) => done(r.instance));
    return {};
  },
}).then((m) => {
  const put = (file) => {
    if (!file) return '';
    const name = '/in/' + path.basename(file);
    m.FS.mkdirTree('/in');
    m.FS.writeFile(name, fs.readFileSync(file));
    return name;
  };
  const str = (s) => {
    const n = m.lengthBytesUTF8(s) + 1;
    const p = m._malloc(n);
    m.stringToUTF8(s, p, n);
    return p;
  };
  if (!m._webLoad(str(put(song)), str(put(bank)))) {
    console.error(m.UTF8ToString(m._webMessage()));
    process.exit(1);
  }
  for (const [name, f32] of [['page.wav', 0], ['page.f32.wav', 1]]) {
    const t0 = Date.now();
    if (!m._webExport(str('/' + name), f32)) {
      console.error(m.UTF8ToString(m._webMessage()));
      process.exit(1);
    }
    console.log(name, (Date.now() - t0) / 1000, 's');
    m.FS.chmod('/' + name, 0o644);  // made with the mode of a file that had none before
    fs.writeFileSync(path.join(out, name), m.FS.readFile('/' + name));
    m.FS.unlink('/' + name);
  }
});
