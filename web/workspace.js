// The main page's workspace state: the open tabs (open-project rows, to which file-backed editor
// tabs add {office_kind, office_path}, {cad, cad_path} or {board, board_path}), the tab on screen
// ("home" is the dashboard), the home screen's sub-tab and whether the AI Memory overlay is shown.
// It is the tab switcher of the editor registry, so the AI-app tools see and change the same tab
// on screen. Every change is announced as the window event "duzive:workspace-changed".
import { setTabSwitcher } from "./mcp/editors.js";

export const HOME = "home";
export const WORKSPACE_CHANGED_EVENT = "duzive:workspace-changed";

// A project's office_kind to the kind of tab that edits it.
export const KIND_OF_ROW = { docx: "document", pptx: "slides", xlsx: "spreadsheet", cad: "model3d", board: "board" };
// The office kinds of the tab kinds that have one.
export const OFFICE_OF_KIND = { document: "docx", slides: "pptx", spreadsheet: "xlsx" };
// A file extension (lower case) to the kind of tab that opens it.
export const EXT_KIND = {
  docx: "document", pptx: "slides", xlsx: "spreadsheet",
  vrq3d: "model3d", step: "model3d", stp: "model3d", glb: "model3d", gltf: "model3d", stl: "model3d", obj: "model3d", ply: "model3d",
  vrqboard: "board",
};

let state;
export function resetWorkspace() {
  state = { tabs: [], active: HOME, homeSubTab: "dashboard", aiMemoryShown: false };
}
resetWorkspace();

function changed() {
  globalThis.window?.dispatchEvent(new CustomEvent(WORKSPACE_CHANGED_EVENT));
}

export const openTabs = () => [...state.tabs];
export const activeTab = () => state.active;
export const homeSubTab = () => state.homeSubTab;
export const aiMemoryShown = () => state.aiMemoryShown;

export function showTab(id) {
  state.active = id;
  changed();
}

export function setHomeSubTab(name) {
  state.homeSubTab = name;
  changed();
}

export function setAiMemoryShown(shown) {
  state.aiMemoryShown = Boolean(shown);
  changed();
}

// Adds the row to the open tabs (replacing an open tab of the same project_id) and puts it on
// screen.
export function openTab(row) {
  const at = state.tabs.findIndex((tab) => tab.project_id === row.project_id);
  if (at >= 0) state.tabs[at] = row; else state.tabs.push(row);
  state.active = row.id;
  changed();
}

export function closeTab(id) {
  state.tabs = state.tabs.filter((tab) => tab.id !== id);
  if (state.active === id) state.active = state.tabs.at(-1)?.id ?? HOME;
  changed();
}

// "board", "model3d", the office kind's tab kind, else "canvas".
export function tabKind(tab) {
  if (tab.board) return "board";
  if (tab.cad) return "model3d";
  if (tab.office_kind) return KIND_OF_ROW[tab.office_kind] ?? tab.office_kind;
  return "canvas";
}

// The file a file-backed tab edits ("" for a new, unsaved one); undefined for a canvas.
export function tabPath(tab) {
  return tab.office_path ?? tab.cad_path ?? tab.board_path;
}

// A tab for a file-backed editor of `kind`; the path is empty for a new, unsaved file.
export function fileTab(kind, path, name) {
  const prefix = kind === "model3d" ? "cad" : kind === "board" ? "board" : `office-${OFFICE_OF_KIND[kind]}`;
  const id = `${prefix}-${crypto.randomUUID()}`;
  const tab = { id, project_id: id, name, is_loaded: true };
  if (kind === "model3d") return { ...tab, cad: true, cad_path: path };
  if (kind === "board") return { ...tab, board: true, board_path: path };
  return { ...tab, office_kind: OFFICE_OF_KIND[kind], office_path: path };
}

// The open tab that edits the file at `path`, if any.
export function tabOfPath(path) {
  return state.tabs.find((tab) => tabPath(tab) === path);
}

setTabSwitcher({ active: () => state.active, show: showTab });
