// The workspace tools: who is signed in and what is open, the saved projects, opening and creating
// projects and files in their editors' tabs, and bringing up the app's main screens. They work
// through the project commands and the main page's workspace state (../../workspace.js).
import { invoke } from "../../bridge.js";
import { currentUser } from "../../exam/app_context.js";
import * as ws from "../../workspace.js";
import { McpUserError, obj } from "../calls.js";
import { EDITOR_LABEL, listMcpEditors, waitForEditor } from "../editors.js";

const READ_ONLY = { readOnlyHint: true };
export const EDITOR_WAIT_MS = 60_000;
export const SCREEN_DELAY_MS = 600;

const KINDS = {
  canvas: "whiteboard / diagrams",
  document: "Word document",
  slides: "presentation",
  spreadsheet: "Excel workbook",
  model3d: "3D model (parts to print)",
  board: "circuit board (PCB + schematic)",
};
const NEW_FILE_EXTENSION = { model3d: "vrq3d", board: "vrqboard", document: "docx", slides: "pptx", spreadsheet: "xlsx" };

const SCREENS = {
  orvane_learning: () => {
    ws.setAiMemoryShown(false);
    globalThis.window?.dispatchEvent(new CustomEvent("duzive:open-orvane"));
  },
  exam_manager: () => {
    ws.setAiMemoryShown(false);
    globalThis.window?.dispatchEvent(new CustomEvent("duzive:open-exam-manager"));
  },
  ai_memory: () => ws.setAiMemoryShown(true),
};

// A count argument: a number (or numeric text) when it is one and not 0, else undefined.
function numberOr(value, fallback) {
  const n = Number(value);
  return value === null || value === undefined || value === "" || !Number.isFinite(n) || n === 0 ? fallback : n;
}

// Adds the row to the open tabs, puts it on screen and waits for its editor to register.
export async function openTabRow(row) {
  ws.openTab(row);
  const kind = ws.tabKind(row);
  const label = EDITOR_LABEL[kind] ?? kind;
  const link = await waitForEditor(row.id, EDITOR_WAIT_MS);
  if (link) return `Opened ${label} "${row.name}" (tab_id ${row.id}). Its tools (${kind}_…) now act on it.`;
  return `Opened ${label} "${row.name}" (tab_id ${row.id}); it is still loading — try its tools again in a few seconds.`;
}

// The open tab of that file, else a new file tab of `kind` for it.
function openFileTab(kind, path, name) {
  return openTabRow(ws.tabOfPath(path) ?? ws.fileTab(kind, path, name));
}

async function overview() {
  let signedIn = null;
  try {
    const { profile } = await currentUser();
    if (profile) {
      signedIn = {
        name: profile.full_name,
        role: profile.user_type,
        institution: profile.institution_name ?? profile.institution?.name ?? null,
      };
    }
  } catch {
    signedIn = null;
  }
  const ready = new Set(listMcpEditors().map((link) => link.tabId));
  const active = ws.activeTab();
  return {
    signed_in: signedIn,
    on_screen: active === ws.HOME ? "home (dashboard)" : active,
    open_tabs: ws.openTabs().map((tab) => ({ tab_id: tab.id, name: tab.name, kind: ws.tabKind(tab), ready: ready.has(tab.id) })),
    kinds: { ...KINDS },
  };
}

async function listProjects({ search, page, limit }) {
  // Whole numbers: the command takes counts, and refuses 2.5.
  const pageNumber = Math.max(1, Math.floor(numberOr(page, 1)));
  const limitNumber = Math.min(50, Math.max(1, Math.floor(numberOr(limit, 20))));
  const answer = await invoke("get_projects", {
    name: typeof search === "string" && search !== "" ? search : null,
    page: pageNumber,
    limit: limitNumber,
  });
  return {
    total: answer.total_items,
    page: answer.current_page,
    pages: answer.total_pages,
    projects: (answer.projects ?? []).map((row) => {
      const entry = {
        id: row.id,
        name: row.name,
        kind: row.office_kind ? (ws.KIND_OF_ROW[row.office_kind] ?? row.office_kind) : "canvas",
        updated: row.updated_at,
      };
      if (row.office_path) entry.file = row.office_path;
      return entry;
    }),
  };
}

async function openProject({ project_id: projectId }) {
  const open = ws.openTabs().find((tab) => tab.project_id === projectId || tab.id === projectId);
  if (open) return openTabRow(open);
  const [row] = await invoke("get_project_by_id", { ids: [projectId] });
  if (!row) throw new McpUserError(`No project with id ${projectId}.`);
  if (row.office_kind) {
    if (!row.office_path) throw new McpUserError("That project was never saved to a file, so it cannot be reopened.");
    return openFileTab(ws.KIND_OF_ROW[row.office_kind] ?? row.office_kind, row.office_path, row.name);
  }
  return openTabRow(await invoke("create_open_project", { projectId: row.id, name: row.name }));
}

async function createProject({ kind, name, orientation }) {
  if (!Object.hasOwn(KINDS, kind)) throw new McpUserError(`Unknown kind ${kind}.`);
  const trimmed = typeof name === "string" ? name.trim() : "";
  if (kind !== "canvas") return openTabRow(ws.fileTab(kind, "", trimmed || `Untitled.${NEW_FILE_EXTENSION[kind]}`));
  const projectName = trimmed || "Untitled";
  const project = await invoke("projects", {
    sheet: null, orientation: orientation === "portrait" ? "P" : "L", name: projectName, initial: false,
  });
  if (!project?.id) throw new McpUserError("The project could not be created.");
  const row = await invoke("create_open_project", { projectId: project.id, name: projectName });
  globalThis.window?.dispatchEvent(new CustomEvent("duzive:project-created"));
  return openTabRow(row);
}

async function openFile({ path }) {
  const text = String(path ?? "");
  const dot = text.lastIndexOf(".");
  const extension = (dot >= 0 ? text.slice(dot + 1) : "").toLowerCase();
  const kind = Object.hasOwn(ws.EXT_KIND, extension) ? ws.EXT_KIND[extension] : undefined;
  if (!kind) throw new McpUserError(`Duzive does not open .${extension} files here.`);
  return openFileTab(kind, text, text.split(/[\\/]/).pop());
}

function showScreen({ screen }) {
  const action = Object.hasOwn(SCREENS, screen) ? SCREENS[screen] : undefined;
  if (!action) throw new McpUserError(`Unknown screen ${screen}.`);
  const wasHome = ws.activeTab() === ws.HOME;
  ws.showTab(ws.HOME);
  ws.setHomeSubTab("dashboard");
  if (wasHome) action(); else setTimeout(action, SCREEN_DELAY_MS);
  return `Showing ${screen.replaceAll("_", " ")}.`;
}

export const WORKSPACE_TOOLS = [
  {
    name: "duzive_overview",
    title: "Who is signed in and what is open",
    description: "The signed-in person (name, role, institution), the open tabs with their tab_id and kind, and which tab is on screen. Call it first.",
    inputSchema: obj({}),
    annotations: READ_ONLY,
    run: overview,
  },
  {
    name: "list_projects",
    title: "Recent projects",
    description: "Saved projects, newest first, with id, name and kind. Search by name; pages of up to 50.",
    inputSchema: obj({
      search: { type: "string", description: "Part of the name" },
      page: { type: "number", description: "Page, from 1" },
      limit: { type: "number", description: "Up to 50 (default 20)" },
    }),
    annotations: READ_ONLY,
    run: listProjects,
  },
  {
    name: "open_project",
    title: "Open a project",
    description: "Open a saved project (id from list_projects) in a tab and put it on screen.",
    inputSchema: obj({ project_id: { type: "string" } }, ["project_id"]),
    run: openProject,
  },
  {
    name: "create_project",
    title: "Create a project",
    description: "Start a new canvas, document, presentation, spreadsheet, 3D model or circuit board in a tab and put it on screen. Returns its tab_id.",
    inputSchema: obj({
      kind: { type: "string", enum: ["canvas", "document", "slides", "spreadsheet", "model3d", "board"] },
      name: { type: "string", description: "Project name (default Untitled)" },
      orientation: { type: "string", enum: ["landscape", "portrait"], description: "Canvas only (default landscape)" },
    }, ["kind"]),
    run: createProject,
  },
  {
    name: "open_file",
    title: "Open a file",
    description: "Open a file from this computer in its editor: .docx, .pptx, .xlsx, .vrq3d/.step/.stl/.glb/.obj (3D) or .vrqboard (circuit board). Absolute path.",
    inputSchema: obj({ path: { type: "string", description: "Absolute path" } }, ["path"]),
    run: openFile,
  },
  {
    name: "show_screen",
    title: "Show a Duzive screen",
    description: "Bring up one of Duzive's screens for the person: Orvane Learning, Dida Zovidad or AI Memory.",
    inputSchema: obj({ screen: { type: "string", enum: ["orvane_learning", "exam_manager", "ai_memory"] } }, ["screen"]),
    run: showScreen,
  },
];
