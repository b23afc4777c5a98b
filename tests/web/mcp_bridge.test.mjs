// The page's half of the AI-app requests: result shaping, dispatch by role, replies, confirmations,
// the editor registry and the activity pill's state. The native side is a scripted transport (the
// profile lookups and `mcp_reply`), events come through the bridge's deliver, the clock is fake.
import assert from "node:assert/strict";
import { beforeEach, mock, test } from "node:test";

import { installPage } from "./kit.mjs";

const page = installPage();
const { deliver, setTransport } = await import("../../web/bridge.js");
const { noteSignIn } = await import("../../web/exam/app_context.js");
const mcp = await import("../../web/mcp/calls.js");
const editors = await import("../../web/mcp/editors.js");
const { ActivityTracker } = await import("../../web/mcp/activity.js");

const native = { userType: "institution_faculty", replies: [], calls: [], replyFails: false };
setTransport({
  config: {},
  invoke(cmd, args) {
    native.calls.push({ cmd, args });
    switch (cmd) {
      case "get_system_config": return { license_key: "ACCOUNT-1" };
      case "get_secure_session_info": return null;
      case "get_user_profile_secure":
        if (!native.userType) throw new Error("no profile");
        return JSON.stringify({ success: true, data: { user: { user_type: native.userType } } });
      case "mcp_reply":
        if (native.replyFails) throw new Error("no such request");
        native.replies.push(args);
        return null;
      default: throw new Error(`unexpected ${cmd}`);
    }
  },
});

// A sign-in forgets the cached profile and role, so the next call reads the new role.
const asRole = (type) => {
  native.userType = type;
  noteSignIn({ license: { license_key: "ACCOUNT-1" } });
};
const errors = [];
console.error = (...args) => errors.push(args.map(String).join(" "));
const activity = [];
page.addEventListener(mcp.MCP_ACTIVITY_EVENT, (event) => activity.push(event.detail));

class Boom extends Error {}
const tools = [
  { name: "open_tool", description: "Open to all", inputSchema: mcp.obj({}), run: (args) => ({ got: args }) },
  { name: "staff_tool", title: "Staff tool", description: "Staff only", roles: mcp.STAFF,
    inputSchema: mcp.obj({ a: { type: "string" } }, ["a"]), annotations: { readOnlyHint: true }, run: () => "staff" },
  { name: "failing", description: "Fails", inputSchema: mcp.obj({}), run: () => { throw new Boom("broke"); } },
  { name: "refusing", description: "Refuses", inputSchema: mcp.obj({}), run: () => { throw new mcp.McpUserError("no such id"); } },
  { name: "grade", description: "Asks", roles: mcp.STAFF, inputSchema: mcp.obj({}), run: async () => {
    await mcp.confirmInApp("releaseGrade", { score: 7 });
    native.graded = true;
    return "graded";
  } },
];

beforeEach(() => {
  mcp.clearTools();
  mcp.addTools(tools);
  asRole("institution_faculty");
  errors.length = 0;
  activity.length = 0;
});

const until = async (check) => {
  for (let i = 0; i < 200 && !check(); i++) await new Promise((done) => setTimeout(done, 5));
  assert.ok(check());
};

test("tool values become call results", () => {
  const hi = "\ud83d\ude00";
  const cases = [
    { name: "text", value: "hello", text: "hello" },
    { name: "null", value: null, text: "Done." },
    { name: "undefined", value: undefined, text: "Done." },
    { name: "empty text", value: "", text: "Done." },
    { name: "outcome", value: { text: "t", isError: true }, text: "t", isError: true },
    { name: "text and another key is a plain value", value: { text: "t", data: 1 }, text: '{\n "text": "t",\n "data": 1\n}' },
    { name: "list", value: [1, { a: 2 }], text: '[\n 1,\n {\n  "a": 2\n }\n]' },
    { name: "100000 units whole", value: "x".repeat(100_000), text: "x".repeat(100_000) },
    { name: "100001 units cut", value: "x".repeat(100_001),
      text: `${"x".repeat(100_000)}\n… (cut at 100000 characters; ask for less)` },
    { name: "cut inside a surrogate pair", value: `${"x".repeat(99_999)}${hi}y`,
      text: `${"x".repeat(99_999)}\n… (cut at 100000 characters; ask for less)` },
    { name: "pair ending at the cut kept", value: `${"x".repeat(99_998)}${hi}y`,
      text: `${"x".repeat(99_998)}${hi}\n… (cut at 100000 characters; ask for less)` },
  ];
  for (const c of cases) {
    const result = mcp.toCallResult(c.value);
    assert.deepEqual(result, { content: [{ type: "text", text: c.text }], isError: c.isError ?? false }, c.name);
  }
  assert.deepEqual(mcp.toCallResult({ text: "pic", images: [{ mime: "image/png", data: "AAA" }, { mime: "image/jpeg", data: "BBB" }] }), {
    content: [{ type: "text", text: "pic" }, { type: "image", data: "AAA", mimeType: "image/png" },
      { type: "image", data: "BBB", mimeType: "image/jpeg" }],
    isError: false,
  });
});

test("the tool list follows the role", async () => {
  const cases = [
    { role: "institution_faculty", names: ["open_tool", "staff_tool", "failing", "refusing", "grade"] },
    { role: "institution_student", names: ["open_tool", "failing", "refusing"] },
    { role: null, names: ["open_tool", "failing", "refusing"] },
  ];
  for (const c of cases) {
    asRole(c.role);
    const { tools: listed } = await mcp.handle("tools/list", null);
    assert.deepEqual(listed.map((tool) => tool.name), c.names, String(c.role));
  }
  asRole("institution_admin");
  const { tools: listed } = await mcp.handle("tools/list", null);
  assert.deepEqual(listed[1], { name: "staff_tool", title: "Staff tool", description: "Staff only",
    inputSchema: { type: "object", properties: { a: { type: "string" } }, required: ["a"] },
    annotations: { title: "Staff tool", readOnlyHint: true } });
  assert.deepEqual(listed[0].inputSchema, { type: "object", properties: {} });
  const profile = native.calls.filter((call) => call.cmd === "get_user_profile_secure").at(-1);
  assert.deepEqual(profile.args, { licenseKey: "ACCOUNT-1" });
});

test("the role is kept for a minute", async () => {
  mock.timers.enable({ apis: ["Date"], now: 1_000_000 });
  try {
    assert.equal(await mcp.currentRole(), "institution_faculty");
    native.userType = "institution_student";
    mock.timers.tick(59_999);
    assert.equal(await mcp.currentRole(), "institution_faculty");
    mock.timers.tick(1);
    assert.equal(await mcp.currentRole(), "institution_student");
  } finally {
    mock.timers.reset();
  }
});

test("calls answer by outcome, and unknown or forbidden tools are the same error", async () => {
  asRole("institution_student");
  const cases = [
    { name: "forbidden", params: { name: "staff_tool" }, error: { code: -32602, message: "Unknown tool: staff_tool" } },
    { name: "unknown", params: { name: "nope" }, error: { code: -32602, message: "Unknown tool: nope" } },
    { name: "no name", params: null, error: { code: -32602, message: "Unknown tool: undefined" } },
    { name: "no arguments", params: { name: "open_tool" }, result: { content: [{ type: "text", text: '{\n "got": {}\n}' }], isError: false } },
    { name: "failing", params: { name: "failing" }, result: { content: [{ type: "text", text: "broke" }], isError: true }, logged: true },
    { name: "user error", params: { name: "refusing" }, result: { content: [{ type: "text", text: "no such id" }], isError: true }, logged: false },
  ];
  for (const c of cases) {
    errors.length = 0;
    if (c.error) {
      await assert.rejects(mcp.handle("tools/call", c.params), (error) => {
        assert.equal(error.code, c.error.code, c.name);
        assert.equal(error.message, c.error.message, c.name);
        return true;
      });
    } else {
      assert.deepEqual(await mcp.handle("tools/call", c.params), c.result, c.name);
      assert.equal(errors.some((line) => line.startsWith("[mcp] tool failed")), c.logged ?? false, c.name);
    }
  }
});

test("calls are announced with a rising number, running then done", async () => {
  await mcp.handle("tools/call", { name: "open_tool", arguments: { x: 1 } });
  asRole("institution_admin");
  await mcp.handle("tools/call", { name: "staff_tool", arguments: { a: "b" } });
  const [first, , second] = activity;
  assert.deepEqual(activity, [
    { id: first.id, title: "open_tool", running: true }, { id: first.id, title: "open_tool", running: false },
    { id: first.id + 1, title: "Staff tool", running: true }, { id: first.id + 1, title: "Staff tool", running: false },
  ]);
  assert.equal(second.id, first.id + 1);
});

test("requests are answered with mcp_reply, once per start", async () => {
  mcp.startMcpBridge();
  mcp.startMcpBridge();
  native.replies.length = 0;
  deliver("mcp-request", { id: "r1", method: "tools/call", params: { name: "nope" } });
  deliver("mcp-request", { id: "r2", method: "tools/call", params: { name: "open_tool", arguments: { k: 2 } } });
  await until(() => native.replies.length === 2);
  await new Promise((done) => setTimeout(done, 20));
  assert.equal(native.replies.length, 2);
  const byId = Object.fromEntries(native.replies.map((reply) => [reply.id, reply.payload]));
  assert.deepEqual(byId.r1, { error: { code: -32602, message: "Unknown tool: nope" } });
  assert.deepEqual(byId.r2, { result: { content: [{ type: "text", text: '{\n "got": {\n  "k": 2\n }\n}' }], isError: false } });

  native.replyFails = true;
  deliver("mcp-request", { id: "r3", method: "tools/list", params: null });
  await until(() => errors.some((line) => line.startsWith("[mcp] reply failed")));
  native.replyFails = false;
  page.__duziveMcpUnlisten();
});

test("a confirmation asks with the action, and a decline runs nothing", async () => {
  const asked = [];
  const cases = [
    { answer: false, result: { content: [{ type: "text", text: "The person declined this in Duzive. Do not retry unless they ask." }], isError: true }, graded: undefined },
    { answer: true, result: { content: [{ type: "text", text: "graded" }], isError: false }, graded: true },
  ];
  for (const c of cases) {
    native.graded = undefined;
    page.confirm = (text) => { asked.push(text); return c.answer; };
    assert.deepEqual(await mcp.handle("tools/call", { name: "grade" }), c.result);
    assert.equal(native.graded, c.graded);
  }
  assert.equal(asked[0], "Request from an AI app\n\nAn AI app connected to Duzive wants to release a grade of 7 to a student. Allow it?");
  assert.equal(errors.length, 0);
  page.confirm = () => true;
  await mcp.confirmInApp("publishCurriculum", { name: "<b>Algebra</b>" });
});

test("the registry keeps one link per tab and resolves the editor a tool acts on", async () => {
  let onScreen = null;
  const shown = [];
  editors.setTabSwitcher({ active: () => onScreen, show: (id) => { shown.push(id); onScreen = id; } });
  const link = (kind, tabId) => ({ kind, tabId, title: () => tabId });
  const canvas = link("canvas", "c1");
  const drop = editors.registerMcpEditor(canvas);
  const replaced = link("canvas", "c1");
  const dropReplaced = editors.registerMcpEditor(replaced);
  drop();
  assert.deepEqual(editors.listMcpEditors(), [replaced]);
  dropReplaced();
  assert.deepEqual(editors.listMcpEditors(), []);

  const waiting = editors.waitForEditor("d1", 5_000);
  const doc1 = link("document", "d1");
  const doc2 = link("document", "d2");
  editors.registerMcpEditor(link("canvas", "c1"));
  editors.registerMcpEditor(doc1);
  assert.equal(await waiting, doc1);
  assert.equal(await editors.waitForEditor("later", 30), undefined);
  editors.registerMcpEditor(doc2);

  const cases = [
    { kind: "document", tabId: "x9", error: "No open document tab with id x9. Call duzive_overview for the open tabs." },
    { kind: "document", tabId: "c1", error: "Tab c1 is a canvas, not a document." },
    { kind: "slides", error: 'No presentation is open. Open one with open_project or create_project (kind "slides") first.' },
    { kind: "document", want: "d2", onScreen: null },
    { kind: "document", want: "d1", onScreen: "d1" },
    { kind: "document", tabId: "d1", want: "d1", onScreen: "c1" },
  ];
  for (const c of cases) {
    onScreen = c.onScreen ?? null;
    shown.length = 0;
    if (c.error) {
      assert.throws(() => editors.resolveEditor(c.kind, c.tabId), (error) => error instanceof mcp.McpUserError && error.message === c.error);
      continue;
    }
    assert.equal(editors.resolveEditor(c.kind, c.tabId).tabId, c.want);
    assert.deepEqual(shown, c.onScreen === c.want ? [] : [c.want]);
  }
});

test("the pill shows the newest running call, lingers 2.5 s and forgets lost ends", () => {
  let at = 0;
  const timers = new Map();
  let next = 1;
  const clock = {
    now: () => at,
    setTimeout: (fn, ms) => { timers.set(next, { fn, due: at + ms }); return next++; },
    clearTimeout: (id) => timers.delete(id),
  };
  const advance = (ms) => {
    at += ms;
    for (const [id, timer] of [...timers]) if (timer.due <= at) { timers.delete(id); timer.fn(); }
  };
  const pill = new ActivityTracker({ clock });
  pill.event({ id: 1, title: "Older", running: true });
  pill.event({ id: 2, title: "Newer", running: true });
  assert.deepEqual(pill.view(), { title: "Newer", busy: true });
  pill.event({ id: 2, title: "Newer", running: false });
  assert.deepEqual(pill.view(), { title: "Older", busy: true });
  pill.event({ id: 1, title: "Older", running: false });
  assert.deepEqual(pill.view(), { title: "Older", busy: false });
  advance(2_499);
  assert.equal(pill.view().title, "Older");
  advance(1);
  assert.equal(pill.view().title, null);

  pill.event({ id: 3, title: "Lost", running: true });
  advance(599_999);
  pill.event({ id: 4, title: "Fresh", running: true });
  assert.deepEqual(pill.running.map((entry) => entry.id), [3, 4]);
  advance(1);
  pill.event({ id: 4, title: "Fresh", running: false });
  assert.deepEqual(pill.view(), { title: "Fresh", busy: false });
});
