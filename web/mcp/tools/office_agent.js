// Agent requests between our page and an office editor's frame, both halves.
//
// The host (our page) posts {kind: "duzive-office:event", name: "duzive:agent", payload:
// {requestId, op, ...}} to the frame every 1.5 s until the frame answers or the time-out passes.
// It posts only to the origin the frame was loaded from, so a page the frame navigated to never
// reads a tool's input, and it takes an "agent.reply" only from that frame's own window and
// origin, so no other window can answer for the editor. The frame (`answerAgentRequests`) runs
// each request id once, and answers its parent as the request {kind: "duzive-office:request", id,
// method: "agent.reply", args: [requestId, answer]}, which the host acknowledges.
//
// `officeLink` turns a host into the editor link that the editor tools call.

export const AGENT_TIMEOUT_MS = { guide: 75_000, look: 60_000, call: 300_000 };
export const RESEND_MS = 1_500;
export const FRAME_READY_MS = 60_000;

const NOT_READY = "The editor is not ready";
const NO_ANSWER = "The editor did not respond in time";
const STILL_LOADING = "The editor is still loading; try again in a moment";

const OUTSIDE_APP_NOTES = {
  slides: [
    "WORKING FROM AN OUTSIDE APP — REQUIRED",
    "- You cannot see the deck unless you look. After building or changing each slide, call slides_look with its slideIndex: you get a picture and the editor's layout check. Fix every problem it reports (text cut off or outside its shape, overlapping boxes, text too small) and look again until it is clean.",
    "- Text must fit inside its shape: shorten it, make the shape larger or the font smaller. Never leave text hanging over a shape's edge.",
    "- Every content slide needs a real picture: image_search (English keywords) for photos and diagrams, then insert_web_image at a free spot; use generate_image only for illustrations no photo shows. Check with slides_look that the picture loaded.",
    "- Keep one accent colour, at most two fonts, body text 16pt or more.",
  ],
  document: [
    "WORKING FROM AN OUTSIDE APP",
    "- Read back with get_document_context / read_blocks after writing to check the result.",
    "- Add pictures where they help: image_search, then insert_image.",
  ],
  spreadsheet: [
    "WORKING FROM AN OUTSIDE APP",
    "- After propose_operations, read the cells back with read_range to check values and formula results.",
  ],
};

// The origin a frame's address belongs to. Addresses of our own scheme have no web origin
// ("null"), but their pages post with "dozezaviv://localhost", so scheme and host make it.
export function originOf(address, base = globalThis.location?.href) {
  const url = new URL(address, base);
  return url.origin !== "null" ? url.origin : `${url.protocol}//${url.host}`;
}

function newRequestId() {
  let tail = "";
  for (let i = 0; i < 6; i += 1) tail += Math.floor(Math.random() * 36).toString(36);
  return `agent-${Date.now()}-${tail}`;
}

// The host's half for one frame ({contentWindow}, loaded from `origin`), listening on `page`.
export function agentHost(frame, origin, page = globalThis.window) {
  const waiting = new Map();  // requestId -> finish(answer)
  const onMessage = (event) => {
    const data = event.data;
    if (!data || data.kind !== "duzive-office:request" || data.method !== "agent.reply") return;
    const frameWindow = frame.contentWindow;
    if (!frameWindow || event.source !== frameWindow || event.origin !== origin) return;
    const [requestId, answer] = Array.isArray(data.args) ? data.args : [];
    waiting.get(requestId)?.(answer);
    if (data.id !== 0) frameWindow.postMessage({ kind: "duzive-office:reply", id: data.id, ok: true, result: null }, origin);
  };
  page.addEventListener("message", onMessage);
  return {
    // The frame's answer to {op, ...fields}, or {error} when there is no frame or no answer in time.
    request(op, fields = {}, timeout = AGENT_TIMEOUT_MS.call) {
      if (!frame.contentWindow) return Promise.resolve({ error: NOT_READY });
      const requestId = newRequestId();
      const message = { kind: "duzive-office:event", name: "duzive:agent", payload: { requestId, op, ...fields } };
      return new Promise((resolve) => {
        const send = () => frame.contentWindow?.postMessage(message, origin);
        const finish = (answer) => {
          clearInterval(resend);
          clearTimeout(timer);
          waiting.delete(requestId);
          resolve(answer);
        };
        const resend = setInterval(send, RESEND_MS);
        const timer = setTimeout(() => finish({ error: NO_ANSWER }), timeout);
        waiting.set(requestId, finish);
        send();
      });
    },
    close() {
      page.removeEventListener("message", onMessage);
      for (const finish of [...waiting.values()]) finish({ error: NO_ANSWER });
    },
  };
}

const isObject = (value) => value !== null && typeof value === "object" && !Array.isArray(value);
const unexpected = { text: "Unexpected answer from the editor", isError: true };

function guideText(kind, answer) {
  const actions = (answer.tools ?? []).map((tool) =>
    `- ${tool.name}: ${tool.description}\n  input: ${JSON.stringify(tool.inputSchema)}`);
  return [
    ...(OUTSIDE_APP_NOTES[kind] ?? []), "",
    String(answer.guide ?? ""), "",
    "ACTIONS (run with the _action tool: action = name, input = object)",
    ...actions, "",
    "CURRENT CONTENT",
    answer.context ? String(answer.context) : "(empty)",
  ].join("\n");
}

function lookOutcome(look) {
  const notes = Array.isArray(look.notes) ? look.notes : [];
  const index = look.index;
  const text = notes.length
    ? `Layout check found ${notes.length} problem(s) on slide ${index + 1} (slideIndex ${index}); fix them, then look again:\n${notes.map((note) => `- ${note}`).join("\n")}`
    : `Layout check found no problems on slide ${index + 1}. Still check the picture for text that is cut off, crowded or hard to read.`;
  const outcome = { text };
  if (look.image?.base64) outcome.images = [{ mime: look.image.mime, data: look.image.base64 }];
  return outcome;
}

// The editor link of an office editor frame: guide, call and (unless `look` is false) look.
export function officeLink({ kind, tabId, title, host, look = true }) {
  const ask = async (op, fields, shape) => {
    const answer = await host.request(op, fields, AGENT_TIMEOUT_MS[op]);
    if (!isObject(answer)) return unexpected;
    if (typeof answer.error === "string") return { text: answer.error, isError: true };
    return shape(answer) ?? unexpected;
  };
  const link = {
    kind,
    tabId,
    title,
    guide: () => ask("guide", {}, (a) => ("guide" in a ? { text: guideText(kind, a) } : null)),
    call: (name, input) => ask("call", { name, input }, (a) =>
      ("output" in a || "isError" in a ? { text: a.output ? String(a.output) : "Done.", isError: Boolean(a.isError) } : null)),
  };
  if (look) link.look = (index) => ask("look", { index }, (a) => (isObject(a.look) ? lookOutcome(a.look) : null));
  return link;
}

// The frame's half: answers the agent requests its parent posts. `editor` is {whenReady() ->
// Promise, guide(), context(), tools() -> [{name, description, inputSchema}], run(id, name,
// input) -> {output, isError}, look?(index) -> {image: {mime, base64}, notes, index} or null}.
export function answerAgentRequests(editor, { self = globalThis.window, parent = self.parent, readyMs = FRAME_READY_MS } = {}) {
  const seen = new Set();
  let nextId = 1;
  const ready = () => new Promise((resolve) => {
    const timer = setTimeout(() => resolve(false), readyMs);
    Promise.resolve(editor.whenReady()).then(() => { clearTimeout(timer); resolve(true); }, () => resolve(false));
  });
  const answerOf = async (payload) => {
    try {
      if (!(await ready())) return { error: STILL_LOADING };
      if (payload.op === "look") {
        if (typeof editor.look !== "function") return { error: "This editor cannot show a picture of its pages" };
        const look = await editor.look(payload.index);
        return look ? { look } : { error: "No such page" };
      }
      const tools = await editor.tools();
      if (payload.op === "guide") return { guide: await editor.guide(), context: (await editor.context()) ?? "", tools };
      if (payload.op === "call") {
        if (!tools.some((tool) => tool.name === payload.name)) return { error: `No action named ${payload.name}. Read the guide for the list.` };
        const result = await editor.run(`mcp-${payload.requestId}`, payload.name, payload.input ?? {});
        return { output: String(result?.output ?? ""), isError: Boolean(result?.isError) };
      }
      return { error: `Unknown request ${payload.op}` };
    } catch (error) {
      return { error: String(error?.message ?? error) };
    }
  };
  const onMessage = async (event) => {
    const data = event.data;
    if (event.source !== parent || !data || data.kind !== "duzive-office:event" || data.name !== "duzive:agent") return;
    const payload = data.payload ?? {};
    if (seen.has(payload.requestId)) return;
    seen.add(payload.requestId);
    const answer = await answerOf(payload);
    parent.postMessage({ kind: "duzive-office:request", id: nextId++, method: "agent.reply", args: [payload.requestId, answer] }, event.origin);
  };
  self.addEventListener("message", onMessage);
  return () => self.removeEventListener("message", onMessage);
}
