// The Connect AI apps panel: turns the MCP server on and off, lets connected apps work without
// asking each time, adds Duzive to Claude Desktop and Codex, and shows what Claude Code and other
// apps need to copy. It keeps no state of its own beyond display state: every opening reads the
// status, the auto-approve setting and the installed clients anew. All text goes in as plain text.
import { invoke } from "../bridge.js";
import { OPEN_CONNECT_AI_APPS_EVENT } from "./calls.js";
import { t, useStoredLanguage } from "./texts.js";

export const CLIENTS = ["claude_desktop", "claude_code", "codex", "other"];
const INSTALLABLE = ["claude_desktop", "codex"];
const AREAS = ["projects", "orvane", "exams", "memory"];
const MAX_BULLETS = 32;

// The text as it is when it holds no white space and no double quote, else in double quotes with
// each inner double quote escaped.
export function quote(text) {
  if (!/[\s"]/.test(text)) return text;
  return `"${text.replace(/"/g, '\\"')}"`;
}

export function claudeCodeLine(status) {
  return `claude mcp add --scope user ${status.dev ? "dozezaviv-dev" : "dozezaviv"} -- ${quote(status.command)} --mcp-stdio`;
}

const errorText = (error) => String(error?.message ?? error);

// `copy(text)` writes the clipboard (navigator.clipboard by default).
export class ConnectAiAppsPanel {
  constructor({ doc = globalThis.document, copy } = {}) {
    this.doc = doc;
    this.copy = copy ?? ((text) => globalThis.navigator?.clipboard?.writeText(text));
    this.root = this.#el("div", "mcp-panel");
    this.root.setAttribute("role", "dialog");
    this.root.hidden = true;
    this.status = null;
    this.autoApprove = null;
    this.installed = {};
    this.selected = "claude_desktop";
    this.busy = { switching: false, installing: false, autoApprove: false };
    this.notice = null;  // {text, detail?, error}
    this.showKey = false;
  }

  #el(tag, className, text) {
    const node = this.doc.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  async open() {
    await useStoredLanguage({ fresh: true });
    this.root.hidden = false;
    this.selected = "claude_desktop";
    this.notice = null;
    this.showKey = false;
    this.render();
    const [status, autoApprove] = await Promise.all([
      invoke("mcp_status").catch(() => null),
      invoke("mcp_auto_approve_status").catch(() => null),
      this.#readInstalled(),
    ]);
    this.status = status;
    this.autoApprove = autoApprove;
    this.render();
  }

  close() {
    this.root.hidden = true;
  }

  async #readInstalled() {
    const answers = await Promise.all(INSTALLABLE.map((client) => invoke("mcp_client_installed", { client }).catch(() => undefined)));
    INSTALLABLE.forEach((client, i) => { if (answers[i] !== undefined) this.installed[client] = Boolean(answers[i]); });
  }

  get enabled() {
    return Boolean(this.status?.enabled);
  }

  async setEnabled(enabled) {
    if (this.busy.switching || !this.status) return;
    this.busy.switching = true;
    this.render();
    try {
      this.status = await invoke("mcp_set_enabled", { enabled });
    } catch (error) {
      this.notice = { text: t("mcp.dialog.startFailed", { error: errorText(error) }), error: true };
      this.status = await invoke("mcp_status").catch(() => this.status);
    } finally {
      this.busy.switching = false;
      this.render();
    }
  }

  async setAutoApprove(enabled) {
    if (!this.enabled || this.busy.autoApprove) return;
    this.busy.autoApprove = true;
    try {
      this.autoApprove = await invoke("mcp_set_auto_approve", { enabled });
    } catch (error) {
      this.notice = { text: errorText(error), error: true };
    } finally {
      this.busy.autoApprove = false;
      this.render();
    }
  }

  select(client) {
    if (!this.enabled) return;
    this.selected = client;
    this.render();
  }

  async install(client) {
    if (!this.enabled || this.busy.installing || !this.status?.command) return;
    this.busy.installing = true;
    this.render();
    try {
      const path = await invoke("mcp_install_client", { client });
      this.notice = { text: t(`mcp.dialog.${client}.added`), detail: String(path), error: false };
      await this.#readInstalled();
    } catch (error) {
      this.notice = { text: t("mcp.dialog.addFailed", { error: errorText(error) }), error: true };
    } finally {
      this.busy.installing = false;
      this.render();
    }
  }

  async newKey() {
    if (!this.enabled) return;
    try {
      this.status = await invoke("mcp_regenerate_token");
      this.notice = { text: t("mcp.dialog.newKeyDone"), error: false };
    } catch (error) {
      this.notice = { text: errorText(error), error: true };
    }
    this.render();
  }

  toggleKey() {
    this.showKey = !this.showKey;
    this.render();
  }

  // The line under the server toggle: {text, tone}.
  stateLine() {
    const s = this.status;
    if (!s) return { text: "…", tone: "unknown" };
    if (s.running) return { text: t("mcp.dialog.stateOn"), tone: "on" };
    if (s.enabled) return { text: t("mcp.dialog.stateError", { error: s.error ?? "" }), tone: "error" };
    return { text: t("mcp.dialog.stateOff"), tone: "off" };
  }

  #copyBox(part, text, { secret = false } = {}) {
    const box = this.#el("div", "mcp-copy");
    box.dataset.part = part;
    const shown = secret && !this.showKey ? "•".repeat(Math.min(text.length, MAX_BULLETS)) : text;
    const value = this.#el("code", "mcp-copy-text", shown);
    const button = this.#el("button", "mcp-copy-button", t("mcp.dialog.copy"));
    button.type = "button";
    button.addEventListener("click", async () => {
      await this.copy(text);
      button.textContent = "✓";
      setTimeout(() => { button.textContent = t("mcp.dialog.copy"); }, 1500);
    });
    box.append(value, button);
    if (secret) {
      const toggle = this.#el("button", "mcp-show", t(this.showKey ? "mcp.dialog.hide" : "mcp.dialog.show"));
      toggle.type = "button";
      toggle.addEventListener("click", () => this.toggleKey());
      box.append(toggle);
    }
    return box;
  }

  #button(part, text, onClick, disabled = false) {
    const button = this.#el("button", part, text);
    button.type = "button";
    button.dataset.part = part;
    button.disabled = disabled;
    button.addEventListener("click", onClick);
    return button;
  }

  #clientSection() {
    const s = this.status;
    const client = this.selected;
    const section = this.#el("div", "mcp-client");
    section.dataset.part = `client-${client}`;
    section.append(this.#el("p", "mcp-how", t(`mcp.dialog.${client}.how`)));
    if (INSTALLABLE.includes(client)) {
      const label = t(`mcp.dialog.${client}.${this.installed[client] ? "update" : "add"}`);
      section.append(this.#button("install", label, () => this.install(client),
        !this.enabled || this.busy.installing || !s?.command));
      if (this.installed[client]) section.append(this.#el("p", "mcp-ready", t(`mcp.dialog.${client}.ready`)));
    } else if (client === "claude_code") {
      if (s?.command) section.append(this.#copyBox("claude-code", claudeCodeLine(s)));
    } else if (s) {
      section.append(this.#el("p", "mcp-label", t("mcp.dialog.other.address")), this.#copyBox("address", String(s.url ?? "")));
      section.append(this.#el("p", "mcp-label", t("mcp.dialog.other.header")),
        this.#copyBox("header", `Authorization: Bearer ${s.token ?? ""}`, { secret: true }));
      section.append(this.#el("p", "mcp-label", t("mcp.dialog.other.command")),
        this.#copyBox("command", `${quote(String(s.command ?? ""))} --mcp-stdio`));
      section.append(this.#button("new-key", t("mcp.dialog.newKey"), () => this.newKey(), !this.enabled));
      section.append(this.#el("p", "mcp-about", t("mcp.dialog.newKeyAbout")));
    }
    return section;
  }

  render() {
    const s = this.status;
    const root = this.root;
    root.replaceChildren();
    const head = this.#el("header", "mcp-head");
    head.append(this.#el("h2", "mcp-title", t("mcp.dialog.title")));
    if (s?.dev) head.append(this.#el("span", "mcp-dev", t("mcp.dialog.dev")));
    head.append(this.#button("close", "×", () => this.close()));
    root.append(head, this.#el("p", "mcp-subtitle", t("mcp.dialog.subtitle")));

    const allow = this.#el("label", "mcp-toggle");
    const allowBox = this.#el("input");
    allowBox.type = "checkbox";
    allowBox.dataset.part = "allow";
    allowBox.checked = this.enabled;
    allowBox.disabled = this.busy.switching || !s;
    allowBox.addEventListener("change", () => this.setEnabled(allowBox.checked));
    allow.append(allowBox, this.#el("span", "", t("mcp.dialog.allow")));
    const state = this.stateLine();
    const stateLine = this.#el("p", `mcp-state mcp-state-${state.tone}`, state.text);
    stateLine.dataset.part = "state";
    root.append(allow, stateLine);

    const auto = this.#el("label", `mcp-toggle${this.enabled ? "" : " mcp-dimmed"}`);
    const autoBox = this.#el("input");
    autoBox.type = "checkbox";
    autoBox.dataset.part = "auto-approve";
    autoBox.checked = Boolean(this.autoApprove);
    autoBox.disabled = !this.enabled || this.busy.autoApprove;
    autoBox.addEventListener("change", () => this.setAutoApprove(autoBox.checked));
    auto.append(autoBox, this.#el("span", "", t("mcp.dialog.autoApprove")));
    root.append(auto, this.#el("p", "mcp-about", t("mcp.dialog.autoApproveAbout")));

    root.append(this.#el("h3", "mcp-section", t("mcp.dialog.canUse")));
    const areas = this.#el("ul", "mcp-areas");
    for (const area of AREAS) {
      const item = this.#el("li");
      item.append(this.#el("strong", "", t(`mcp.dialog.areas.${area}.title`)), this.#el("span", "", t(`mcp.dialog.areas.${area}.about`)));
      areas.append(item);
    }
    root.append(areas);

    const add = this.#el("section", `mcp-add${this.enabled ? "" : " mcp-dimmed"}`);
    add.dataset.part = "add";
    add.append(this.#el("h3", "mcp-section", t("mcp.dialog.addTo")));
    const picker = this.#el("div", "mcp-clients");
    for (const client of CLIENTS) {
      const tab = this.#button(`pick-${client}`, t(`mcp.dialog.${client}.name`), () => this.select(client), !this.enabled);
      tab.setAttribute("aria-pressed", String(client === this.selected));
      picker.append(tab);
    }
    add.append(picker, this.#clientSection());
    root.append(add);

    if (this.notice) {
      const notice = this.#el("div", `mcp-notice${this.notice.error ? " mcp-notice-error" : ""}`);
      notice.dataset.part = "notice";
      notice.append(this.#el("p", "", this.notice.text));
      if (this.notice.detail) notice.append(this.#el("p", "mcp-notice-detail", this.notice.detail));
      root.append(notice);
    }
    root.append(this.#el("footer", "mcp-footer", t("mcp.dialog.footer")));
  }
}

// The menu row that opens the panel: its title, its about line and On or Off from the status,
// read by start() (the menu opening) and every 4 seconds until stop() (the menu closing).
export function ConnectAiAppsRow({ doc = globalThis.document, every = 4000 } = {}) {
  const row = doc.createElement("button");
  row.type = "button";
  row.className = "mcp-menu-row";
  const title = doc.createElement("strong");
  title.textContent = t("mcp.menu.title");
  const about = doc.createElement("span");
  about.textContent = t("mcp.menu.about");
  const state = doc.createElement("span");
  state.className = "mcp-menu-state";
  state.textContent = "…";
  row.append(title, about, state);
  const view = doc.defaultView ?? globalThis.window;
  row.addEventListener("click", () => view.dispatchEvent(new (view.CustomEvent ?? CustomEvent)(OPEN_CONNECT_AI_APPS_EVENT)));
  const read = () => invoke("mcp_status")
    .then((status) => { state.textContent = t(status?.running ? "mcp.menu.on" : "mcp.menu.off"); })
    .catch(() => {});
  let timer = null;
  const stop = () => {
    if (timer !== null) clearInterval(timer);
    timer = null;
  };
  const start = () => {
    stop();
    timer = setInterval(read, every);
    return useStoredLanguage().then(() => {
      title.textContent = t("mcp.menu.title");
      about.textContent = t("mcp.menu.about");
      return read();
    });
  };
  return { row, read, start, stop };
}
