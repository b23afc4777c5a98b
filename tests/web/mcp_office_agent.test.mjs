// Agent requests between our page and an office editor frame: both real halves, joined by two fake
// windows whose postMessage delivers a message event (data cloned, sender's origin and window) only
// when the target origin matches, as a browser does. The frame's editor is a fake.
import assert from "node:assert/strict";
import { test } from "node:test";

import { until } from "./kit.mjs";

const { agentHost, answerAgentRequests, officeLink, originOf } = await import("../../web/mcp/tools/office_agent.js");

const HOST_ORIGIN = "dozezaviv://localhost";
const FRAME_ORIGIN = "dozezaviv://localhost";

class FakeWindow extends EventTarget {
  constructor(origin) {
    super();
    this.origin = origin;
    this.received = [];
  }
  // `from` posts `data` to this window.
  deliver(from, data, targetOrigin) {
    if (targetOrigin !== "*" && targetOrigin !== this.origin) return;
    this.received.push(data);
    setImmediate(() => {
      const event = new Event("message");
      Object.assign(event, { data: structuredClone(data), origin: from.origin, source: from });
      this.dispatchEvent(event);
    });
  }
}

// A host page and its frame; the frame's parent is the host.
function pair(editor, options = {}) {
  const host = new FakeWindow(HOST_ORIGIN);
  const frame = new FakeWindow(FRAME_ORIGIN);
  host.postMessage = (data, target) => host.deliver(frame, data, target);
  frame.postMessage = (data, target) => frame.deliver(host, data, target);
  frame.parent = host;
  if (editor) answerAgentRequests(editor, { self: frame, parent: host, ...options });
  const element = { contentWindow: frame };
  return { host, frame, element, agent: agentHost(element, FRAME_ORIGIN, host) };
}

function fakeEditor({ context = "", ready = Promise.resolve() } = {}) {
  const runs = [];
  return {
    runs,
    whenReady: () => ready,
    guide: () => "Build slides with actions.",
    context: () => context,
    tools: () => [{ name: "add_slide", description: "Adds a slide", inputSchema: { type: "object", properties: { title: { type: "string" } } } }],
    run: async (id, name, input) => {
      runs.push({ id, name, input });
      return { output: input.title ? `added ${input.title}` : "", isError: false };
    },
    look: (index) => (index === 9 ? null : { image: { mime: "image/png", base64: "iVBO" }, notes: index === 1 ? ["Title cut off"] : [], index }),
  };
}

test("an office link reads the guide, runs actions and looks at slides through the frame", async () => {
  const editor = fakeEditor();
  const { agent } = pair(editor);
  const link = officeLink({ kind: "slides", tabId: "office-pptx-1", title: () => "Deck", host: agent });
  const guide = await link.guide();
  assert.ok(guide.text.startsWith("WORKING FROM AN OUTSIDE APP — REQUIRED\n- You cannot see the deck unless you look."));
  assert.ok(guide.text.includes("\n\nBuild slides with actions.\n\nACTIONS (run with the _action tool: action = name, input = object)\n- add_slide: Adds a slide\n  input: {\"type\":\"object\",\"properties\":{\"title\":{\"type\":\"string\"}}}\n\n"));
  assert.ok(guide.text.endsWith("CURRENT CONTENT\n(empty)"));
  const cases = [
    { name: "add_slide", input: { title: "Intro" }, outcome: { text: "added Intro", isError: false } },
    { name: "add_slide", input: undefined, outcome: { text: "Done.", isError: false } },
    { name: "nope", input: {}, outcome: { text: "No action named nope. Read the guide for the list.", isError: true } },
  ];
  for (const { name, input, outcome } of cases) assert.deepEqual(await link.call(name, input), outcome, name);
  assert.deepEqual(editor.runs.map((r) => r.input), [{ title: "Intro" }, {}]);
  assert.match(editor.runs[0].id, /^mcp-agent-\d+-[0-9a-z]{6}$/);
  assert.deepEqual(await link.look(1), {
    text: "Layout check found 1 problem(s) on slide 2 (slideIndex 1); fix them, then look again:\n- Title cut off",
    images: [{ mime: "image/png", data: "iVBO" }],
  });
  assert.equal((await link.look(0)).text, "Layout check found no problems on slide 1. Still check the picture for text that is cut off, crowded or hard to read.");
  assert.deepEqual(await link.look(9), { text: "No such page", isError: true });
});

test("the frame runs a repeated request once and the host acknowledges each answer", async () => {
  const editor = fakeEditor();
  const { host, frame, agent } = pair(editor);
  const message = { kind: "duzive-office:event", name: "duzive:agent", payload: { requestId: "agent-1-aaaaaa", op: "call", name: "add_slide", input: { title: "A" } } };
  frame.postMessage(message, FRAME_ORIGIN);
  frame.postMessage(message, FRAME_ORIGIN);
  await until(() => host.received.length >= 1, "the frame's answer");
  await new Promise((done) => setTimeout(done, 50));
  assert.equal(editor.runs.length, 1);
  assert.equal(host.received.length, 1);
  assert.deepEqual(host.received[0], { kind: "duzive-office:request", id: 1, method: "agent.reply", args: ["agent-1-aaaaaa", { output: "added A", isError: false }] });
  assert.ok(frame.received.some((m) => m.kind === "duzive-office:reply" && m.id === 1 && m.ok === true));
  agent.close();
});

test("answers from another window or another origin are ignored and the request times out", async () => {
  const { host, frame, element, agent } = pair(null);
  const rogue = new FakeWindow("https://elsewhere.test");
  // Another frame of our own origin: the origin matches, the window does not.
  const sibling = new FakeWindow(FRAME_ORIGIN);
  const strayFrame = new FakeWindow("https://navigated.test");
  const pending = agent.request("call", { name: "add_slide", input: { secret: 1 } }, 300);
  await until(() => frame.received.length >= 1, "the request in the frame");
  const { requestId } = frame.received[0].payload;
  const forged = { kind: "duzive-office:request", id: 5, method: "agent.reply", args: [requestId, { output: "forged" }] };
  host.deliver(rogue, forged, "*");
  host.deliver(sibling, forged, "*");
  element.contentWindow = strayFrame;
  host.deliver(strayFrame, forged, "*");
  assert.deepEqual(await pending, { error: "The editor did not respond in time" });
  assert.equal(strayFrame.received.length, 0, "nothing is posted to a page of another origin");
  assert.ok(frame.received.every((m) => m.kind === "duzive-office:event"), "forged answers are not acknowledged");
  agent.close();
});

test("a frame that is missing or never ready answers with the editor's texts", async () => {
  const none = agentHost({ contentWindow: null }, FRAME_ORIGIN, new FakeWindow(HOST_ORIGIN));
  assert.deepEqual(await none.request("guide"), { error: "The editor is not ready" });
  const { agent } = pair(fakeEditor({ ready: new Promise(() => {}) }), { readyMs: 50 });
  const link = officeLink({ kind: "document", tabId: "office-docx-1", title: () => "Doc", host: agent, look: false });
  assert.deepEqual(await link.guide(), { text: "The editor is still loading; try again in a moment", isError: true });
  assert.equal(link.look, undefined);
  agent.close();
  assert.equal(originOf("dozezaviv://localhost/vendor/office/index.html"), "dozezaviv://localhost");
  assert.equal(originOf("http://127.0.0.1:8123/editor/"), "http://127.0.0.1:8123");
});
