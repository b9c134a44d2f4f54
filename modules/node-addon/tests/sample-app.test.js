// The sample application as a process of its own: where it cannot serve
// under its name, it says why and ends with a failure instead of printing
// "ready" and waiting where nobody sends.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { ownFolders, loadAddon, sampleAppPath, startSampleApp, pumpUntil } = require('./helpers');

const folders = ownFolders();
const addon = loadAddon();

// Runs a copy that should end at once; its input closes at once too, so a
// copy that serves after all ends as well.
function runApp(args, env = {}) {
  return spawnSync(sampleAppPath, args, { env: { ...process.env, ...env }, input: '', encoding: 'utf8',
    timeout: 20000 });
}

test('an unusable runtime folder is named with what is wrong with it', () => {
  const missing = path.join(folders.root, 'missing');
  const open = path.join(folders.root, 'open');
  fs.mkdirSync(open);
  fs.chmodSync(open, 0o777);
  const file = path.join(folders.root, 'file');
  fs.writeFileSync(file, '');
  for (const [folder, why] of [[missing, 'does not exist'], [open, 'may be written by others (mode 0777)'],
    [file, 'is no folder']]) {
    const out = runApp([], { XDG_RUNTIME_DIR: folder });
    assert.equal(out.status, 1, folder);
    assert.equal(out.stdout, '', folder);
    assert.equal(out.stderr, 'sample application: no mailbox can be opened: the runtime folder ' +
      `${folder} (XDG_RUNTIME_DIR) ${why}\n`);
  }
});

test('a second copy under the same specifier says the name is in use and ends; the first serves on', async () => {
  const first = await startSampleApp('twin-1.0');
  try {
    const out = runApp(['-specifier', 'twin-1.0']);
    assert.equal(out.status, 1);
    assert.equal(out.stdout, '');
    assert.equal(out.stderr, 'sample application: the name twin-1.0#tvtk is in use: another copy of the ' +
      'application, or another program, serves under it; start this one with another -specifier\n');
    assert.deepEqual(addon.tvdInitialize(`twinfront${process.pid}`, '1'), { status: 0 });
    try {
      const sent = addon.tvdSendDebugMessage('twin-1.0', 'hello', false);
      assert.equal(sent.status, 0);
      const got = await pumpUntil(addon, (g) => g.some((d) => d.kind === 3));
      assert.deepEqual(got.filter((d) => d.kind === 3).map((d) => d.message.body), ['sampleapp: hello']);
    } finally {
      addon.tvdCleanup();
    }
  } finally {
    await first.stop();
  }
});

test('a specifier that names no application is refused', () => {
  for (const specifier of ['', '#main', '-1.0', 'my app', 'a/b', 'a'.repeat(251)]) {
    const out = runApp(['-specifier', specifier]);
    assert.equal(out.status, 1, specifier);
    assert.equal(out.stdout, '', specifier);
    assert.equal(out.stderr, `sample application: "${specifier}" is no application specifier\n`, specifier);
  }
});
