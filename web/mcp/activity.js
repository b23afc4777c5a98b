// The activity pill: while an AI app's tool calls run, a small status pill at the bottom centre of
// the main window names the newest running call (a spinner while any runs, a green dot once none
// does) and keeps the last title 2.5 seconds after the last call ends. An end that never came is
// forgotten 10 minutes after its start. The same root component opens the Connect AI apps panel
// on "duzive:open-connect-ai-apps" and, in the main window, starts the request bridge.
import { MCP_ACTIVITY_EVENT, OPEN_CONNECT_AI_APPS_EVENT, startMcpBridge } from "./calls.js";
import { t, useStoredLanguage } from "./texts.js";

const STALE_MS = 600_000;
const LINGER_MS = 2_500;

// The pill's state; `clock` gives {now(), setTimeout, clearTimeout} (a test's fake clock).
export class ActivityTracker {
  constructor({ clock = { now: () => Date.now(), setTimeout, clearTimeout }, onChange = () => {} } = {}) {
    this.clock = clock;
    this.onChange = onChange;
    this.running = [];
    this.lastTitle = null;
    this.hideTimer = null;
  }

  event({ id, title, running }) {
    if (this.hideTimer !== null) this.clock.clearTimeout(this.hideTimer);
    this.hideTimer = null;
    this.lastTitle = title;
    const now = this.clock.now();
    this.running = this.running.filter((entry) => entry.id !== id && now - entry.startedAt < STALE_MS);
    if (running) {
      this.running.push({ id, title, startedAt: now });
    } else {
      this.hideTimer = this.clock.setTimeout(() => {
        this.hideTimer = null;
        this.lastTitle = null;
        this.onChange(this.view());
      }, LINGER_MS);
    }
    this.onChange(this.view());
  }

  // {title, busy}; title null when there is nothing to show.
  view() {
    const newest = this.running.at(-1);
    return { title: newest?.title ?? this.lastTitle, busy: this.running.length > 0 };
  }
}

function el(doc, tag, className, text) {
  const node = doc.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

// Mounts the pill into `root` and listens for activity and for the panel's opening event.
// `openPanel` opens the Connect AI apps panel. Answers a function that unmounts.
export function McpActivity({ root = globalThis.document.body, openPanel, clock, label = globalThis.window?.__DOZEZAVIV__?.label } = {}) {
  const doc = root.ownerDocument ?? globalThis.document;
  const pill = el(doc, "div", "mcp-activity");
  pill.setAttribute("role", "status");
  pill.setAttribute("aria-label", t("mcp.activity.label"));
  pill.hidden = true;
  const mark = el(doc, "span", "mcp-activity-dot");
  const working = el(doc, "span", "mcp-activity-working", t("mcp.activity.working"));
  const title = el(doc, "span", "mcp-activity-title");
  pill.append(mark, working, title);
  root.append(pill);

  // The pill speaks the person's language from the first call on.
  const speak = () => {
    pill.setAttribute("aria-label", t("mcp.activity.label"));
    working.textContent = t("mcp.activity.working");
  };
  const tracker = new ActivityTracker({
    clock,
    onChange: (view) => {
      speak();
      pill.hidden = !view.title;
      title.textContent = view.title ?? "";
      mark.className = view.busy ? "mcp-activity-spinner" : "mcp-activity-dot";
    },
  });
  const onActivity = (event) => {
    tracker.event(event.detail);
    useStoredLanguage().then(speak);
  };
  const onOpen = () => openPanel?.();
  const page = doc.defaultView ?? globalThis.window;
  page.addEventListener(MCP_ACTIVITY_EVENT, onActivity);
  page.addEventListener(OPEN_CONNECT_AI_APPS_EVENT, onOpen);
  if (label === "main") startMcpBridge();
  return {
    pill,
    tracker,
    unmount() {
      page.removeEventListener(MCP_ACTIVITY_EVENT, onActivity);
      page.removeEventListener(OPEN_CONNECT_AI_APPS_EVENT, onOpen);
      pill.remove();
    },
  };
}
