// The page's half of the AI-app requests: the native MCP endpoint forwards "tools/list" and
// "tools/call" to the main window as the event "mcp-request" {id, method, params}; we run the
// tool from the catalogue, filtered by the signed-in person's role, shape its value into an MCP
// call result and answer with the command `mcp_reply` {id, payload}. Actions that reach students
// ask the person first (`confirmInApp`). Every call is announced to the activity pill as the
// window event "duzive:mcp-activity".
import { invoke, listen } from "../bridge.js";
import { currentUser, onAccountChange } from "../exam/app_context.js";
import { t, useStoredLanguage } from "./texts.js";

export const MCP_ACTIVITY_EVENT = "duzive:mcp-activity";
export const OPEN_CONNECT_AI_APPS_EVENT = "duzive:open-connect-ai-apps";
export const STAFF = ["institution_faculty", "institution_admin"];
export const LEARNERS = ["institution_student", "public"];
export const MAX_TEXT = 100_000;
const ROLE_TTL_MS = 60_000;
const DECLINED = "The person declined this in Duzive. Do not retry unless they ask.";

// An expected failure whose message is written for the AI app; it is answered, never logged.
export class McpUserError extends Error {
  constructor(message) {
    super(message);
    this.name = "McpUserError";
  }
}

// The tool catalogue in its order, and by name. It starts empty; the catalogue modules add theirs.
export const ALL_TOOLS = [];
const byName = new Map();

// Adds tools to the end of the catalogue; a name already there is replaced in place.
export function addTools(tools) {
  for (const tool of tools) {
    if (byName.has(tool.name)) ALL_TOOLS[ALL_TOOLS.indexOf(byName.get(tool.name))] = tool;
    else ALL_TOOLS.push(tool);
    byName.set(tool.name, tool);
  }
}

// Empties the catalogue (a test's fresh start).
export function clearTools() {
  ALL_TOOLS.length = 0;
  byName.clear();
}

// A JSON Schema object for a tool's input; `required` only when not empty.
export function obj(properties, required = []) {
  return required.length ? { type: "object", properties, required } : { type: "object", properties };
}

let role = null;  // {value, at}
onAccountChange(() => { role = null; });

// Forgets the cached role, so the next call reads the profile again.
export function forgetRole() {
  role = null;
}

// The signed-in person's `user_type`, "public" without a profile; kept for 60 seconds.
export async function currentRole() {
  const now = Date.now();
  if (role && now - role.at < ROLE_TTL_MS) return role.value;
  let value = "public";
  try {
    const user = await currentUser();
    const type = user.profile?.user_type;
    if (typeof type === "string" && type) value = type;
  } catch {
    value = "public";
  }
  role = { value, at: now };
  return value;
}

const allowed = (tool, who) => !Array.isArray(tool.roles) || tool.roles.includes(who);

function isOutcome(value) {
  if (!value || typeof value !== "object" || Array.isArray(value) || typeof value.text !== "string") return false;
  return Object.keys(value).every((key) => key === "text" || key === "images" || key === "isError");
}

// A tool's value as an MCP call result {content, isError}. Long texts are cut at MAX_TEXT code
// units, one earlier when the cut would split a surrogate pair: a lone half cannot travel as JSON
// to the native side, and the reply would be lost.
export function toCallResult(value) {
  let outcome;
  if (isOutcome(value)) outcome = value;
  else if (typeof value === "string") outcome = { text: value };
  else if (value === null || value === undefined) outcome = { text: "Done." };
  else outcome = { text: JSON.stringify(value, null, 1) };
  let text = outcome.text;
  if (text.length > MAX_TEXT) {
    const last = text.charCodeAt(MAX_TEXT - 1);
    const keep = last >= 0xd800 && last <= 0xdbff ? MAX_TEXT - 1 : MAX_TEXT;
    text = `${text.slice(0, keep)}\n… (cut at ${MAX_TEXT} characters; ask for less)`;
  }
  if (text === "") text = "Done.";
  const content = [{ type: "text", text }];
  for (const image of outcome.images ?? []) content.push({ type: "image", data: image.data, mimeType: image.mime });
  return { content, isError: Boolean(outcome.isError) };
}

function rpcError(code, message) {
  const error = new Error(message);
  error.code = code;
  return error;
}

let callCounter = 0;

function announce(detail) {
  globalThis.window?.dispatchEvent(new CustomEvent(MCP_ACTIVITY_EVENT, { detail }));
}

// Runs one forwarded request; the result object, or a failure carrying an integer `code`.
export async function handle(method, params) {
  const who = await currentRole();
  if (method === "tools/list") {
    const tools = ALL_TOOLS.filter((tool) => allowed(tool, who)).map((tool) => {
      const entry = { name: tool.name };
      if (tool.title !== undefined) entry.title = tool.title;
      entry.description = tool.description;
      entry.inputSchema = tool.inputSchema;
      if (tool.annotations) {
        entry.annotations = tool.title !== undefined ? { title: tool.title, ...tool.annotations } : { ...tool.annotations };
      }
      return entry;
    });
    return { tools };
  }
  const name = params?.name;
  const tool = byName.get(name);
  if (!tool || !allowed(tool, who)) throw rpcError(-32602, `Unknown tool: ${name}`);
  const id = ++callCounter;
  const title = tool.title ?? tool.name;
  announce({ id, title, running: true });
  try {
    return toCallResult(await tool.run(params?.arguments ?? {}));
  } catch (error) {
    if (!(error instanceof McpUserError)) console.error("[mcp] tool failed", tool.name, error);
    return toCallResult({ text: error?.message ?? String(error), isError: true });
  } finally {
    announce({ id, title, running: false });
  }
}

async function answer({ id, method, params }) {
  let payload;
  try {
    payload = { result: await handle(method, params) };
  } catch (error) {
    const code = Number.isInteger(error?.code) ? error.code : -32000;
    payload = { error: { code, message: error?.message ?? String(error) } };
  }
  try {
    await invoke("mcp_reply", { id, payload });
  } catch (error) {
    console.error("[mcp] reply failed", error);
  }
}

// Starts answering "mcp-request"; a second start replaces the first listener.
export function startMcpBridge() {
  const page = globalThis.window;
  if (typeof page?.__duziveMcpUnlisten === "function") page.__duziveMcpUnlisten();
  const unlisten = listen("mcp-request", ({ payload }) => { answer(payload ?? {}); });
  if (page) page.__duziveMcpUnlisten = unlisten;
  return unlisten;
}

// Asks the person to allow an action that reaches students; fails with McpUserError when declined.
// WebKitGTK shows the page's confirmation box as a GTK dialog of the window, so it is the native
// question here; the values go in as plain text.
export async function confirmInApp(action, values = {}) {
  await useStoredLanguage();
  const actionText = t(`mcp.confirm.actions.${action}`, values);
  const question = `${t("mcp.confirm.title")}\n\n${t("mcp.confirm.body", { action: actionText })}`;
  const ok = globalThis.window?.confirm?.(question) ?? false;
  if (!ok) throw new McpUserError(DECLINED);
}
