// Tolva desktop shell: the script injected into every window at the start of
// each top-frame document, before any script of the page itself.
//
// The shell puts one or two assignment lines in front of this text
// (window.__TV_PANEL_URL and, in the main window, window.__TV_BOOT_LANG).
//
// Two independent parts, each in its own function so that neither can break
// the other or leak names into the page:
//   1. the bridge: answers the panel's text-to-speech messages with the
//      shell's native speech commands;
//   2. the scope guard: keeps the window on its own panel when a page on the
//      same origin sends the top frame to the site's launcher.
//
// Nothing here may ever throw into the page: every failure ends quietly.

// ---------------------------------------------------------------------------
// 1. Bridge
// ---------------------------------------------------------------------------
(function () {
  'use strict';

  try {
    // The script runs again for every document; a second copy in the same
    // document (a re-injection) must not add a second listener.
    if (window.__TOLVA_DESKTOP_BRIDGE_INSTALLED__) {
      return;
    }
    window.__TOLVA_DESKTOP_BRIDGE_INSTALLED__ = true;
    // Lets the panel's own code know it runs inside the desktop shell.
    window.__TOLVA_DESKTOP__ = true;
  } catch (e) {
    return;
  }

  // Filled in from the build settings when the script is configured.
  var SITE_DOMAIN = '@TOLVA_SITE_DOMAIN@';
  var LOCAL_HOSTS = ['localhost', '127.0.0.1'];

  // Longest speech text, in UTF-16 code units of the script string.
  var MAX_TEXT = 400;
  var DEFAULT_LANG = 'fa-IR';
  var DEFAULT_RATE = 1.0;
  var MAX_RATE = 2;

  var TYPE_PREFIX = 'tolva.tts.';
  var TYPE_SPEAK = 'tolva.tts.speak';
  var TYPE_STOP = 'tolva.tts.stop';
  var TYPE_PING = 'tolva.tts.ping';
  var TYPE_PONG = 'tolva.tts.pong';

  // One probe per document: once started, every later question is answered
  // from what is known at that moment, even while the probe is in flight.
  var nativeTtsProbed = false;
  var nativeTtsAvailable = false;

  function ownOrigin() {
    try {
      var origin = window.location.origin;
      return typeof origin === 'string' ? origin : undefined;
    } catch (e) {
      return undefined;
    }
  }

  // Senders on the site's domain (any subdomain, any scheme and port), on a
  // local development server, or on the page's own origin.
  function isTrustedOrigin(origin) {
    if (typeof origin !== 'string') {
      return false;
    }
    if (origin === ownOrigin()) {
      return true;
    }
    var host;
    try {
      host = new URL(origin).hostname;
    } catch (e) {
      return false;
    }
    if (host === SITE_DOMAIN) {
      return true;
    }
    var suffix = '.' + SITE_DOMAIN;
    if (host.length >= suffix.length &&
        host.slice(host.length - suffix.length) === suffix) {
      return true;
    }
    return LOCAL_HOSTS.indexOf(host) !== -1;
  }

  // The shell's script API is looked up at call time: it may be installed
  // after this script, and it is absent in windows without the global API.
  function invoke(cmd, args) {
    try {
      var api = window.__TOLVA_SHELL__;
      if (!api || typeof api.invoke !== 'function') {
        return null;
      }
      return api.invoke(cmd, args);
    } catch (e) {
      return null;
    }
  }

  function isThenable(value) {
    try {
      return value !== null && value !== undefined &&
             typeof value.then === 'function';
    } catch (e) {
      return false;
    }
  }

  // Fire and forget: the replies of tts_speak and tts_stop do not matter,
  // but a refusal must not surface as an unhandled rejection in the page.
  function invokeQuietly(cmd, args) {
    var pending = invoke(cmd, args);
    if (isThenable(pending)) {
      try {
        pending.then(null, function () {});
      } catch (e) {
        // nothing to do
      }
    }
  }

  function probeNativeTts() {
    if (nativeTtsProbed) {
      return Promise.resolve(nativeTtsAvailable);
    }
    nativeTtsProbed = true;
    var pending = invoke('tts_available', {});
    if (!isThenable(pending)) {
      nativeTtsAvailable = false;
      return Promise.resolve(false);
    }
    return new Promise(function (resolve) {
      function unavailable() {
        nativeTtsAvailable = false;
        resolve(false);
      }
      try {
        pending.then(function (reply) {
          nativeTtsAvailable = !!reply;
          resolve(nativeTtsAvailable);
        }, unavailable);
      } catch (e) {
        unavailable();
      }
    });
  }

  function isHighSurrogate(unit) {
    return unit >= 0xd800 && unit <= 0xdbff;
  }

  function isLowSurrogate(unit) {
    return unit >= 0xdc00 && unit <= 0xdfff;
  }

  // Cut to MAX_TEXT units first, trim second: a text whose first MAX_TEXT
  // units are blank is dropped even when words follow.
  function speechText(text) {
    if (typeof text !== 'string') {
      return '';
    }
    var cut = text.slice(0, MAX_TEXT);
    // A cut between the two halves of a surrogate pair would leave a lone
    // high surrogate, which does not survive the trip to the native side as
    // text; leave the whole character out instead.
    if (cut.length === MAX_TEXT && text.length > MAX_TEXT &&
        isHighSurrogate(cut.charCodeAt(MAX_TEXT - 1)) &&
        isLowSurrogate(text.charCodeAt(MAX_TEXT))) {
      cut = cut.slice(0, MAX_TEXT - 1);
    }
    return cut.trim();
  }

  function speechLang(lang) {
    return typeof lang === 'string' ? lang : DEFAULT_LANG;
  }

  function speechRate(rate) {
    return typeof rate === 'number' && rate > 0 && rate <= MAX_RATE
        ? rate : DEFAULT_RATE;
  }

  function onSpeak(data) {
    var text = speechText(data.text);
    if (text === '') {
      return;
    }
    var request = {
      text: text,
      lang: speechLang(data.lang),
      rate: speechRate(data.rate)
    };
    probeNativeTts().then(function (available) {
      if (available) {
        invokeQuietly('tts_speak', request);
      }
    });
  }

  function onStop() {
    // Only stop what native speech may have started; a stop never probes.
    if (nativeTtsAvailable === true) {
      invokeQuietly('tts_stop', {});
    }
  }

  function onPing(event) {
    var source = event.source;
    var origin = event.origin;
    probeNativeTts().then(function (available) {
      if (!available) {
        return;
      }
      try {
        var target = source || window;
        // An opaque sender can only be reached with the wildcard.
        target.postMessage({ type: TYPE_PONG }, origin === 'null' ? '*' : origin);
      } catch (e) {
        // The sender may be gone or unreachable; nothing to tell anyone.
      }
    });
  }

  function onMessage(event) {
    try {
      var data = event.data;
      if (!data || typeof data.type !== 'string' ||
          data.type.indexOf(TYPE_PREFIX) !== 0) {
        return;
      }
      if (!isTrustedOrigin(event.origin)) {
        return;
      }
      switch (data.type) {
        case TYPE_SPEAK:
          onSpeak(data);
          break;
        case TYPE_STOP:
          onStop();
          break;
        case TYPE_PING:
          onPing(event);
          break;
        default:
          break;
      }
    } catch (e) {
      // A malformed message never disturbs the page.
    }
  }

  try {
    // The panel posts to its parent; in a top-level window that is the
    // page's own window.
    window.addEventListener('message', onMessage);
  } catch (e) {
    // nothing to do
  }
})();

// ---------------------------------------------------------------------------
// 2. Scope guard
// ---------------------------------------------------------------------------
(function () {
  'use strict';

  try {
    if (window.__TV_SCOPE_GUARD__) {
      return;
    }
    window.__TV_SCOPE_GUARD__ = true;
  } catch (e) {
    return;
  }

  // Query parameters of sign-in and hand-off routes: such a landing is meant
  // to be where it is, whatever its path.
  var KEEP_PARAMS = ['auth', 'next', 'redirect', 'share', 'tolva_sso',
                     'signin', 'login', 'ticket'];
  // Paths on which the site serves its launcher, the entry page of all its
  // panels.
  var LAUNCHER_PATHS = ['', '/', '/index.html', '/index.htm', '/home'];
  var PANEL_PREFIX = '/app/';
  // The browser panel navigates freely on purpose.
  var UNGUARDED_PANEL = '/app/browser';

  var BOUNCE_KEY = 'tolva.scope.bounce';
  var BOUNCE_RUN_MS = 15000;
  var BOUNCE_LIMIT = 3;
  // Address counter for when sessionStorage cannot be used.
  var FALLBACK_KEY = 'tvb';
  var FALLBACK_LIMIT = 2;
  var FALLBACK_PATTERN = /[?&]tvb=([0-9]*)/;

  function isLauncherEntry(path) {
    return LAUNCHER_PATHS.indexOf(path) !== -1;
  }

  // Origins as tuples: scheme, host and port.
  function sameOrigin(a, b) {
    return a.protocol === b.protocol && a.hostname === b.hostname &&
           a.port === b.port;
  }

  // "/app/<segment>" of a start address, or null when it names no panel.
  function ownPanelPath(path) {
    if (path.indexOf(PANEL_PREFIX) !== 0) {
      return null;
    }
    var rest = path.slice(PANEL_PREFIX.length);
    var end = rest.indexOf('/');
    var segment = end === -1 ? rest : rest.slice(0, end);
    return segment === '' ? null : PANEL_PREFIX + segment;
  }

  function hasKeepParam(url) {
    var params = url.searchParams;
    for (var i = 0; i < KEEP_PARAMS.length; i++) {
      if (params.has(KEEP_PARAMS[i])) {
        return true;
      }
    }
    return false;
  }

  // Where to send a window whose start address is `start` and which now
  // shows `here`, having come from `referrer`; the empty text to leave it
  // alone. No side effects.
  function scopeTarget(start, here, referrer) {
    var startUrl;
    var hereUrl;
    try {
      startUrl = new URL(start);
      hereUrl = new URL(here);
    } catch (e) {
      return '';
    }
    if (!sameOrigin(hereUrl, startUrl)) {
      return '';
    }
    var panel = ownPanelPath(startUrl.pathname);
    if (panel === null || panel === UNGUARDED_PANEL) {
      return '';
    }
    var path = hereUrl.pathname;
    // Inside the own panel; "/app/rixx" is not inside "/app/rix".
    if (path === panel || path.indexOf(panel + '/') === 0) {
      return '';
    }
    if (hasKeepParam(hereUrl)) {
      return '';
    }
    if (isLauncherEntry(path)) {
      return startUrl.href;
    }
    if (typeof referrer === 'string' && referrer !== '') {
      var from = null;
      try {
        from = new URL(referrer);
      } catch (e) {
        from = null;
      }
      if (from !== null && sameOrigin(from, startUrl) &&
          isLauncherEntry(from.pathname)) {
        return startUrl.href;
      }
    }
    return '';
  }

  try {
    // Published before the frame test so that every frame has it.
    window.__tvScopeTarget = scopeTarget;
  } catch (e) {
    // nothing to do
  }

  function currentReferrer() {
    try {
      return window.document.referrer || '';
    } catch (e) {
      return '';
    }
  }

  // Without sessionStorage the count of returns travels in the address.
  function returnCountedInAddress(here, target) {
    try {
      var match = FALLBACK_PATTERN.exec(here);
      var seen = match && match[1] !== '' ? Number(match[1]) | 0 : 0;
      if (seen >= FALLBACK_LIMIT) {
        return;
      }
      var url = new URL(target);
      url.searchParams.set(FALLBACK_KEY, String(seen + 1));
      window.location.replace(url.href);
    } catch (e) {
      // No safe address to go to: stay.
    }
  }

  try {
    if (window.top !== window) {
      return;
    }
    var start = window.__TV_PANEL_URL;
    if (typeof start !== 'string' || start === '') {
      return;
    }
    var here = String(window.location.href);
    var target = scopeTarget(start, here, currentReferrer());
    if (target === '') {
      return;
    }

    // A page that keeps sending the window to the launcher gets a few
    // returns in quick succession, then is left where it is, so the two can
    // never bounce forever.
    try {
      var storage = window.sessionStorage;
      var now = Date.now();
      var n = 0;
      var stored = storage.getItem(BOUNCE_KEY);
      if (stored !== null) {
        var record = JSON.parse(stored);
        if (record !== null && typeof record === 'object' &&
            typeof record.t === 'number' && now - record.t < BOUNCE_RUN_MS &&
            typeof record.n === 'number') {
          n = record.n | 0;
        }
      }
      if (n >= BOUNCE_LIMIT) {
        return;
      }
      storage.setItem(BOUNCE_KEY, JSON.stringify({ n: n + 1, t: now }));
    } catch (e) {
      returnCountedInAddress(here, target);
      return;
    }
    window.location.replace(target);
  } catch (e) {
    // The guard must never break a page.
  }
})();
