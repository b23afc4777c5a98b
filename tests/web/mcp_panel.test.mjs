// The Connect AI apps panel rendered into a happy-dom page, its MCP commands answered by a script.
import assert from "node:assert/strict";
import { after, beforeEach, test } from "node:test";

import { Window } from "../mcp_sdk/node_modules/happy-dom/lib/index.js";

const { setTransport } = await import("../../web/bridge.js");
const { ConnectAiAppsPanel, ConnectAiAppsRow, claudeCodeLine, quote } = await import("../../web/mcp/panel.js");
const { OPEN_CONNECT_AI_APPS_EVENT } = await import("../../web/mcp/calls.js");
const { TEXTS, setLanguage, t } = await import("../../web/mcp/texts.js");

const win = new Window();
const doc = win.document;
after(() => win.happyDOM.close());

const TOKEN = "k".repeat(48);
const onStatus = { enabled: true, running: true, port: 7800, url: "http://127.0.0.1:7800/mcp", token: TOKEN, command: "/opt/Duzive App/dozezaviv", dev: false };
let native;
setTransport({
  config: {},
  async invoke(cmd, args) {
    native.calls.push({ cmd, args });
    const answer = native.script[cmd];
    if (answer === undefined) throw new Error(`unexpected ${cmd}`);
    return typeof answer === "function" ? answer(args) : answer;
  },
});

beforeEach(() => {
  native = {
    calls: [],
    script: {
      mcp_status: onStatus,
      mcp_auto_approve_status: false,
      mcp_client_installed: false,
      mcp_set_auto_approve: ({ enabled }) => enabled,
      mcp_install_client: () => "/home/t/.config/Claude/claude_desktop_config.json",
      mcp_regenerate_token: { ...onStatus, token: "fresh-token" },
    },
  };
  doc.body.replaceChildren();
});

const settle = () => new Promise((done) => setTimeout(done, 10));
const part = (panel, name) => panel.root.querySelector(`[data-part="${name}"]`);

async function opened(copied = []) {
  const panel = new ConnectAiAppsPanel({ doc, copy: (text) => copied.push(text) });
  doc.body.append(panel.root);
  await panel.open();
  return panel;
}

test("every language has each English key with the same placeholders", () => {
  const placeholders = (text) => [...text.matchAll(/\{\{(\w+)\}\}/g)].map((m) => m[1]).sort();
  assert.deepEqual(Object.keys(TEXTS), ["en", "fr", "de", "es", "nl"]);
  for (const [language, table] of Object.entries(TEXTS)) {
    assert.deepEqual(Object.keys(table).sort(), Object.keys(TEXTS.en).sort(), language);
    for (const [key, text] of Object.entries(table)) {
      assert.deepEqual(placeholders(text), placeholders(TEXTS.en[key]), `${language} ${key}`);
      assert.ok(text.trim(), `${language} ${key}`);
    }
  }
});

test("the texts follow the chosen language, English when there is no table for it", async () => {
  const cases = [
    { code: "fr", used: "fr", state: "Activé — les apps ajoutées ci-dessous peuvent se connecter" },
    { code: "de-CH", used: "de", state: "An — unten hinzugefügte Apps können sich verbinden" },
    { code: "ES", used: "es", state: "Activado — las apps que añadas abajo pueden conectarse" },
    { code: "nl_BE", used: "nl", state: "Aan — apps die je hieronder toevoegt, kunnen verbinden" },
    { code: "pt", used: "en", state: "On — apps you add below can connect" },
    { code: "", used: "en", state: "On — apps you add below can connect" },
  ];
  try {
    for (const c of cases) {
      assert.equal(setLanguage(c.code), c.used, c.code);
      const panel = await opened();
      assert.equal(part(panel, "state").textContent, c.state, c.code);
      assert.equal(panel.root.querySelector(".mcp-title").textContent, TEXTS[c.used]["mcp.dialog.title"], c.code);
    }
    // Each opening reads the stored language; a failed read keeps the one in use.
    setLanguage("en");
    native.script.get_user_language = "nl";
    assert.equal(part(await opened(), "state").textContent, "Aan — apps die je hieronder toevoegt, kunnen verbinden");
    native.script.get_user_language = () => { throw new Error("unreadable"); };
    assert.equal(part(await opened(), "state").textContent, "Aan — apps die je hieronder toevoegt, kunnen verbinden");
    setLanguage("fr");
    assert.equal(t("mcp.dialog.addFailed", { error: "<b>x</b>" }), "Impossible d'ajouter Duzive : <b>x</b>");
    assert.equal(t("mcp.no.such.key"), "mcp.no.such.key");
  } finally {
    setLanguage("en");
  }
});

test("quote leaves plain paths and quotes those with blanks or double quotes", () => {
  const cases = [
    ["/usr/bin/dozezaviv", "/usr/bin/dozezaviv"],
    ["/opt/Duzive App/dozezaviv", '"/opt/Duzive App/dozezaviv"'],
    ['/opt/a"b/dozezaviv', '"/opt/a\\"b/dozezaviv"'],
    ["/opt/tab\there", '"/opt/tab\there"'],
  ];
  for (const [path, want] of cases) assert.equal(quote(path), want, path);
});

test("the Claude Code line names the development server only in a development build", () => {
  assert.equal(claudeCodeLine({ command: "/usr/bin/dozezaviv", dev: false }), "claude mcp add --scope user dozezaviv -- /usr/bin/dozezaviv --mcp-stdio");
  assert.equal(claudeCodeLine({ command: "/a b/dozezaviv", dev: true }), 'claude mcp add --scope user dozezaviv-dev -- "/a b/dozezaviv" --mcp-stdio');
});

test("the state line follows the status", async () => {
  const cases = [
    { status: onStatus, text: "On — apps you add below can connect" },
    { status: { ...onStatus, running: false, error: "port 7800 is taken" }, text: "Could not start: port 7800 is taken" },
    { status: { ...onStatus, enabled: false, running: false }, text: "Off — no app can connect" },
    { status: () => { throw new Error("down"); }, text: "…" },
  ];
  for (const c of cases) {
    native.script.mcp_status = c.status;
    const panel = await opened();
    assert.equal(part(panel, "state").textContent, c.text);
  }
});

test("with the server off the auto-approve toggle and the add section do nothing", async () => {
  native.script.mcp_status = { ...onStatus, enabled: false, running: false };
  const panel = await opened();
  part(panel, "auto-approve").click();
  part(panel, "pick-other").click();
  part(panel, "install").click();
  await settle();
  assert.deepEqual(native.calls.map((call) => call.cmd).filter((cmd) => ["mcp_set_auto_approve", "mcp_install_client"].includes(cmd)), []);
  assert.ok(part(panel, "client-claude_desktop"));
  assert.ok(part(panel, "add").className.includes("mcp-dimmed"));
});

test("the key box shows at most 32 bullets and copies the real header either way", async () => {
  const copied = [];
  const panel = await opened(copied);
  part(panel, "pick-other").click();
  const header = () => part(panel, "header");
  assert.equal(header().querySelector("code").textContent, "•".repeat(32));
  header().querySelector(".mcp-copy-button").click();
  header().querySelector(".mcp-show").click();
  assert.equal(header().querySelector("code").textContent, `Authorization: Bearer ${TOKEN}`);
  header().querySelector(".mcp-copy-button").click();
  await settle();
  assert.deepEqual(copied, [`Authorization: Bearer ${TOKEN}`, `Authorization: Bearer ${TOKEN}`]);
  assert.equal(part(panel, "command").querySelector("code").textContent, '"/opt/Duzive App/dozezaviv" --mcp-stdio');

  part(panel, "new-key").click();
  await settle();
  assert.equal(part(panel, "address").querySelector("code").textContent, onStatus.url);
  assert.equal(part(panel, "notice").textContent, "New key made");
  assert.equal(header().querySelector("code").textContent, "Authorization: Bearer fresh-token");
});

test("installing shows the added text and the file, then Add again, which installs again; a failure shows its error", async () => {
  let installed = false;
  native.script.mcp_client_installed = () => installed;
  native.script.mcp_install_client = () => { installed = true; return "/home/t/claude.json"; };
  const panel = await opened();
  assert.equal(part(panel, "install").textContent, "Add to Claude Desktop");
  part(panel, "install").click();
  await settle();
  assert.equal(part(panel, "notice").textContent, "Duzive added to Claude Desktop. Reopen Claude Desktop to use it./home/t/claude.json");
  assert.equal(part(panel, "install").textContent, "Add again");
  part(panel, "install").click();
  await settle();
  assert.equal(part(panel, "notice").textContent, "Duzive added to Claude Desktop. Reopen Claude Desktop to use it./home/t/claude.json");
  assert.equal(part(panel, "install").textContent, "Add again");

  native.script.mcp_install_client = () => { throw "The Codex settings could not be written"; };
  part(panel, "pick-codex").click();
  part(panel, "install").click();
  await settle();
  assert.equal(part(panel, "notice").textContent, "Couldn't add Duzive: The Codex settings could not be written");
  assert.deepEqual(native.calls.filter((call) => call.cmd === "mcp_install_client").map((call) => call.args),
    [{ client: "claude_desktop" }, { client: "claude_desktop" }, { client: "codex" }]);
});

test("switching on and off calls the command; a failure notices and reads the status again", async () => {
  native.script.mcp_status = { ...onStatus, enabled: false, running: false };
  native.script.mcp_set_enabled = ({ enabled }) => ({ ...onStatus, enabled, running: enabled });
  const panel = await opened();
  part(panel, "allow").click();
  await settle();
  assert.equal(part(panel, "state").textContent, "On — apps you add below can connect");
  native.script.mcp_set_enabled = () => { throw new Error("port busy"); };
  part(panel, "allow").click();
  await settle();
  assert.equal(part(panel, "notice").textContent, "Couldn't turn it on: port busy");
  assert.equal(native.calls.filter((call) => call.cmd === "mcp_status").length, 2);
});

test("the menu row shows On or Off and opens the panel", async () => {
  const { row, read, start, stop } = ConnectAiAppsRow({ doc });
  try {
    assert.equal(native.calls.length, 0);
    await start();
    assert.equal(row.querySelector(".mcp-menu-state").textContent, "On");
    native.script.mcp_status = { ...onStatus, running: false };
    await read();
    assert.equal(row.querySelector(".mcp-menu-state").textContent, "Off");
    let opened = 0;
    win.addEventListener(OPEN_CONNECT_AI_APPS_EVENT, () => { opened++; });
    row.click();
    assert.equal(opened, 1);
  } finally {
    stop();
  }
});
