// npm packs the README.md at the package's root whatever "files" says. The
// repository's README.md is the maintainers' (layout, include rules, tests,
// scripts); the package's, for the authors of front ends, is
// PACKAGE-README.md. Packing puts the package's in its place ("put", after
// the prepack build) and the maintainers' back once the tarball is written
// ("restore", npm's postpack), keeping it meanwhile below node_modules,
// which is never packed. A pack that failed in between leaves the package's
// README in place: the next "put" or "restore" mends that first.
'use strict';
const fs = require('fs');
const path = require('path');

const root = path.join(__dirname, '..');
const readme = path.join(root, 'README.md');
const packageReadme = path.join(root, 'PACKAGE-README.md');
const kept = path.join(root, 'node_modules', '.tvdcorelibinterface-pack', 'README.md');

function restore() {
  if (!fs.existsSync(kept)) return;
  fs.renameSync(kept, readme);
  fs.rmdirSync(path.dirname(kept));
}

function put() {
  restore();
  fs.mkdirSync(path.dirname(kept), { recursive: true });
  fs.renameSync(readme, kept);
  fs.copyFileSync(packageReadme, readme);
}

const steps = { put, restore };
const step = steps[process.argv[2]];
if (!step) {
  console.error(`usage: node scripts/package-readme.js ${Object.keys(steps).join('|')}`);
  process.exit(2);
}
step();
