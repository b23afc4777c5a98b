// The bridge between our pages and the native side: invoke commands, listen for events and emit
// events. In the app the transport is WebKit's message handler: the native side gives each of our
// pages a per-launch key, and a message without it is refused. A page-less runner (our node tests,
// the benchmarks) plugs in its own transport with setTransport, so the same modules run against
// the real dispatcher through another channel.
const page = globalThis.window;

let nextCallback = 1;
const pending = new Map();
const listeners = new Map();  // event name -> Set of handlers

// Delivers an event from the native side to this page's listeners.
export function deliver(event, payload) {
  for (const listener of listeners.get(event) ?? []) {
    try {
      listener({ event, payload });
    } catch (error) {
      console.error(`Listener for ${event} failed`, error);
    }
  }
}

// The WebKit transport: one posted message per call, settled by script evaluation.
function webkitTransport() {
  const handler = page?.webkit?.messageHandlers?.dozezaviv;
  const config = page?.__DOZEZAVIV__;
  const post = (message) => {
    if (!handler || !config?.key) throw new Error("The native bridge is not available on this page");
    handler.postMessage(JSON.stringify({ ...message, key: config.key }));
  };
  return {
    config: config ?? {},
    invoke(cmd, args) {
      return new Promise((resolve, reject) => {
        const callback = nextCallback++;
        pending.set(callback, { resolve, reject });
        try {
          post({ kind: "invoke", cmd, args, callback });
        } catch (error) {
          pending.delete(callback);
          reject(String(error.message ?? error));
        }
      });
    },
    emit(event, payload) { post({ kind: "emit", event, payload }); },
    log(level, message) { post({ kind: "log", level, message }); },
  };
}

// Settles the promise of one call; the native side calls it by script evaluation.
function settle(callback, ok, value) {
  const call = pending.get(callback);
  if (!call) return;
  pending.delete(callback);
  if (ok) call.resolve(value); else call.reject(value);
}

if (page && !Object.hasOwn(page, "__dozezaviv_settle")) {
  Object.defineProperty(page, "__dozezaviv_settle", { value: settle });
  Object.defineProperty(page, "__dozezaviv_deliver", { value: deliver });
}

let transport = webkitTransport();

// Replaces the transport: {invoke(cmd, args) -> Promise, emit?(event, payload), log?(level,
// message), config?: {backendUrl, ...}}. Events reach listeners through deliver().
export function setTransport(next) {
  transport = next;
}

// What the native side hands our pages besides the key (such as `backendUrl`), frozen.
export function pageConfig() {
  return transport.config ?? {};
}

export function invoke(cmd, args = {}) {
  try {
    return Promise.resolve(transport.invoke(cmd, args));
  } catch (error) {
    return Promise.reject(String(error.message ?? error));
  }
}

// Answers a function that stops listening.
export function listen(event, listener) {
  if (!listeners.has(event)) listeners.set(event, new Set());
  listeners.get(event).add(listener);
  return () => listeners.get(event)?.delete(listener);
}

export function emit(event, payload = null) {
  transport.emit?.(event, payload);
}

// Writes a record to the application's log.
export function log(level, message) {
  transport.log?.(level, String(message));
}
