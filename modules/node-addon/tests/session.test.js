// The session: start, end, start again; the application queries; the
// script services behind a session.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const readline = require('node:readline');
const { once } = require('node:events');
const { spawn } = require('node:child_process');
// A Node that loads a sanitized module needs the sanitizers' runtimes
// first; the helpers drop the preload for the programs the tests start.
const preload = process.env.LD_PRELOAD;
const { ownFolders, writeProductList, sampleApps, loadAddon, Peer, peerOnce, startSampleApp, sessionFor, addonPath } =
  require('./helpers');

const folders = ownFolders();
writeProductList(folders, sampleApps);
const addon = loadAddon();
const app = `session${process.pid}`;

const withSession = sessionFor(addon, app, '12');

test('init, init again, cleanup, cleanup again', () => {
  // A pump before the session answers 12, whose advice is to stop the timer.
  assert.deepEqual(addon.tvdPumpSession(() => {}), { status: 12 });
  assert.deepEqual(addon.tvdInitialize(app, '12'), { status: 0 });
  assert.equal(addon.tvdIsInitialized(), true);
  assert.deepEqual(addon.tvdInitialize(app, '12'), { status: 11 });
  assert.deepEqual(addon.tvdCleanup(), { status: 0 });
  assert.equal(addon.tvdIsInitialized(), false);
  assert.deepEqual(addon.tvdCleanup(), { status: 12 });
});

test('sessions start and end many times in one process', () => {
  for (let i = 0; i < 5; i++) {
    assert.deepEqual(addon.tvdPathToUri('/a b'), { status: 0, uri: '/a%20b' });
    assert.deepEqual(addon.tvdInitialize(app, String(i)), { status: 0 }, `start ${i}`);
    assert.equal(addon.tvdResolveApplicationSpecifier('sampleapp').status, 0);
    assert.deepEqual(addon.tvdUriToPath('/a%20b'), { status: 0, path: '/a b' });
    assert.deepEqual(addon.tvdCleanup(), { status: 0 }, `end ${i}`);
  }
});

test('arguments of the start are converted to strings', () => {
  assert.deepEqual(addon.tvdInitialize({ toString: () => app }, 12), { status: 0 });
  assert.deepEqual(addon.tvdCleanup(), { status: 0 });
});

test('a debug mailbox held by another front end leaves no session: 3', async () => {
  const peer = new Peer();
  await peer.ready();
  const name = `${app}_7-2.0#dbg`;
  assert.equal(await peer.command('hold', name), 'ok');
  assert.deepEqual(addon.tvdInitialize(app, '7'), { status: 3 });
  assert.equal(addon.tvdIsInitialized(), false);
  assert.deepEqual(addon.tvdCleanup(), { status: 12 });
  assert.equal(await peer.command('release', name), 'ok');
  // Nothing of the failed start stands in the way of the next one.
  assert.deepEqual(addon.tvdInitialize(app, '7'), { status: 0 });
  assert.deepEqual(addon.tvdCleanup(), { status: 0 });
  await peer.close();
});

test('a name no mailbox can carry leaves no session, and the next start works', () => {
  for (const name of ['a'.repeat(300), 'b'.repeat(20 << 20)]) {
    assert.deepEqual(addon.tvdInitialize(name, '1'), { status: 3 }, `${name.length} characters`);
    assert.equal(addon.tvdIsInitialized(), false);
    assert.deepEqual(addon.tvdCleanup(), { status: 12 });
    assert.deepEqual(addon.tvdInitialize(app, '9'), { status: 0 }, `after ${name.length} characters`);
    assert.deepEqual(addon.tvdCleanup(), { status: 0 });
  }
});

test('a session name with a zero character or a lone surrogate is refused, never cut', async () => {
  const peer = new Peer();
  await peer.ready();
  const name = `${app}_6-2.0#dbg`;
  try {
    // Cut at the zero, the name would be free: the start must not take it.
    for (const [application, version] of [[`${app}\0tail`, '6'], [app, '6\0x'], [`${app}\ud800`, '6'],
      [app, '\udc00'], [`${app} 2`, '6'], [`${app}/x`, '6']]) {
      assert.deepEqual(addon.tvdInitialize(application, version), { status: 3 }, JSON.stringify(application + version));
      assert.equal(addon.tvdIsInitialized(), false);
    }
    // And with the name held, a start under it is refused as before.
    assert.equal(await peer.command('hold', name), 'ok');
    assert.deepEqual(addon.tvdInitialize(app, '6'), { status: 3 });
    assert.equal(await peer.command('release', name), 'ok');
    assert.deepEqual(addon.tvdInitialize(app, '6'), { status: 0 });
  } finally {
    addon.tvdCleanup();
    await peer.close();
  }
});

test('a cleanup inside a pump callback ends the session once the pump returns', async () => {
  assert.deepEqual(addon.tvdInitialize(app, '8'), { status: 0 });
  peerOnce([['tell', '-', `${app}_8-2.0#dbg`, 'type=Debug', 'serial=5', 'body=bye']]);
  const inside = [];
  const end = Date.now() + 5000;
  while (!inside.length && Date.now() < end) {
    addon.tvdPumpSession(() => {
      inside.push(addon.tvdCleanup(), addon.tvdIsInitialized(), addon.tvdInitialize(app, '8'));
    });
    await new Promise((r) => setTimeout(r, 20));
  }
  assert.deepEqual(inside, [{ status: 0 }, false, { status: 3 }]);
  assert.equal(addon.tvdIsInitialized(), false);
  assert.deepEqual(addon.tvdPumpSession(() => {}), { status: 12 });
  assert.deepEqual(addon.tvdInitialize(app, '8'), { status: 0 });
  assert.deepEqual(addon.tvdCleanup(), { status: 0 });
});

// The reference's way to tell status 3's causes apart: the length in bytes
// before the call; a name of its own that starts where the first did not,
// and the running test of the first; the runtime folder when neither does.
test('status 3: a name too long, in use, or a runtime folder that cannot be used', async () => {
  for (const [name, status] of [['a'.repeat(245), 0], ['a'.repeat(246), 3], ['\u00e9'.repeat(122), 0],
    ['\u00e9'.repeat(123), 3]]) {
    assert.equal(Buffer.byteLength(`${name}_1-2.0#dbg`) >= 256, status === 3);
    assert.deepEqual(addon.tvdInitialize(name, '1'), { status }, `${Buffer.byteLength(name)} bytes`);
    if (status === 0) addon.tvdCleanup();
  }
  // Another front end, in a process of its own, holds the name until its
  // input closes.
  const other = spawn(process.execPath, ['-e', `const tvd = require(${JSON.stringify(addonPath)});
    console.log(tvd.tvdInitialize(${JSON.stringify(app)}, '4').status); process.stdin.resume();`],
  { stdio: ['pipe', 'pipe', 'inherit'], env: preload ? { ...process.env, LD_PRELOAD: preload } : process.env });
  const otherEnded = new Promise((resolve) => other.once('exit', resolve));
  try {
    const [said] = await once(readline.createInterface({ input: other.stdout }), 'line');
    assert.equal(said, '0');
    assert.deepEqual(addon.tvdInitialize(app, '4'), { status: 3 });
    assert.deepEqual(addon.tvdInitialize(`${app}own`, '4'), { status: 0 });
    assert.deepEqual(addon.tvdGetApplicationRunning(`${app}_4-2.0`), { status: 0, isRunning: true });
    other.stdin.end();
    await otherEnded;
    assert.deepEqual(addon.tvdGetApplicationRunning(`${app}_4-2.0`), { status: 0, isRunning: false });
    assert.deepEqual(addon.tvdCleanup(), { status: 0 });
  } finally {
    addon.tvdCleanup();
    other.kill();
  }
  const runtime = process.env.XDG_RUNTIME_DIR;
  const open = path.join(folders.root, 'open');
  fs.mkdirSync(open, { mode: 0o700 });
  fs.chmodSync(open, 0o777);
  fs.writeFileSync(path.join(folders.root, 'file'), '');
  try {
    for (const folder of [open, path.join(folders.root, 'missing'), path.join(folders.root, 'file')]) {
      process.env.XDG_RUNTIME_DIR = folder;
      for (const name of [app, `${app}own`])
        assert.deepEqual(addon.tvdInitialize(name, '4'), { status: 3 }, `${folder}: ${name}`);
      const stat = fs.existsSync(folder) && fs.lstatSync(folder);
      assert.ok(!stat || !stat.isDirectory() || (stat.mode & 0o022) !== 0, folder);
    }
  } finally {
    process.env.XDG_RUNTIME_DIR = runtime;
  }
  assert.deepEqual(addon.tvdInitialize(app, '4'), { status: 0 });
  assert.deepEqual(addon.tvdCleanup(), { status: 0 });
});

// The command lines an application is started with: a send that starts it
// passes its specifier with the engine part and nothing more; a launch
// passes the parameters after the same two words.
test('a send that starts an application passes -specifier <specifier>#tvtk -nostartupscreen', async () => {
  const program = path.join(folders.root, 'record-arguments.sh');
  const record = path.join(folders.root, 'arguments.txt');
  fs.writeFileSync(program, `#!/bin/sh\nfor a in "$@"; do printf '[%s]' "$a"; done > '${record}.tmp'\n` +
    `mv '${record}.tmp' '${record}'\n`, { mode: 0o755 });
  writeProductList(folders, [{ specifier: 'recorder-2.0', path: program, displayName: 'Recorder' }]);
  const started = async (start) => {
    fs.rmSync(record, { force: true });
    start();
    for (const end = Date.now() + 15000; !fs.existsSync(record) && Date.now() < end;) {
      addon.tvdPumpSession(() => {});
      await new Promise((r) => setTimeout(r, 20));
    }
    return fs.readFileSync(record, 'utf8');
  };
  assert.deepEqual(addon.tvdInitialize(app, '5'), { status: 0 });
  try {
    assert.equal(await started(() => assert.equal(addon.tvdSendDebugMessage('Recorder', '<get-info/>', true, 1).status, 0)),
      '[-specifier][recorder-2.0#tvtk][-nostartupscreen]');
    assert.equal(await started(() => assert.deepEqual(addon.tvdLaunchApplication('recorder', 'one "two three"'),
      { status: 0 })), '[-specifier][recorder-2.0][-nostartupscreen][one][two three]');
  } finally {
    addon.tvdCleanup();
    writeProductList(folders, sampleApps);
  }
});

test('installed applications are listed and resolved', withSession(() => {
  const list = addon.tvdGetInstalledApplicationSpecifiers();
  assert.equal(list.status, 0);
  assert.ok(list.specifiers.includes('sampleapp-1.0'), JSON.stringify(list));
  assert.deepEqual(addon.tvdResolveApplicationSpecifier('SampleApp'), { status: 0, specifier: 'sampleapp-1.0' });
  assert.deepEqual(addon.tvdGetDisplayNameForApplication('sampleapp'),
    { status: 0, name: 'Tavrel Sample Application' });
  assert.deepEqual(addon.tvdGetApplicationInstalled('sampleapp'), { status: 0, isInstalled: true });
  assert.deepEqual(addon.tvdGetApplicationInstalled('nosuchapp-3.0'), { status: 0, isInstalled: false });
  assert.deepEqual(addon.tvdResolveApplicationSpecifier('NoSuchApp-3.0'), { status: 0, specifier: 'nosuchapp-3.0' });
  assert.deepEqual(addon.tvdBringApplicationToFront('sampleapp'), { status: 0 });
}));

test('the running test sees the sample application', withSession(async () => {
  assert.deepEqual(addon.tvdGetApplicationRunning('sampleapp'), { status: 0, isRunning: false });
  const sample = await startSampleApp('sampleapp-1.0');
  try {
    assert.deepEqual(addon.tvdGetApplicationRunning('sampleapp'), { status: 0, isRunning: true });
    // A running application is not launched again.
    assert.deepEqual(addon.tvdLaunchApplication('sampleapp'), { status: 0 });
  } finally {
    await sample.stop();
  }
}));

test('launching what is not installed is refused: -1', withSession(() => {
  assert.deepEqual(addon.tvdLaunchApplication('nosuchapp-3.0', '', false), { status: -1 });
  assert.deepEqual(addon.tvdLaunchApplication('x'.repeat(300)), { status: -1 });
}));

test('a file name cannot break the report out of its CDATA section', withSession(() => {
  const { result } = addon.tvdCheckSyntax('a = @;', 'a]]>b', '');
  assert.ok(result.includes('<file><![CDATA[a]]]]><![CDATA[>b]]></file>'), result);
}));

test('script directives', withSession(() => {
  const text = '#target sampleapp\n#targetengine session\n#strict on\n//@script "Demo Script"\nvar x = 1;\n';
  assert.deepEqual(addon.tvdGetScriptDirectives(text, '/s/a.tvs'),
    { status: 0, directives: { script: 'Demo Script', strict: 'on', target: 'sampleapp', targetengine: 'session' } });
  assert.deepEqual(addon.tvdGetScriptDirectives('var x = 1;', '/s/a.tvs'), { status: 0, directives: {} });
}));

test('a directive without an argument keeps its line end', withSession(() => {
  const dir = fs.mkdtempSync(path.join(folders.root, 'inc-'));
  fs.writeFileSync(path.join(dir, 'lib.tvs'), '#target sampleapp\nvar lib = 1;\n');
  fs.writeFileSync(path.join(dir, 'main.tvs'), '');
  const out = addon.tvdGetScriptDirectives('#strict\n#include "lib.tvs"\nvar x;\n', path.join(dir, 'main.tvs'));
  assert.equal(out.status, 0);
  assert.equal(out.directives.target, 'sampleapp');
}));

test('a preprocessor error answers 15 with its text', withSession(() => {
  const out = addon.tvdGetScriptDirectives('#include "nowhere-to-be-found.tvs"\n', path.join(folders.root, 'a.tvs'));
  assert.equal(out.status, 15);
  assert.match(out.error, / \(\d+\)$/);
  assert.equal(Object.keys(out).join(), 'status,error');
}));
