// A front end that starts the application it debugs: it launches it with
// tvdLaunchApplication and sends to it as soon as tvdGetApplicationRunning
// says that it runs, with launch false. A launched application runs from
// the moment it is started, before its mailboxes open; what is sent to it
// meanwhile waits and goes out once they open, so no request is refused.
// The example does so a hundred times, each time with a sample application
// of its own, which it asks for its engine's information and then to quit.
//
//   node examples/launch-and-send.js [count]
//
// It runs from the installed package (node_modules/tvdcorelibinterface/
// examples/) and from a clone after scripts/demo; examples/locate.js says
// where it finds the module and the sample application.
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { NotBuilt, loadAddon, requireSampleApp } = require('./locate.js');

const target = 'sampleapp-1.0';
const seconds = 10;  // the timeout of each request, and how long to wait for its reply
const xml = (text) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
const tick = () => new Promise((r) => setTimeout(r, 5));

// Mailboxes, per-user values and a product list that installs the sample
// application, in a folder of its own. Returns the folder.
function ownFolders(appPath) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tavrel-launch-'));
  for (const dir of ['run', 'config']) fs.mkdirSync(path.join(root, dir), { mode: 0o700 });
  const config = path.join(root, 'sampleapp.xml');
  fs.writeFileSync(config, '<?xml version="1.0" encoding="UTF-8"?>\n<Configuration>\n' +
    `  <Other morvaneCode="/morvane/tellwire/${target}">\n    <Data key="Path">${xml(appPath)}</Data>\n` +
    '  </Other>\n</Configuration>\n');
  fs.writeFileSync(path.join(root, 'installed-products.xml'), '<?xml version="1.0" encoding="UTF-8"?>\n' +
    `<InstalledProducts>\n  <Product><KPVConfigPath>${xml(config)}</KPVConfigPath>` +
    `<LaunchString>${xml(appPath)}</LaunchString></Product>\n</InstalledProducts>\n`);
  Object.assign(process.env, { XDG_RUNTIME_DIR: path.join(root, 'run'), XDG_CONFIG_HOME: path.join(root, 'config'),
    MORVANE_INSTALLED_PRODUCTS: path.join(root, 'installed-products.xml') });
  return root;
}

async function until(done, what) {
  const end = Date.now() + seconds * 1000;
  while (!done()) {
    if (Date.now() > end) throw new Error(`${what} took longer than ${seconds} seconds`);
    await tick();
  }
}

// Launches the application, sends the bodies at once and answers their
// replies' bodies; refused is counted in tally.
async function launchAndSend(tvd, bodies, tally) {
  if (tvd.tvdLaunchApplication(target).status !== 0) throw new Error(`${target} could not be launched`);
  await until(() => tvd.tvdGetApplicationRunning(target).isRunning, 'starting');
  const serials = [];
  for (const body of bodies) {
    const sent = tvd.tvdSendDebugMessage(target, body, false, seconds);
    if (sent.status === 0) serials.push(sent.serialNumber);
    else tally.refused++;
  }
  const replies = new Map();
  await until(() => {
    tvd.tvdPumpSession((kind, message) => {
      if (kind >= 3 && kind <= 5 && serials.includes(message.serialNumber)) replies.set(message.serialNumber, message);
    });
    return replies.size === serials.length;
  }, 'the replies');
  for (const serial of serials) {
    if (replies.get(serial).resultSerial === undefined) throw new Error(`no result: ${JSON.stringify(replies.get(serial))}`);
  }
  tally.replies += replies.size;
  // The last body, "quit", ends it once its reply is on its way; a refused
  // one is sent again until it is taken.
  let quitting = serials.length === bodies.length;
  await until(() => {
    quitting = quitting || tvd.tvdSendDebugMessage(target, 'quit', false, seconds).status === 0;
    tvd.tvdPumpSession(() => {});
    return !tvd.tvdGetApplicationRunning(target).isRunning;
  }, 'ending');
  return serials.map((serial) => replies.get(serial).body);
}

async function main(count) {
  let folder = null;
  let tvd = null;
  try {
    folder = ownFolders(requireSampleApp());
    tvd = loadAddon();
    if (tvd.tvdInitialize(`launchandsend${process.pid}`, '1.0').status !== 0) throw new Error('no debug session');
    const tally = { replies: 0, refused: 0 };
    let first = null;
    for (let i = 0; i < count; i++) {
      const bodies = await launchAndSend(tvd, ['<get-info/>', 'quit'], tally);
      first = first || bodies;
    }
    console.log(`the first launch answered ${first[0].slice(0, first[0].indexOf('>') + 1)}... and ` +
      JSON.stringify(first[1]));
    console.log(`${count} launches, each sent two requests at once: ${tally.replies} replies, ` +
      `${tally.refused} refused`);
    if (tally.refused) process.exitCode = 1;
  } finally {
    if (tvd && tvd.tvdIsInitialized()) tvd.tvdCleanup();
    if (folder) fs.rmSync(folder, { recursive: true, force: true });
  }
}

main(Number(process.argv[2]) || 100).catch((error) => {
  console.error(error instanceof NotBuilt ? `launch-and-send.js: ${error.message}`
    : `launch and send failed: ${error.message}`);
  process.exitCode = 1;
});
