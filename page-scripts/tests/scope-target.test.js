'use strict';
// The scope guard's decision: where a window goes back to, given its start
// address, its current address and its referrer.

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, PANEL_ORIGIN, START } = require('./fake-window.js');

const scopeTarget = loadPage({ panelUrl: null }).window.__tvScopeTarget;
const P = PANEL_ORIGIN;
const BACK = START; // the start address as the URL parser writes it
const LEAVE = '';

test('scopeTarget is published as a function', () => {
  assert.equal(typeof scopeTarget, 'function');
});

const cases = [
  // Launcher entry paths on the panel's origin go back.
  { name: 'launcher /', here: `${P}/`, want: BACK },
  { name: 'launcher without path', here: P, want: BACK },
  { name: 'launcher /index.html', here: `${P}/index.html`, want: BACK },
  { name: 'launcher /index.htm', here: `${P}/index.htm`, want: BACK },
  { name: 'launcher /home', here: `${P}/home`, want: BACK },
  { name: 'launcher with an unrelated query and fragment', here: `${P}/home?x=1#top`, want: BACK },
  { name: 'dot segments resolve to a launcher path', here: `${P}/app/rix/../../home`, want: BACK },
  // Not launcher paths: compared exactly, as the parser writes them.
  { name: '/home/ is not a launcher path', here: `${P}/home/`, want: LEAVE },
  { name: '/HOME is not a launcher path', here: `${P}/HOME`, want: LEAVE },
  { name: 'percent-encoded /home stays encoded', here: `${P}/%68ome`, want: LEAVE },
  { name: '/index.php', here: `${P}/index.php`, want: LEAVE },
  { name: '/login without a launcher referrer', here: `${P}/login`, want: LEAVE },

  // Inside the own panel.
  { name: 'own panel path', here: `${P}/app/rix`, referrer: `${P}/`, want: LEAVE },
  { name: 'below the own panel path', here: `${P}/app/rix/lesson/3?x=1`, referrer: `${P}/`, want: LEAVE },
  { name: 'own panel path with a trailing slash', here: `${P}/app/rix/`, referrer: `${P}/`, want: LEAVE },
  // A longer segment is another panel, not a path inside this one.
  { name: '/app/rixx is another panel', here: `${P}/app/rixx`, referrer: `${P}/`, want: BACK },
  { name: '/app/ri is another panel', here: `${P}/app/ri`, referrer: `${P}/`, want: BACK },

  // Keep parameters leave any landing alone, with or without a value.
  ...['auth', 'next', 'redirect', 'share', 'tolva_sso', 'signin', 'login', 'ticket'].map((key) => (
    { name: `keep parameter ${key}`, here: `${P}/?${key}=x`, want: LEAVE })),
  { name: 'keep parameter without value', here: `${P}/?auth`, want: LEAVE },
  { name: 'keep parameter after others', here: `${P}/home?a=1&next=%2Fapp%2Frix`, want: LEAVE },
  { name: 'keep parameter on another panel with launcher referrer', here: `${P}/app/other?ticket=t`, referrer: `${P}/`, want: LEAVE },
  { name: 'parameter names are case-sensitive', here: `${P}/?Auth=1`, want: BACK },
  { name: 'a longer name is not a keep parameter', here: `${P}/?nextpage=1`, want: BACK },
  { name: 'keep name in the fragment does not count', here: `${P}/#next=1`, want: BACK },
  { name: 'the fallback counter is not a keep parameter', here: `${P}/?tvb=1`, want: BACK },

  // Referrer rules for pages that are neither inside nor launcher pages.
  { name: 'another panel reached from the launcher', here: `${P}/app/other/`, referrer: `${P}/`, want: BACK },
  { name: 'another panel reached from /home', here: `${P}/app/other/`, referrer: `${P}/home?x=1`, want: BACK },
  { name: 'another panel reached from inside the own panel', here: `${P}/app/other/`, referrer: `${P}/app/rix`, want: LEAVE },
  { name: 'another panel reached from a launcher on another origin', here: `${P}/app/other/`, referrer: `https://evil.example/`, want: LEAVE },
  { name: 'launcher referrer over http is another origin', here: `${P}/app/other/`, referrer: P.replace('https:', 'http:') + '/', want: LEAVE },
  { name: 'launcher referrer on another port', here: `${P}/app/other/`, referrer: `${P}:8443/`, want: LEAVE },
  { name: 'referrer that does not parse is passed over', here: `${P}/login`, referrer: 'not a url', want: LEAVE },
  { name: 'bad referrer does not hide a launcher landing', here: `${P}/`, referrer: 'not a url', want: BACK },
  { name: 'non-string referrer is passed over', here: `${P}/login`, referrer: 42, want: LEAVE },

  // Other origins are never touched.
  { name: 'another host', here: 'https://evil.example/', want: LEAVE },
  { name: 'another host of the site', here: P.replace('//app.', '//play.') + '/', want: LEAVE },
  { name: 'same host over http', here: P.replace('https:', 'http:') + '/', want: LEAVE },
  { name: 'same host on another port', here: `${P}:8443/`, want: LEAVE },
  { name: 'the default port is the same origin', here: `${P}:443/`, want: BACK },

  // Start addresses that switch the guard off.
  { name: 'start on /app/browser', start: `${P}/app/browser`, here: `${P}/`, want: LEAVE },
  { name: 'start below /app/browser', start: `${P}/app/browser/tab?x=1`, here: `${P}/`, want: LEAVE },
  { name: 'start on /app/browserx is guarded', start: `${P}/app/browserx`, here: `${P}/`, want: `${P}/app/browserx` },
  { name: 'start outside /app/', start: `${P}/apps/rix`, here: `${P}/`, want: LEAVE },
  { name: 'start on /app/ without a segment', start: `${P}/app/`, here: `${P}/`, want: LEAVE },
  { name: 'start on /app//x (empty segment)', start: `${P}/app//x`, here: `${P}/`, want: LEAVE },
  { name: 'start on /app', start: `${P}/app`, here: `${P}/`, want: LEAVE },
  { name: 'start with a deeper path uses its first segment', start: `${P}/app/rix/deep/link`, here: `${P}/app/rix/other`, referrer: `${P}/`, want: LEAVE },
  { name: 'start is written back by the URL parser', start: 'HTTPS://APP.' + P.slice('https://app.'.length).toUpperCase() + ':443/app/rix?x=1', here: `${P}/`, want: `${P}/app/rix?x=1` },

  // Addresses that do not parse.
  { name: 'start does not parse', start: 'not a url', here: `${P}/`, want: LEAVE },
  { name: 'current address does not parse', here: '::', want: LEAVE },
  { name: 'empty current address', here: '', want: LEAVE },
  { name: 'start missing', start: undefined, here: `${P}/`, want: LEAVE },
];

for (const row of cases) {
  test(`scopeTarget: ${row.name}`, () => {
    const start = 'start' in row ? row.start : START;
    const got = scopeTarget(start, row.here, row.referrer === undefined ? '' : row.referrer);
    assert.equal(got, row.want);
  });
}

test('scopeTarget has no side effects on the window', () => {
  const page = loadPage({ panelUrl: null });
  const before = JSON.stringify(Object.keys(page.window));
  assert.equal(page.window.__tvScopeTarget(START, `${P}/`, ''), BACK);
  assert.deepEqual(page.replaced, []);
  assert.equal(page.storage.map.size, 0);
  assert.equal(JSON.stringify(Object.keys(page.window)), before);
});
