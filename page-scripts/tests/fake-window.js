'use strict';
// Loads the configured page script into a fresh script context whose global
// object stands in for a browser window: location, document, sessionStorage,
// URL, the shell's script API and a message listener registry. Every call the
// script makes on the outside world is recorded on the returned page.

const fs = require('node:fs');
const vm = require('node:vm');

const SCRIPT_PATH = process.env.TOLVA_PAGE_SCRIPT;
const SITE_DOMAIN = process.env.TOLVA_SITE_DOMAIN;
if (!SCRIPT_PATH || !SITE_DOMAIN) {
  throw new Error('TOLVA_PAGE_SCRIPT and TOLVA_SITE_DOMAIN must be set; ' +
                  'run these tests through ctest (test page-script-node)');
}
const SCRIPT = fs.readFileSync(SCRIPT_PATH, 'utf8');
if (/@[A-Z_]+@/.test(SCRIPT)) {
  throw new Error(`${SCRIPT_PATH} still holds a placeholder: use the configured script`);
}

const PANEL_ORIGIN = `https://app.${SITE_DOMAIN}`;
const START = `${PANEL_ORIGIN}/app/rix?standalone=1&sv=1.0.0.16`;
const NOW = 1700000000000;

// Values that crossed from the script's realm, as plain data of this realm
// (deepStrictEqual compares prototypes).
function plain(value) {
  return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
}

function memoryStorage(entries = {}) {
  const map = new Map(Object.entries(entries));
  return {
    map,
    getItem(key) { return map.has(key) ? map.get(key) : null; },
    setItem(key, value) { map.set(key, String(value)); },
    removeItem(key) { map.delete(key); },
  };
}

// A shell script API whose tts_available answers `available` (a value, or a
// function returning the promise to hand back).
function fakeShell({ available = true, speakReply, stopReply } = {}) {
  const shell = { calls: [] };
  shell.invoke = function (cmd, args) {
    shell.calls.push({ cmd, args: plain(args) });
    switch (cmd) {
      case 'tts_available':
        return typeof available === 'function' ? available() : Promise.resolve(available);
      case 'tts_speak':
        return speakReply ? speakReply() : Promise.resolve(null);
      case 'tts_stop':
        return stopReply ? stopReply() : Promise.resolve(null);
      default:
        return Promise.reject(new Error(`Command ${cmd} not found`));
    }
  };
  return shell;
}

function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => { resolve = res; reject = rej; });
  return { promise, resolve, reject };
}

// Lets every pending promise reaction of the script run.
function settle() {
  return new Promise((resolve) => setImmediate(resolve));
}

function loadPage({
  href = `${PANEL_ORIGIN}/`,
  origin,                    // overrides location.origin (e.g. "null")
  panelUrl = START,          // null: no prefix line
  referrer = '',
  referrerThrows = false,
  storage = memoryStorage(), // null: no sessionStorage at all
  storageThrows = false,     // reading window.sessionStorage throws
  replaceThrows = false,
  topFrame = true,
  shell,
  now = NOW,
  globals = {},              // preset window members
} = {}) {
  const page = { replaced: [], posted: [], listeners: [], clock: { now } };
  const win = {};
  win.window = win;
  win.self = win;
  win.top = topFrame ? win : { name: 'top' };
  win.location = {
    href,
    origin: origin !== undefined ? origin : new URL(href).origin,
    replace(url) {
      if (replaceThrows) throw new Error('navigation blocked');
      page.replaced.push(String(url));
    },
  };
  win.document = referrerThrows
    ? { get referrer() { throw new Error('denied'); } }
    : { referrer };
  if (storageThrows) {
    Object.defineProperty(win, 'sessionStorage', {
      get() { throw new Error('SecurityError: storage disabled'); },
    });
  } else if (storage !== null) {
    win.sessionStorage = storage;
  }
  win.addEventListener = (type, listener) => page.listeners.push({ type, listener });
  win.postMessage = (message, targetOrigin) =>
    page.posted.push({ to: 'window', message: plain(message), targetOrigin });
  win.URL = URL;
  if (panelUrl !== null) win.__TV_PANEL_URL = panelUrl;
  if (shell !== undefined) win.__TOLVA_SHELL__ = shell;
  Object.assign(win, globals);

  const context = vm.createContext(win);
  vm.runInContext('(function (clock) { Date.now = function () { return clock.now; }; })',
                  context)(page.clock);
  page.window = win;
  page.storage = storage;
  page.run = () => vm.runInContext(SCRIPT, context, { filename: SCRIPT_PATH });
  page.dispatch = (event) => {
    for (const { type, listener } of page.listeners) {
      if (type === 'message') listener(event);
    }
  };
  page.run();
  return page;
}

// A frame that records what is posted to it.
function fakeSource(name = 'source') {
  const posted = [];
  return {
    posted,
    postMessage(message, targetOrigin) {
      posted.push({ to: name, message: plain(message), targetOrigin });
    },
  };
}

module.exports = {
  SITE_DOMAIN, PANEL_ORIGIN, START, NOW,
  loadPage, fakeShell, fakeSource, memoryStorage, deferred, settle, plain,
};
