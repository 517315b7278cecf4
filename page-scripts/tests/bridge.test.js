'use strict';
// The speech bridge, driven the way a page drives it: message events on the
// window, observed through the calls that reach the shell's script API and
// the pongs posted back.

const test = require('node:test');
const assert = require('node:assert/strict');
const {
  loadPage, fakeShell, fakeSource, deferred, settle, SITE_DOMAIN, PANEL_ORIGIN,
} = require('./fake-window.js');

const OWN = PANEL_ORIGIN;

// Message events as the window delivers them. In a browser each one is its
// own task, so tests let pending reactions run between two of them unless
// they mean to model a probe still in flight.
function speak(fields) {
  return { data: { type: 'tolva.tts.speak', ...fields }, origin: OWN, source: null };
}
function ping(origin = OWN, source = null) {
  return { data: { type: 'tolva.tts.ping' }, origin, source };
}
function stop() {
  return { data: { type: 'tolva.tts.stop' }, origin: OWN, source: null };
}
function commands(shell) {
  return shell.calls.map((call) => call.cmd);
}
function pongs(page, source) {
  return (source ? source.posted : page.posted).filter((p) => p.message.type === 'tolva.tts.pong');
}

// Any unhandled rejection in the script's realm reaches this process.
const unhandled = [];
process.on('unhandledRejection', (reason) => unhandled.push(reason));

test('installation marks the page and adds one message listener', () => {
  const page = loadPage({ shell: fakeShell() });
  assert.equal(page.window.__TOLVA_DESKTOP__, true);
  assert.equal(page.window.__TOLVA_DESKTOP_BRIDGE_INSTALLED__, true);
  assert.deepEqual(page.listeners.map((l) => l.type), ['message']);
  page.run(); // the same document running the script again
  assert.equal(page.listeners.length, 1);
});

test('a bridge installed already does nothing', () => {
  const page = loadPage({ globals: { __TOLVA_DESKTOP_BRIDGE_INSTALLED__: true } });
  assert.equal(page.window.__TOLVA_DESKTOP__, undefined);
  assert.deepEqual(page.listeners, []);
});

// Who may talk to the bridge. A trusted ping is answered with a pong.
const senders = [
  { origin: OWN, trusted: true },
  { origin: `https://${SITE_DOMAIN}`, trusted: true },
  { origin: `https://play.${SITE_DOMAIN}`, trusted: true },
  { origin: `https://a.b.${SITE_DOMAIN}:8443`, trusted: true },
  { origin: `http://app.${SITE_DOMAIN}`, trusted: true },          // scheme not looked at
  { origin: `https://${SITE_DOMAIN.toUpperCase()}`, trusted: true }, // host as the parser writes it
  { origin: 'http://localhost:5173', trusted: true },
  { origin: 'https://localhost', trusted: true },
  { origin: 'http://127.0.0.1:9', trusted: true },
  { origin: `https://evil${SITE_DOMAIN}`, trusted: false },        // no dot before the domain
  { origin: `https://${SITE_DOMAIN}.evil.example`, trusted: false },
  { origin: 'https://evil.example', trusted: false },
  { origin: 'https://localhost.evil.example', trusted: false },
  { origin: 'http://127.0.0.2', trusted: false },
  { origin: 'http://[::1]:8080', trusted: false },
  { origin: 'null', trusted: false },                               // opaque sender on a normal page
  { origin: '', trusted: false },
  { origin: undefined, trusted: false },
];

for (const row of senders) {
  test(`sender ${JSON.stringify(row.origin)} is ${row.trusted ? 'trusted' : 'ignored'}`, async () => {
    const shell = fakeShell();
    const page = loadPage({ shell });
    page.dispatch({ data: { type: 'tolva.tts.ping' }, origin: row.origin, source: null });
    await settle();
    // An untrusted message must not even start the probe.
    assert.deepEqual(commands(shell), row.trusted ? ['tts_available'] : []);
    assert.equal(pongs(page).length, row.trusted ? 1 : 0);
  });
}

test('the page\'s own origin is trusted even off the site domain', async () => {
  const shell = fakeShell();
  const page = loadPage({ href: 'http://intranet.example:8080/app/rix', shell });
  page.dispatch(ping('http://intranet.example:8080'));
  page.dispatch(ping('http://intranet.example:8081'));
  await settle();
  assert.deepEqual(pongs(page).map((p) => p.targetOrigin), ['http://intranet.example:8080']);
});

test('on an opaque page a "null" sender is answered with the wildcard target', async () => {
  const page = loadPage({ href: 'data:text/html,x', origin: 'null', panelUrl: null, shell: fakeShell() });
  page.dispatch(ping('null'));
  await settle();
  assert.deepEqual(pongs(page), [{ to: 'window', message: { type: 'tolva.tts.pong' }, targetOrigin: '*' }]);
});

// Messages that are not for the bridge.
const ignored = [
  { name: 'plain text data', data: 'tolva.tts.ping' },
  { name: 'null data', data: null },
  { name: 'no type', data: { text: 'hi' } },
  { name: 'non-string type', data: { type: 7 } },
  { name: 'type in upper case', data: { type: 'TOLVA.TTS.PING' } },
  { name: 'prefix without the dot', data: { type: 'tolva.ttsping' } },
  { name: 'unknown bridge type', data: { type: 'tolva.tts.pause' } },
  { name: 'the bridge\'s own pong', data: { type: 'tolva.tts.pong' } },
];

for (const row of ignored) {
  test(`ignored: ${row.name}`, async () => {
    const shell = fakeShell();
    const page = loadPage({ shell });
    page.dispatch({ data: row.data, origin: OWN, source: null });
    await settle();
    assert.deepEqual(shell.calls, []);
    assert.deepEqual(page.posted, []);
  });
}

// What a speak message becomes: the arguments of tts_speak, or nothing.
const blanks400 = ' '.repeat(400);
const speakCases = [
  { name: 'text only', fields: { text: 'salam' }, want: { text: 'salam', lang: 'fa-IR', rate: 1 } },
  { name: 'trimmed at both ends', fields: { text: ' \t\n salam donya \r\n' }, want: { text: 'salam donya', lang: 'fa-IR', rate: 1 } },
  { name: 'all white space and line terminators trimmed', fields: { text: '\u3000\u00a0\u2028x\u2029\ufeff' }, want: { text: 'x', lang: 'fa-IR', rate: 1 } },
  { name: 'blank text is dropped', fields: { text: ' \n\t ' }, want: null },
  { name: 'empty text is dropped', fields: { text: '' }, want: null },
  { name: 'missing text is dropped', fields: {}, want: null },
  { name: 'non-string text is dropped', fields: { text: 12345 }, want: null },
  // Cut first, trim second.
  { name: '400 blanks then words are dropped', fields: { text: `${blanks400}words` }, want: null },
  { name: '500 characters are cut to 400', fields: { text: 'a'.repeat(500) }, want: { text: 'a'.repeat(400), lang: 'fa-IR', rate: 1 } },
  { name: 'a leading blank takes one of the 400 units', fields: { text: ` ${'a'.repeat(499)}` }, want: { text: 'a'.repeat(399), lang: 'fa-IR', rate: 1 } },
  { name: 'blanks at the cut are trimmed', fields: { text: `${'a'.repeat(398)}  b` }, want: { text: 'a'.repeat(398), lang: 'fa-IR', rate: 1 } },
  { name: 'exactly 400 units are whole', fields: { text: 'س'.repeat(400) }, want: { text: 'س'.repeat(400), lang: 'fa-IR', rate: 1 } },
  { name: 'units, not characters: 200 emoji are 400 units', fields: { text: '😀'.repeat(201) }, want: { text: '😀'.repeat(200), lang: 'fa-IR', rate: 1 } },
  { name: 'a cut never leaves half a surrogate pair', fields: { text: `${'a'.repeat(399)}😀` }, want: { text: 'a'.repeat(399), lang: 'fa-IR', rate: 1 } },
  // Language.
  { name: 'lang passed on', fields: { text: 'hi', lang: 'en-US' }, want: { text: 'hi', lang: 'en-US', rate: 1 } },
  { name: 'empty lang passed on', fields: { text: 'hi', lang: '' }, want: { text: 'hi', lang: '', rate: 1 } },
  { name: 'null lang becomes fa-IR', fields: { text: 'hi', lang: null }, want: { text: 'hi', lang: 'fa-IR', rate: 1 } },
  { name: 'non-string lang becomes fa-IR', fields: { text: 'hi', lang: 5 }, want: { text: 'hi', lang: 'fa-IR', rate: 1 } },
  // Rate: a number above 0 and at most 2, else 1.0.
  ...[
    [0, 1], [-1, 1], [2, 2], [2.5, 1], ['1', 1], ['1.5', 1], [0.05, 0.05], [1.5, 1.5],
    [Number.MIN_VALUE, Number.MIN_VALUE], [NaN, 1], [Infinity, 1], [null, 1], [true, 1],
  ].map(([rate, want]) => ({
    name: `rate ${typeof rate === 'string' ? JSON.stringify(rate) : String(rate)} gives ${want}`,
    fields: { text: 'hi', rate },
    want: { text: 'hi', lang: 'fa-IR', rate: want },
  })),
];

for (const row of speakCases) {
  test(`speak: ${row.name}`, async () => {
    const shell = fakeShell();
    const page = loadPage({ shell });
    page.dispatch(speak(row.fields));
    await settle();
    if (row.want === null) {
      // Dropped before the probe: nothing reaches the shell at all.
      assert.deepEqual(shell.calls, []);
    } else {
      assert.deepEqual(shell.calls, [
        { cmd: 'tts_available', args: {} },
        { cmd: 'tts_speak', args: row.want },
      ]);
      // Member order as sent.
      assert.deepEqual(Object.keys(shell.calls[1].args), ['text', 'lang', 'rate']);
    }
  });
}

test('the probe runs once per document; later messages use its answer', async () => {
  const shell = fakeShell();
  const page = loadPage({ shell });
  const source = fakeSource();
  page.dispatch(ping(OWN, source));
  await settle();
  page.dispatch(speak({ text: 'one' }));
  await settle();
  page.dispatch(ping(OWN, source));
  await settle();
  page.dispatch(stop());
  await settle();
  assert.deepEqual(commands(shell), ['tts_available', 'tts_speak', 'tts_stop']);
  assert.deepEqual(shell.calls[2].args, {});
  assert.deepEqual(pongs(page, source).map((p) => p.targetOrigin), [OWN, OWN]);
  assert.deepEqual(page.posted, []); // went to the source, not the window
});

test('while the probe is pending a second speak is dropped and a ping gets no pong', async () => {
  const probe = deferred();
  const shell = fakeShell({ available: () => probe.promise });
  const page = loadPage({ shell });
  page.dispatch(speak({ text: 'first' }));
  page.dispatch(speak({ text: 'second' }));
  page.dispatch(ping());
  page.dispatch(stop());
  await settle();
  assert.deepEqual(commands(shell), ['tts_available']);
  probe.resolve(true);
  await settle();
  assert.deepEqual(shell.calls.slice(1), [{ cmd: 'tts_speak', args: { text: 'first', lang: 'fa-IR', rate: 1 } }]);
  assert.deepEqual(page.posted, []);
  // Now known to be available.
  page.dispatch(ping());
  await settle();
  assert.equal(pongs(page).length, 1);
});

// Answers of tts_available and failures of the script API.
const probeCases = [
  { name: 'true', shell: () => fakeShell({ available: true }), available: true },
  { name: 'a truthy non-boolean', shell: () => fakeShell({ available: 1 }), available: true },
  { name: 'false', shell: () => fakeShell({ available: false }), available: false },
  { name: 'null', shell: () => fakeShell({ available: null }), available: false },
  { name: 'a refusal (rejection)', shell: () => fakeShell({ available: () => Promise.reject(new Error('Command tts_available not allowed by ACL')) }), available: false },
  { name: 'a reply without then', shell: () => fakeShell({ available: () => true }), available: false },
  { name: 'an undefined reply', shell: () => fakeShell({ available: () => undefined }), available: false },
  { name: 'a then that throws', shell: () => fakeShell({ available: () => ({ then() { throw new Error('x'); } }) }), available: false },
  { name: 'an invoke that throws', shell: () => ({ invoke() { throw new Error('bridge gone'); } }), available: false },
  { name: 'an API without invoke', shell: () => ({}), available: false },
  { name: 'an invoke that is not a function', shell: () => ({ invoke: 'x' }), available: false },
  { name: 'no API at all', shell: () => undefined, available: false },
];

for (const row of probeCases) {
  test(`probe answered by ${row.name}`, async () => {
    const shell = row.shell();
    const page = loadPage({ shell });
    const source = fakeSource();
    page.dispatch(ping(OWN, source));
    await settle();
    page.dispatch(ping(OWN, source));
    await settle();
    page.dispatch(speak({ text: 'hi' }));
    await settle();
    page.dispatch(stop());
    await settle();
    assert.equal(pongs(page, source).length, row.available ? 2 : 0);
    if (shell && Array.isArray(shell.calls)) {
      // Never asked twice; speech and stop only when available.
      assert.deepEqual(commands(shell),
                       row.available ? ['tts_available', 'tts_speak', 'tts_stop'] : ['tts_available']);
    }
  });
}

test('a stop never starts the probe', async () => {
  const shell = fakeShell();
  const page = loadPage({ shell });
  page.dispatch(stop());
  page.dispatch(stop());
  await settle();
  assert.deepEqual(shell.calls, []);
});

test('a stop after an unavailable probe does nothing', async () => {
  const shell = fakeShell({ available: false });
  const page = loadPage({ shell });
  page.dispatch(ping());
  await settle();
  page.dispatch(stop());
  await settle();
  assert.deepEqual(commands(shell), ['tts_available']);
});

test('a pong goes to the window when the event has no source', async () => {
  const page = loadPage({ shell: fakeShell() });
  page.dispatch(ping(`https://play.${SITE_DOMAIN}`, null));
  await settle();
  assert.deepEqual(page.posted, [{ to: 'window', message: { type: 'tolva.tts.pong' }, targetOrigin: `https://play.${SITE_DOMAIN}` }]);
});

test('a sender that cannot be posted to is ignored', async () => {
  const page = loadPage({ shell: fakeShell() });
  const gone = { postMessage() { throw new Error('detached'); } };
  page.dispatch(ping(OWN, gone));
  await settle();
  assert.deepEqual(page.posted, []);
});

test('failing tts_speak and tts_stop stay silent', async () => {
  const before = unhandled.length;
  const shell = fakeShell({
    speakReply: () => Promise.reject(new Error('no tts backend')),
    stopReply: () => Promise.reject(new Error('refused')),
  });
  const page = loadPage({ shell });
  page.dispatch(speak({ text: 'hi' }));
  await settle();
  page.dispatch(stop());
  await settle();
  await settle();
  assert.deepEqual(commands(shell), ['tts_available', 'tts_speak', 'tts_stop']);
  assert.equal(unhandled.length, before);
});

test('a message event with throwing members does not escape', () => {
  const page = loadPage({ shell: fakeShell() });
  const hostile = { get data() { throw new Error('boom'); }, origin: OWN };
  assert.doesNotThrow(() => page.dispatch(hostile));
  const hostileType = { data: { get type() { throw new Error('boom'); } }, origin: OWN };
  assert.doesNotThrow(() => page.dispatch(hostileType));
});
