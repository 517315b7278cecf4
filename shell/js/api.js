// The window shell's page API. The shell runs it in the top frame at the
// start of every document, before any script of the page, and it
// publishes window.__TOLVA_SHELL__:
//
//   invoke(cmd, args)                 -> Promise of the reply
//   event.listen(name, handler)       -> Promise of an unlisten function
//   event.unlisten(name, id)          -> Promise
//   event.emit(name, payload)         -> Promise
//   event.emitTo(label, name, payload)-> Promise
//
// Every call carries the bridge key, which the shell hands to this script
// alone. It lives only in this closure: page scripts run later and can
// neither read it nor replace the functions captured below, and other
// frames (which reach the same message handler and call address) never
// see it.
//
// A call goes as a script message, or, when its payload is large, as the
// body of a POST to the shell's call address (the shell's own scheme, so
// no service worker sees it): one copy of the payload instead of JSON
// inside JSON, and bytes without base64. Both ways end in the same checks
// and the same one reply.
(() => {
  "use strict";

  const key = window.__TOLVA_SHELL_KEY__;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.tolvaShell;
  if (typeof key !== "string" || !channel || window.__TOLVA_SHELL__) return;

  // Everything used after start-up is taken now, before a page script
  // could patch a global or a prototype.
  const apply = Reflect.apply;
  const post = channel.postMessage;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const PromiseCtor = Promise;
  const promiseThen = Promise.prototype.then;
  const promiseReject = Promise.reject;
  const promiseResolve = Promise.resolve;
  const fromCharCode = String.fromCharCode;
  const toText = String;
  const btoa = window.btoa;
  const isView = ArrayBuffer.isView;
  const ArrayBufferCtor = ArrayBuffer;
  const Uint8ArrayCtor = Uint8Array;
  const freeze = Object.freeze;
  const create = Object.create;
  const defineProperty = Object.defineProperty;
  const setTimeoutFn = window.setTimeout;
  const getOwnPropertyDescriptor = Object.getOwnPropertyDescriptor;
  const getPrototypeOf = Object.getPrototypeOf;
  const fetchFn = window.fetch;
  const ResponseProto = window.Response && window.Response.prototype;
  const responseText = ResponseProto && ResponseProto.text;
  const statusProperty = ResponseProto && getOwnPropertyDescriptor(ResponseProto, "status");
  const responseStatus = statusProperty && statusProperty.get;
  const TextEncoderCtor = window.TextEncoder;
  const encoder = TextEncoderCtor ? new TextEncoderCtor() : null;
  const encode = TextEncoderCtor && TextEncoderCtor.prototype.encode;
  const setBytes = getPrototypeOf(Uint8Array.prototype).set;
  const byteLength = getOwnPropertyDescriptor(getPrototypeOf(Uint8Array.prototype), "length").get;

  // From this payload size on (UTF-16 units of the JSON text, or bytes) a
  // call is sent to the call address: below it a message is as fast.
  const requestFrom = 64 * 1024;
  // The most the shell takes in one request; larger payloads go as
  // messages, as they always could.
  const requestLimit = 64 * 1024 * 1024;
  const callAddress = "appshell://localhost/__invoke";
  const requestsPossible = typeof fetchFn === "function" && !!responseText && !!responseStatus && !!encoder;

  const rejected = (text) => apply(promiseReject, PromiseCtor, [text]);
  // `then` on a promise of ours. Its own `constructor` is set to undefined
  // first, so the engine makes the next promise itself: no page function
  // (a replaced Promise.prototype.constructor or Symbol.species) takes
  // part in a call's outcome. The descriptor has no prototype, so no page
  // getter adds to it.
  const noConstructor = create(null);
  noConstructor.value = undefined;
  freeze(noConstructor);
  const then = (promise, onOk, onError) => {
    defineProperty(promise, "constructor", noConstructor);
    return apply(promiseThen, promise, [onOk, onError]);
  };

  function bytesOf(value) {
    if (value instanceof ArrayBufferCtor) return new Uint8ArrayCtor(value);
    if (isView(value)) return new Uint8ArrayCtor(value.buffer, value.byteOffset, value.byteLength);
    return null;
  }

  function base64(bytes) {
    let text = "";
    for (let i = 0; i < bytes.length; i++) text += fromCharCode(bytes[i]);
    return apply(btoa, window, [text]);
  }

  function errorText(error) {
    if (typeof error === "string") return error;
    if (error && typeof error.message === "string") return error.message;
    return toText(error);
  }

  // The reply of a message: {"ok": true, "v": value} or {"ok": false, "e": text}.
  // Shared by every call, so that a call makes no functions of its own.
  function readReply(reply) {
    let answer = null;
    try {
      answer = parse(reply);
    } catch (error) {
      answer = null;
    }
    if (answer !== null && typeof answer === "object" && answer.ok === true) return answer.v;
    if (answer !== null && typeof answer === "object" && typeof answer.e === "string") throw answer.e;
    throw "invalid reply";
  }

  function postFailed(error) {
    throw errorText(error);
  }

  function sendMessage(message) {
    let sent;
    try {
      sent = apply(post, channel, [message]);
    } catch (error) {
      return rejected(errorText(error));
    }
    return then(sent, readReply, postFailed);
  }

  function viaMessage(message, resolve, reject) {
    then(sendMessage(message), resolve, reject);
  }

  // A POST to the call address; `body` null asks only whether the way is
  // open. The options object has no prototype, so no page getter reads it.
  function request(body) {
    const init = create(null);
    init.method = "POST";
    if (body !== null) init.body = body;
    init.cache = "no-store";
    init.credentials = "omit";
    init.redirect = "error";
    init.referrerPolicy = "no-referrer";
    return apply(fetchFn, window, [callAddress, init]);
  }

  // Whether this document may use the call address: a content security
  // policy, or an origin the shell does not answer, closes it. Asked once,
  // at the first large call; until then nothing is sent there.
  let requestsOpen = null;
  function requestsUsable() {
    if (requestsOpen === null) {
      try {
        requestsOpen = then(request(null), (response) => apply(responseStatus, response, []) === 204, () => false);
      } catch (error) {
        requestsOpen = apply(promiseResolve, PromiseCtor, [false]);
      }
    }
    return requestsOpen;
  }

  // The body of a large call: one line of head, then the payload (a JSON
  // text for "a", raw bytes for "b"). Made when the call is, so that a
  // page changing its buffer afterwards changes nothing.
  function requestBody(cmd, kind, payload) {
    const head = create(null);
    head.k = key;
    head.c = cmd;
    head.t = kind;
    const headText = stringify(head) + "\n";
    if (typeof payload === "string") return headText + payload;
    const headBytes = apply(encode, encoder, [headText]);
    const headLength = apply(byteLength, headBytes, []);
    const body = new Uint8ArrayCtor(new ArrayBufferCtor(headLength + apply(byteLength, payload, [])));
    apply(setBytes, body, [headBytes, 0]);
    apply(setBytes, body, [payload, headLength]);
    return body;
  }

  // The reply of a request: 200 and the value as JSON, or another status
  // and the refusal's text.
  function viaRequest(body, resolve, reject) {
    let sent;
    try {
      sent = request(body);
    } catch (error) {
      reject(errorText(error));
      return;
    }
    then(
      sent,
      (response) => {
        const status = apply(responseStatus, response, []);
        then(
          apply(responseText, response, []),
          (text) => {
            if (status !== 200) {
              reject(text);
              return;
            }
            let value;
            try {
              value = parse(text);
            } catch (error) {
              reject("invalid reply");
              return;
            }
            resolve(value);
          },
          (error) => reject(errorText(error)),
        );
      },
      (error) => reject(errorText(error)),
    );
  }

  // The shell takes calls in the order the page makes them. Messages keep
  // their order among themselves, but a request's call reaches the shell
  // only once its body is in, after messages sent later: so while a large
  // call is unanswered, every later call waits behind it in this queue
  // (its nodes have no prototype and no page function touches them).
  let queueHead = null;
  let queueTail = null;
  let largeBusy = false;
  let draining = false;

  function drain() {
    if (draining) return;
    draining = true;
    while (queueHead !== null && !largeBusy) {
      const node = queueHead;
      queueHead = node.next;
      if (queueHead === null) queueTail = null;
      node.run();
    }
    draining = false;
  }

  function inTurn(run) {
    if (!largeBusy && queueHead === null) {
      run();
      return;
    }
    const node = create(null);
    node.run = run;
    node.next = null;
    if (queueTail === null) queueHead = node;
    else queueTail.next = node;
    queueTail = node;
  }

  // The message is a text written here, around the arguments' JSON text
  // (the key is hex digits; the command and the base64 text need no
  // more than JSON.stringify): no page function ever sees it, no object
  // is copied across, and the shell reads it with one JSON parse.
  function messageOf(cmd, bytes, text) {
    const head = '{"k":"' + key + '","c":' + stringify(cmd);
    if (bytes !== null) return head + ',"b":"' + base64(bytes) + '"}';
    return head + ',"a":' + text + "}";
  }

  function invoke(cmd, args) {
    if (typeof cmd !== "string") return rejected("invoke: the command must be a string");
    let bytes = null;
    let text = null;
    let message = null;
    let body = null;
    try {
      bytes = bytesOf(args);
      if (bytes === null) {
        text = args === undefined ? "{}" : stringify(args);
        if (text === undefined) text = "null";
      }
      // A text's UTF-8 form has up to three bytes a unit: it is measured
      // exactly only where that decides.
      let payload = bytes !== null ? bytes : text;
      let size = bytes !== null ? apply(byteLength, bytes, []) : text.length;
      const large = requestsPossible && size >= requestFrom && size <= requestLimit;
      if (large && bytes === null && size * 3 > requestLimit) {
        payload = apply(encode, encoder, [text]);
        size = apply(byteLength, payload, []);
      }
      if (large && size <= requestLimit) {
        body = requestBody(cmd, bytes !== null ? "b" : "a", payload);
        if (bytes !== null) bytes = new Uint8ArrayCtor(bytes);  // for a message after all
      } else {
        message = messageOf(cmd, bytes, text);
      }
    } catch (error) {
      return rejected("invoke: " + errorText(error));
    }
    // Nothing waits ahead of it: straight out.
    if (message !== null && !largeBusy && queueHead === null) return sendMessage(message);
    return new PromiseCtor((resolve, reject) => {
      if (message !== null) {
        inTurn(() => viaMessage(message, resolve, reject));
        return;
      }
      inTurn(() => {
        largeBusy = true;
        const done = () => {
          largeBusy = false;
          drain();
        };
        const asMessage = () => {
          let late;
          try {
            late = messageOf(cmd, bytes, text);
          } catch (error) {
            done();
            reject("invoke: " + errorText(error));
            return;
          }
          viaMessage(late, resolve, reject);
          done();
        };
        then(
          requestsUsable(),
          (open) => {
            if (!open) {
              asMessage();
              return;
            }
            viaRequest(
              body,
              (value) => {
                done();
                resolve(value);
              },
              (error) => {
                done();
                reject(error);
              },
            );
          },
          asMessage,
        );
      });
    });
  }

  // Listeners of this document, by the id the shell knows them under.
  const listeners = create(null);
  let nextId = 1;

  function unlisten(event, id) {
    delete listeners[id];
    return invoke("plugin:event|unlisten", { event: event, eventId: id });
  }

  function listen(event, handler) {
    if (typeof event !== "string") return rejected("listen: the event name must be a string");
    if (typeof handler !== "function") return rejected("listen: the handler must be a function");
    const id = nextId++;
    listeners[id] = { event: event, handler: handler };
    return then(
      invoke("plugin:event|listen", { event: event, handler: id }),
      () => () => unlisten(event, id),
      (error) => {
        delete listeners[id];
        throw error;
      },
    );
  }

  function emit(event, payload) {
    return invoke("plugin:event|emit", { event: event, payload: payload });
  }

  function emitTo(target, event, payload) {
    return invoke("plugin:event|emit_to", { target: target, event: event, payload: payload });
  }

  // Called by the shell with the key, the event, its payload as JSON text
  // and the ids of the listeners it is for.
  function deliver(k, event, payloadText, idsText) {
    if (k !== key) return false;
    let payload;
    let ids;
    try {
      payload = parse(payloadText);
      ids = parse(idsText);
    } catch (error) {
      return false;
    }
    for (let i = 0; i < ids.length; i++) {
      const entry = listeners[ids[i]];
      if (entry === undefined || entry.event !== event) continue;
      try {
        entry.handler({ event: event, id: ids[i], payload: payload });
      } catch (error) {
        // A failing handler must not keep the others from their event.
        apply(setTimeoutFn, window, [() => { throw error; }, 0]);
      }
    }
    return true;
  }

  defineProperty(window, "__TOLVA_SHELL_DELIVER__", {
    value: deliver,
    writable: false,
    configurable: false,
    enumerable: false,
  });
  defineProperty(window, "__TOLVA_SHELL__", {
    value: freeze({
      invoke: invoke,
      event: freeze({ listen: listen, unlisten: unlisten, emit: emit, emitTo: emitTo }),
    }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
