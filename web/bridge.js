// The bridge between our pages and the native side: invoke commands, listen for events and emit
// events. The native side gives each of our pages a per-launch key; a message without it is refused.
const handler = window.webkit?.messageHandlers?.dozezaviv;
const key = window.__DOZEZAVIV__?.key;

let nextCallback = 1;
const pending = new Map();
const listeners = new Map();  // event name -> Set of handlers

function post(message) {
  if (!handler || !key) throw new Error("The native bridge is not available on this page");
  handler.postMessage(JSON.stringify({ ...message, key }));
}

// Settles the promise of one call; the native side calls it by script evaluation.
function settle(callback, ok, value) {
  const call = pending.get(callback);
  if (!call) return;
  pending.delete(callback);
  if (ok) call.resolve(value); else call.reject(value);
}

// Delivers an event from the native side to this page's listeners.
function deliver(event, payload) {
  for (const listener of listeners.get(event) ?? []) {
    try {
      listener({ event, payload });
    } catch (error) {
      console.error(`Listener for ${event} failed`, error);
    }
  }
}

Object.defineProperty(window, "__dozezaviv_settle", { value: settle });
Object.defineProperty(window, "__dozezaviv_deliver", { value: deliver });

export function invoke(cmd, args = {}) {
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
}

// Answers a function that stops listening.
export function listen(event, listener) {
  if (!listeners.has(event)) listeners.set(event, new Set());
  listeners.get(event).add(listener);
  return () => listeners.get(event)?.delete(listener);
}

export function emit(event, payload = null) {
  post({ kind: "emit", event, payload });
}

// Writes a record to the application's log.
export function log(level, message) {
  post({ kind: "log", level, message: String(message) });
}
