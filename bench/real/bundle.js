#!/usr/bin/env node
// Turns a driver and the CommonJS modules it requires into one script that
// every engine runs as it is: a tiny loader written in ECMAScript 3 (no ES5
// natives, so tvrun runs it) and each module as a function of require,
// module and exports. Only requires with a literal name are followed, as
// Node resolves them: relative files, a package's main and the packages
// under node_modules. A required file that is not script (a style sheet, a
// Markdown text) becomes a module whose exports is its text, so drivers take
// the packages' own texts as input; so does any file required as
// "text!NAME" (a script taken as text). Node's own modules (fs, path) are
// empty objects, so a library that requires them at its start loads and
// fails only if it uses them; a driver whose library takes an object as the
// sign that it runs in Node names them on a line "// built-ins absent: fs",
// and their require gives undefined.
//
//   node bench/real/bundle.js DRIVER NODE_MODULES OUT
//   node bench/real/bundle.js --scripts OUT [--line TEXT | FILE]...
//
// The second form joins plain scripts (and single lines of text) into one,
// in the same ASCII form: the V8 benchmarks, which are not modules.
'use strict';
const fs = require('fs');
const path = require('path');
const { builtinModules } = require('module');

const scriptExtensions = ['.js', '.tvs'];
const textPrefix = 'text!';
const emptyModule = { file: '(node built-in)', text: false };
const absentModule = { file: '(node built-in, absent)', text: false };
const absentPattern = /^\/\/ built-ins absent:(.*)$/m;

function isFile(p) {
  try { return fs.statSync(p).isFile(); } catch (e) { return false; }
}

function asFile(p) {
  if (isFile(p)) return p;
  for (const ext of scriptExtensions.concat(['.json'])) if (isFile(p + ext)) return p + ext;
  return null;
}

function asFolder(p) {
  const manifest = path.join(p, 'package.json');
  if (isFile(manifest)) {
    const main = JSON.parse(fs.readFileSync(manifest, 'utf8')).main;
    if (main) {
      const found = asFile(path.join(p, main)) || asFile(path.join(p, main, 'index'));
      if (found) return found;
    }
  }
  return asFile(path.join(p, 'index'));
}

// The file a require of NAME from FROM loads, or null (Node's own modules,
// optional dependencies that are not installed).
function resolve(name, from, modulesRoot) {
  if (name.startsWith('./') || name.startsWith('../') || name.startsWith('/')) {
    const p = path.resolve(path.dirname(from), name);
    return asFile(p) || asFolder(p);
  }
  let dir = path.dirname(from);
  for (;;) {
    const p = path.join(dir, 'node_modules', name);
    const found = asFile(p) || asFolder(p);
    if (found) return found;
    const up = path.dirname(dir);
    if (up === dir) break;
    dir = up;
  }
  const p = path.join(modulesRoot, name);
  return asFile(p) || asFolder(p);
}

// require('...') with a literal name; comments are not told apart, so a
// require in a comment is bundled too (harmless: it is only loaded if run).
const requirePattern = /\brequire\s*\(\s*(['"])([^'"\n]+)\1\s*\)/g;

// The module a require of NAME from FROM loads: {file, text}, or null.
function target(name, from, modulesRoot, absent) {
  if (name.startsWith(textPrefix)) {
    const file = resolve(name.slice(textPrefix.length), from, modulesRoot);
    return file && { file, text: true };
  }
  if (builtinModules.includes(name)) return absent.includes(name) ? absentModule : emptyModule;
  const file = resolve(name, from, modulesRoot);
  return file && { file, text: !scriptExtensions.includes(path.extname(file)) && path.extname(file) !== '.json' };
}

function moduleSource(m) {
  if (m === emptyModule) return '';
  if (m === absentModule) return 'module.exports = undefined;';
  let text = fs.readFileSync(m.file, 'utf8');
  if (text.charCodeAt(0) === 0xfeff) text = text.slice(1);
  if (m.text) return 'module.exports = ' + quote(text) + ';';
  if (path.extname(m.file) === '.json') return 'module.exports = (' + text + ');';
  if (text.startsWith('#!')) text = '//' + text;
  return text;
}

// A string literal for any text: JSON's, with the two line separators that
// ECMAScript 3 string literals may not hold escaped.
function quote(text) {
  return JSON.stringify(text).replace(/\u2028/g, '\\u2028').replace(/\u2029/g, '\\u2029');
}

function bundle(driver, modulesRoot) {
  const named = absentPattern.exec(fs.readFileSync(driver, 'utf8'));
  const absent = named ? named[1].trim().split(/\s+/) : [];
  const ids = new Map();
  const order = [];
  const maps = [];
  const visit = (m) => {
    const key = (m.text ? textPrefix : '') + m.file;
    if (ids.has(key)) return ids.get(key);
    const id = order.length;
    ids.set(key, id);
    order.push(m);
    const source = moduleSource(m);
    const map = {};
    maps[id] = map;
    if (!m.text && m.file.startsWith('/')) {
      for (const r of source.matchAll(requirePattern)) {
        const t = target(r[2], m.file, modulesRoot, absent);
        if (t) map[r[2]] = visit(t);
      }
    }
    return id;
  };
  visit({ file: path.resolve(driver), text: false });
  const out = [];
  out.push('// Bundled by bench/real/bundle.js from ' + path.basename(driver) + ' and the packages it requires.');
  out.push(loader);
  order.forEach((m, id) => {
    const name = !m.file.startsWith('/') ? m.file : path.relative(path.dirname(modulesRoot), m.file);
    out.push('__bundle.defs[' + id + '] = function (require, module, exports) { // ' + name);
    out.push(moduleSource(m));
    out.push('};');
    out.push('__bundle.maps[' + id + '] = ' + JSON.stringify(maps[id]) + ';');
  });
  out.push('__bundle.load(0);');
  return asAscii(out.join('\n') + '\n');
}

// Every unit above ASCII as an escape (in strings, regular expressions,
// identifiers and comments alike): the file then reads the same whatever
// encoding an engine takes it in.
function asAscii(text) {
  return text.replace(/[\u0080-\uffff]/g, (c) => '\\u' + c.charCodeAt(0).toString(16).padStart(4, '0'));
}

// Written in ECMAScript 3 alone: it runs in tvrun as in the peers.
const loader = `var __bundle = {
  defs: [], maps: [], cache: [],
  load: function (id) {
    var m = __bundle.cache[id];
    if (m) return m.exports;
    m = { exports: {}, id: id, loaded: false };
    __bundle.cache[id] = m;
    __bundle.defs[id].call(m.exports, __bundle.requirer(id), m, m.exports);
    m.loaded = true;
    return m.exports;
  },
  requirer: function (id) {
    var map = __bundle.maps[id];
    return function (name) {
      if (!Object.prototype.hasOwnProperty.call(map, name)) throw new Error("Cannot find module '" + name + "'");
      return __bundle.load(map[name]);
    };
  }
};`;

// The parts in order: a file's text, or after --line the next argument.
function joinScripts(parts) {
  const out = [];
  for (let i = 0; i < parts.length; i++) {
    if (parts[i] === '--line') out.push(parts[++i]);
    else out.push(fs.readFileSync(parts[i], 'utf8'));
  }
  return asAscii(out.join('\n') + '\n');
}

function main() {
  if (process.argv[2] === '--scripts') {
    fs.writeFileSync(process.argv[3], joinScripts(process.argv.slice(4)));
    return;
  }
  const [driver, modulesRoot, out] = process.argv.slice(2);
  if (!driver || !modulesRoot || !out) {
    console.error('usage: node bench/real/bundle.js DRIVER NODE_MODULES OUT');
    process.exit(2);
  }
  fs.writeFileSync(out, bundle(driver, path.resolve(modulesRoot)));
}

main();
