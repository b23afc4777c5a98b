// The registry through which open editor tabs offer their operations to the AI-app tools: one
// link per tab id ({kind, tabId, title(), guide(), call(op, input), look?(page)}), in the order
// they registered. Which tab is on screen, and bringing one on screen, is asked of the tab
// switcher the page plugs in (none by default).
import { McpUserError } from "./calls.js";

export const EDITOR_LABEL = {
  canvas: "canvas",
  document: "document",
  slides: "presentation",
  spreadsheet: "spreadsheet",
  model3d: "3D model",
  board: "circuit board",
};

const links = new Map();
const registrationListeners = new Set();
let tabs = { active: () => null, show: () => {} };

// {active() -> the tab id on screen or null, show(tabId)}.
export function setTabSwitcher(switcher) {
  tabs = switcher;
}

// Adds or replaces the link for its tab; the function answered removes it only while it is still
// this same link.
export function registerMcpEditor(link) {
  links.delete(link.tabId);
  links.set(link.tabId, link);
  for (const listener of [...registrationListeners]) listener(link);
  return () => {
    if (links.get(link.tabId) === link) links.delete(link.tabId);
  };
}

export function listMcpEditors() {
  return [...links.values()];
}

// The link for `tabId`, waiting up to `timeout` ms for it to register; undefined after that.
export function waitForEditor(tabId, timeout = 60_000) {
  if (links.has(tabId)) return Promise.resolve(links.get(tabId));
  return new Promise((resolve) => {
    const onRegister = (link) => {
      if (link.tabId !== tabId) return;
      clearTimeout(timer);
      registrationListeners.delete(onRegister);
      resolve(link);
    };
    const timer = setTimeout(() => {
      registrationListeners.delete(onRegister);
      resolve(undefined);
    }, timeout);
    registrationListeners.add(onRegister);
  });
}

// The editor of `kind` a tool acts on: the given tab's, else the one on screen, else the last one
// registered; it is brought on screen when it is not.
export function resolveEditor(kind, tabId) {
  const label = EDITOR_LABEL[kind] ?? kind;
  let link;
  if (tabId !== undefined && tabId !== null) {
    link = links.get(tabId);
    if (!link) throw new McpUserError(`No open ${label} tab with id ${tabId}. Call duzive_overview for the open tabs.`);
    if (link.kind !== kind) {
      throw new McpUserError(`Tab ${tabId} is a ${EDITOR_LABEL[link.kind] ?? link.kind}, not a ${label}.`);
    }
  } else {
    const ofKind = listMcpEditors().filter((entry) => entry.kind === kind);
    const active = tabs.active();
    link = ofKind.find((entry) => entry.tabId === active) ?? ofKind.at(-1);
    if (!link) {
      throw new McpUserError(`No ${label} is open. Open one with open_project or create_project (kind "${kind}") first.`);
    }
  }
  if (tabs.active() !== link.tabId) tabs.show(link.tabId);
  return link;
}
