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
// Every message carries the bridge key, which the shell hands to this
// script alone. It lives only in this closure: page scripts run later and
// can neither read it nor replace the functions captured below, and other
// frames (which reach the same message handler) never see it.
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

  const rejected = (text) => apply(promiseReject, PromiseCtor, [text]);
  const then = (promise, onOk, onError) => apply(promiseThen, promise, [onOk, onError]);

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

  function invoke(cmd, args) {
    if (typeof cmd !== "string") return rejected("invoke: the command must be a string");
    // No prototype: however the message is serialized, no page function
    // (a toJSON or a getter on Object.prototype) ever sees it.
    const message = create(null);
    message.k = key;
    message.c = cmd;
    try {
      const bytes = bytesOf(args);
      if (bytes !== null) {
        message.b = base64(bytes);
      } else {
        let text = args === undefined ? "{}" : stringify(args);
        if (text === undefined) text = "null";
        message.a = text;
      }
    } catch (error) {
      return rejected("invoke: " + errorText(error));
    }
    let sent;
    try {
      sent = apply(post, channel, [message]);
    } catch (error) {
      return rejected(errorText(error));
    }
    return new PromiseCtor((resolve, reject) => {
      then(
        sent,
        (reply) => {
          let answer = null;
          try {
            answer = parse(reply);
          } catch (error) {
            answer = null;
          }
          if (answer !== null && typeof answer === "object" && answer.ok === true) resolve(answer.v);
          else if (answer !== null && typeof answer === "object" && typeof answer.e === "string") reject(answer.e);
          else reject("invalid reply");
        },
        (error) => reject(errorText(error)),
      );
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
