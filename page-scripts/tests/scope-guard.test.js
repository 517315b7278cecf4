'use strict';
// The scope guard as it runs at document start: which landings go back, the
// bounce record in sessionStorage, the address counter when storage fails,
// and that nothing ever escapes into the page.

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, memoryStorage, PANEL_ORIGIN, START, NOW } = require('./fake-window.js');

const P = PANEL_ORIGIN;
const KEY = 'tolva.scope.bounce';
const LAUNCHER = `${P}/`;

function record(n, t) {
  return JSON.stringify({ n, t });
}

test('a launcher landing goes back with location.replace and starts a run', () => {
  const page = loadPage({ href: LAUNCHER });
  assert.deepEqual(page.replaced, [START]);
  // Member order n, t; the time is the current time in milliseconds.
  assert.equal(page.storage.map.get(KEY), `{"n":1,"t":${NOW}}`);
});

test('a landing inside the own panel touches nothing', () => {
  const page = loadPage({ href: `${P}/app/rix?standalone=1`, referrer: LAUNCHER });
  assert.deepEqual(page.replaced, []);
  assert.equal(page.storage.map.size, 0);
});

test('another panel reached from the launcher goes back', () => {
  const page = loadPage({ href: `${P}/app/other/`, referrer: LAUNCHER });
  assert.deepEqual(page.replaced, [START]);
});

test('a referrer that cannot be read counts as none', () => {
  const page = loadPage({ href: `${P}/app/other/`, referrerThrows: true });
  assert.deepEqual(page.replaced, []);
  const launcher = loadPage({ href: LAUNCHER, referrerThrows: true });
  assert.deepEqual(launcher.replaced, [START]);
});

// The stored record decides whether this landing still belongs to a run.
const bounceCases = [
  { name: 'second return of a run', stored: record(1, NOW - 1000), back: true, after: record(2, NOW) },
  { name: 'third return of a run', stored: record(2, NOW - 14999), back: true, after: record(3, NOW) },
  { name: 'fourth landing within the run stays', stored: record(3, NOW - 14999), back: false, after: record(3, NOW - 14999) },
  { name: 'more than the limit stays', stored: record(7, NOW - 10), back: false, after: record(7, NOW - 10) },
  { name: 'a run ends at exactly 15000 ms', stored: record(3, NOW - 15000), back: true, after: record(1, NOW) },
  { name: 'an old run no longer counts', stored: record(3, NOW - 60000), back: true, after: record(1, NOW) },
  { name: 'n is cut to a 32-bit integer', stored: record(2.9, NOW - 1), back: true, after: record(3, NOW) },
  { name: 'n given as text does not count', stored: JSON.stringify({ n: '3', t: NOW }), back: true, after: record(1, NOW) },
  { name: 't given as text does not count', stored: JSON.stringify({ n: 3, t: String(NOW) }), back: true, after: record(1, NOW) },
  { name: 'a record without n', stored: JSON.stringify({ t: NOW }), back: true, after: record(1, NOW) },
  { name: 'JSON null', stored: 'null', back: true, after: record(1, NOW) },
  { name: 'a JSON number', stored: '3', back: true, after: record(1, NOW) },
];

for (const row of bounceCases) {
  test(`bounce record: ${row.name}`, () => {
    const page = loadPage({ href: LAUNCHER, storage: memoryStorage({ [KEY]: row.stored }) });
    assert.deepEqual(page.replaced, row.back ? [START] : []);
    assert.equal(page.storage.map.get(KEY), row.after);
  });
}

test('three returns within 15 s of each other, then the window stays; a pause starts a new run', () => {
  const storage = memoryStorage();
  const landings = [
    { at: NOW, back: true },
    { at: NOW + 10000, back: true },
    { at: NOW + 20000, back: true },  // 10 s after the previous return
    { at: NOW + 30000, back: false }, // fourth within the run
    { at: NOW + 34999, back: false }, // still less than 15 s since the last return
    { at: NOW + 35000, back: true },  // 15 s after the last return: new run
  ];
  for (const landing of landings) {
    const page = loadPage({ href: LAUNCHER, storage, now: landing.at });
    assert.deepEqual(page.replaced, landing.back ? [START] : [], `landing at +${landing.at - NOW} ms`);
  }
  assert.equal(storage.map.get(KEY), record(1, NOW + 35000));
});

// With sessionStorage unusable the count travels in the address as tvb.
const fallbackCases = [
  { name: 'first landing', here: LAUNCHER, want: `${START}&tvb=1` },
  { name: 'tvb 1 goes back with 2', here: `${P}/?tvb=1`, want: `${START}&tvb=2` },
  { name: 'tvb 2 stays', here: `${P}/?tvb=2`, want: null },
  { name: 'tvb above 2 stays', here: `${P}/home?x=1&tvb=9`, want: null },
  { name: 'tvb in the fragment counts', here: `${P}/#?tvb=2`, want: null },
  { name: 'the first tvb counts', here: `${P}/?tvb=0&tvb=5`, want: `${START}&tvb=1` },
  { name: 'tvb without digits', here: `${P}/?tvb=`, want: `${START}&tvb=1` },
  { name: 'tvb with non-digits', here: `${P}/?tvb=x2`, want: `${START}&tvb=1` },
  { name: 'digits end at the first non-digit', here: `${P}/?tvb=1x`, want: `${START}&tvb=2` },
  { name: 'a longer key is not tvb', here: `${P}/?atvb=5`, want: `${START}&tvb=1` },
  { name: 'tvb not after ? or &', here: `${P}/?a=tvb=5`, want: `${START}&tvb=1` },
  { name: 'digits beyond 32 bits wrap like ToInt32', here: `${P}/?tvb=4294967296`, want: `${START}&tvb=1` },
];

for (const row of fallbackCases) {
  test(`address counter: ${row.name}`, () => {
    const page = loadPage({ href: row.here, storageThrows: true });
    assert.deepEqual(page.replaced, row.want === null ? [] : [row.want]);
  });
}

test('address counter replaces a tvb of the start address and writes the query in form encoding', () => {
  const start = `${P}/app/rix?tvb=7&q=a%20b&x=1`;
  const page = loadPage({ href: LAUNCHER, panelUrl: start, storageThrows: true });
  assert.deepEqual(page.replaced, [`${P}/app/rix?tvb=1&q=a+b&x=1`]);
});

test('address counter on a start address without a query', () => {
  const page = loadPage({ href: LAUNCHER, panelUrl: `${P}/app/rix`, storageThrows: true });
  assert.deepEqual(page.replaced, [`${P}/app/rix?tvb=1`]);
});

// Every way the storage can fail switches to the address counter.
const storageFailures = [
  { name: 'reading sessionStorage throws', options: { storageThrows: true } },
  { name: 'no sessionStorage', options: { storage: null } },
  { name: 'getItem throws', options: { storage: { getItem() { throw new Error('denied'); }, setItem() {} } } },
  { name: 'setItem throws (quota)', options: { storage: { getItem() { return null; }, setItem() { throw new Error('QuotaExceededError'); } } } },
  { name: 'stored value is not JSON', options: { storage: memoryStorage({ [KEY]: '{n:1' }) } },
  { name: 'stored value is empty', options: { storage: memoryStorage({ [KEY]: '' }) } },
];

for (const row of storageFailures) {
  test(`storage failure: ${row.name}`, () => {
    const page = loadPage({ href: LAUNCHER, ...row.options });
    assert.deepEqual(page.replaced, [`${START}&tvb=1`]);
  });
}

test('a bad stored value is left as it was', () => {
  const storage = memoryStorage({ [KEY]: 'garbage' });
  loadPage({ href: LAUNCHER, storage });
  assert.equal(storage.map.get(KEY), 'garbage');
});

// Cases in which the guard must do nothing at all.
const idleCases = [
  { name: 'not the top frame', options: { topFrame: false } },
  { name: 'no start address', options: { panelUrl: null } },
  { name: 'empty start address', options: { panelUrl: '' } },
  { name: 'start address not a string', options: { panelUrl: 42 } },
  { name: 'start address does not parse', options: { panelUrl: 'app/rix' } },
  { name: 'start address on /app/browser', options: { panelUrl: `${P}/app/browser` } },
  { name: 'installed already', options: { globals: { __TV_SCOPE_GUARD__: true } } },
];

for (const row of idleCases) {
  test(`idle: ${row.name}`, () => {
    const storage = memoryStorage();
    const page = loadPage({ href: LAUNCHER, storage, ...row.options });
    assert.deepEqual(page.replaced, []);
    assert.equal(storage.map.size, 0);
  });
}

test('not the top frame still publishes scopeTarget', () => {
  const page = loadPage({ href: LAUNCHER, topFrame: false });
  assert.equal(page.window.__tvScopeTarget(START, LAUNCHER, ''), START);
  assert.equal(page.window.__TV_SCOPE_GUARD__, true);
});

test('an installed guard is not replaced', () => {
  const page = loadPage({ href: `${P}/app/rix` });
  const first = page.window.__tvScopeTarget;
  page.run();
  assert.equal(page.window.__tvScopeTarget, first);
  const preset = loadPage({ href: LAUNCHER, globals: { __TV_SCOPE_GUARD__: true } });
  assert.equal(preset.window.__tvScopeTarget, undefined);
});

test('a failing location.replace does not escape', () => {
  assert.doesNotThrow(() => loadPage({ href: LAUNCHER, replaceThrows: true }));
  assert.doesNotThrow(() => loadPage({ href: LAUNCHER, replaceThrows: true, storageThrows: true }));
});

test('a current address that does not parse leaves the window alone', () => {
  const calls = [];
  const location = { href: 'not a url', origin: P, replace(url) { calls.push(url); } };
  assert.doesNotThrow(() => loadPage({ globals: { location } }));
  assert.deepEqual(calls, []);
});
