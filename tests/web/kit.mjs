// What the node tests of our pages stand on: the page globals a browser would give (an in-memory
// localStorage and sessionStorage, window and document as event targets, navigator), the real
// dispatcher through a dozezaviv-invoke child as the bridge's transport, and the fake exam
// backend as a child driven over its control lines. Paths of the two programs come from the
// environment (DOZEZAVIV_INVOKE_TOOL, DZ_FAKE_EXAM_BACKEND), as CTest sets them.
import { spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, rmSync, writeFileSync, chmodSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";

export class MemoryStorage {
  #items = new Map();
  get length() { return this.#items.size; }
  key(i) { return [...this.#items.keys()][i] ?? null; }
  getItem(k) { return this.#items.has(String(k)) ? this.#items.get(String(k)) : null; }
  setItem(k, v) { this.#items.set(String(k), String(v)); }
  removeItem(k) { this.#items.delete(String(k)); }
  clear() { this.#items.clear(); }
}

// A DOM just big enough for toasts: elements keep their text; writing HTML is refused, so a test
// fails if backend text is ever parsed as markup.
class Element {
  constructor(tag) {
    this.tagName = tag.toUpperCase();
    this.children = [];
    this.attributes = {};
    this.textContent = "";
    this.id = "";
    this.className = "";
  }
  set innerHTML(_) { throw new Error("HTML was written into the page"); }
  setAttribute(name, value) { this.attributes[name] = String(value); }
  append(...nodes) { this.children.push(...nodes); }
  appendChild(node) { this.children.push(node); node.parent = this; return node; }
  remove() { if (this.parent) this.parent.children = this.parent.children.filter((c) => c !== this); }
}

function find(node, id) {
  if (node.id === id) return node;
  for (const child of node.children) {
    const hit = find(child, id);
    if (hit) return hit;
  }
  return null;
}

// Installs the page globals once per test process.
export function installPage() {
  if (globalThis.window) return globalThis.window;
  const page = new EventTarget();
  const doc = new EventTarget();
  doc.visibilityState = "visible";
  doc.body = new Element("body");
  doc.createElement = (tag) => new Element(tag);
  doc.getElementById = (id) => find(doc.body, id);
  globalThis.window = page;
  globalThis.document = doc;
  globalThis.localStorage = new MemoryStorage();
  globalThis.sessionStorage = new MemoryStorage();
  Object.defineProperty(globalThis, "navigator", { value: { onLine: true, platform: "Linux x86_64" }, configurable: true });
  return page;
}

// One JSON line per call; replies come in the order the calls were sent.
export class InvokeChild {
  constructor({ env = {}, dataDir } = {}) {
    this.dataDir = dataDir ?? mkdtempSync(join(tmpdir(), "dz-web-"));
    this.calls = [];
    this.events = [];
    this.pending = [];
    this.child = spawn(process.env.DOZEZAVIV_INVOKE_TOOL, ["--data-dir", this.dataDir, "--events"], {
      env: { ...process.env, ...env }, stdio: ["pipe", "pipe", "pipe"],
    });
    this.child.stderr.resume();
    this.exited = new Promise((done) => this.child.on("exit", done));
    createInterface({ input: this.child.stdout }).on("line", (line) => this.#onLine(line));
    this.deliver = null;
  }

  #onLine(line) {
    const value = JSON.parse(line);
    if ("event" in value) {
      this.events.push(value);
      this.deliver?.(value.event, value.payload);
      return;
    }
    const call = this.pending.shift();
    if (!call) return;
    if ("ok" in value) call.resolve(value.ok); else call.reject(value.error);
  }

  invoke(cmd, args) {
    this.calls.push({ cmd, args });
    return new Promise((resolve, reject) => {
      this.pending.push({ resolve, reject });
      this.child.stdin.write(`${JSON.stringify({ cmd, args })}\n`);
    });
  }

  async close() {
    this.child.stdin.end();
    await this.exited;
  }
}

// The bridge transport over a child, with some commands answered by a script instead:
// script[cmd](args) answers (or throws) in place of the real command.
export function transportOver(child, { backendUrl, script = {} } = {}) {
  return {
    config: Object.freeze({ backendUrl }),
    calls: child.calls,
    invoke(cmd, args) {
      if (script[cmd]) {
        child.calls.push({ cmd, args, scripted: true });
        return Promise.resolve().then(() => script[cmd](args));
      }
      return child.invoke(cmd, args);
    },
    emit() {},
    log() {},
  };
}

export class FakeBackend {
  constructor() {
    this.child = spawn(process.env.DZ_FAKE_EXAM_BACKEND, ["--control"], { stdio: ["pipe", "pipe", "pipe"] });
    this.child.stderr.resume();
    this.exited = new Promise((done) => this.child.on("exit", done));
    this.lines = createInterface({ input: this.child.stdout });
    this.waiting = [];
    this.ready = new Promise((resolve) => {
      this.lines.once("line", (line) => {
        this.url = line.split("=")[1];
        this.lines.on("line", (next) => this.waiting.shift()?.(JSON.parse(next)));
        resolve(this);
      });
    });
  }
  control(line) {
    return new Promise((resolve) => {
      this.waiting.push(resolve);
      this.child.stdin.write(`${JSON.stringify(line)}\n`);
    });
  }
  seed(records) { return this.control({ seed: records }); }
  fail(method, path, times = 1, skip = 0) { return this.control({ fail: { method, path, times, skip } }); }
  reply(method, path, status, body, times = 1) { return this.control({ reply: { method, path, status, body, times } }); }
  requests() { return this.control({ requests: true }); }
  records() { return this.control({ records: true }); }
  clear() { return this.control({ clear: true }); }
  async close() {
    this.child.stdin.end();
    await this.exited;
  }
}

// A folder whose xdg-open records the path it was given in opened.txt, put first on PATH so that
// `open_file` starts it instead of the desktop's opener.
export function recordingOpener() {
  const dir = mkdtempSync(join(tmpdir(), "dz-opener-"));
  mkdirSync(join(dir, "bin"));
  const script = join(dir, "bin", "xdg-open");
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${join(dir, "opened.txt")}'\n`);
  chmodSync(script, 0o755);
  return { dir, bin: join(dir, "bin"), log: join(dir, "opened.txt"), remove: () => rmSync(dir, { recursive: true, force: true }) };
}

// Polls until check() is truthy (real time, not mocked), failing after the deadline.
export async function until(check, what, deadlineMs = 20_000) {
  const end = performance.now() + deadlineMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (performance.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((done) => setImmediate(done));
  }
}
