// The AI-app tool catalogue through the bridge's `handle`: names, order and annotations, what each
// role is offered, and how the editor tools pick their editor and pass their arguments on. The
// profile lookups are answered by a script; editors are fake links in the real registry, tabs the
// real workspace module.
import assert from "node:assert/strict";
import { beforeEach, test } from "node:test";

import { installPage } from "./kit.mjs";

installPage();
const { setTransport } = await import("../../web/bridge.js");
const { noteSignIn } = await import("../../web/exam/app_context.js");
const mcp = await import("../../web/mcp/calls.js");
const { registerMcpEditor, listMcpEditors } = await import("../../web/mcp/editors.js");
const ws = await import("../../web/workspace.js");
const { registerCatalogue } = await import("../../web/mcp/tools/catalogue.js");

let userType = "institution_faculty";
setTransport({
  config: {},
  invoke(cmd) {
    switch (cmd) {
      case "get_system_config": return { license_key: "ACCOUNT-1" };
      case "get_secure_session_info": return null;
      case "get_user_profile_secure": return JSON.stringify({ success: true, data: { user: { user_type: userType } } });
      default: throw new Error(`unexpected ${cmd}`);
    }
  },
});
const asRole = (type) => {
  userType = type;
  noteSignIn({ license: { license_key: "ACCOUNT-1" } });
};

const unregister = [];
beforeEach(() => {
  mcp.clearTools();
  registerCatalogue();
  ws.resetWorkspace();
  for (const remove of unregister.splice(0)) remove();
  asRole("institution_faculty");
});

const names = async () => (await mcp.handle("tools/list")).tools.map((tool) => tool.name);
const call = (name, args) => mcp.handle("tools/call", { name, arguments: args });

const CANVAS = ["draw_shape", "change_canvas_color", "select_shapes", "move_shapes", "align_shapes", "group_shapes",
  "delete_shapes", "duplicate_shapes", "set_opacity", "rotate_shapes", "zoom_canvas", "change_shape_style", "flip_shapes",
  "distribute_shapes", "fit_to_canvas", "crop_image", "create_image"].map((n) => `canvas_${n}`);
const EDITORS = ["canvas_guide", ...CANVAS, "document_guide", "document_action", "slides_guide", "slides_action", "slides_look",
  "spreadsheet_guide", "spreadsheet_action", "model3d_guide", "model3d_build", "model3d_run", "model3d_measure",
  "model3d_topology", "model3d_inspect", "model3d_look", "model3d_set_parameter", "model3d_undo", "model3d_commands",
  "board_guide", "board_read", "board_write", "board_edit", "board_parts", "board_add_part", "board_inspect", "board_look",
  "board_import"];
const WORKSPACE = ["duzive_overview", "list_projects", "open_project", "create_project", "open_file", "show_screen"];
const MEMORY = ["memory_list", "memory_contents", "memory_read", "memory_create_subject", "memory_add_pdf"];
const CURRICULUM_EDITING = ["orvane_generate_curriculum", "orvane_set_curriculum", "orvane_add_concept", "orvane_edit_concept",
  "orvane_edit_lesson", "orvane_edit_practice_item", "orvane_regenerate_concept"];
const CLASS = ["orvane_class_overview", "orvane_students", "orvane_student", "orvane_enroll_students"];
const LEARNER = ["orvane_my_learning", "orvane_today", "orvane_mastery"];
const ORVANE_OPEN = ["orvane_curricula", "orvane_curriculum", "orvane_concept_content"];
const EXAM_STAFF = ["exam_groups", "exam_submissions", "exam_to_grade", "exam_results", "exam_create", "exam_assign", "exam_grade"];
const ORVANE = [...ORVANE_OPEN, ...CURRICULUM_EDITING, ...CLASS, "orvane_workshops", ...LEARNER];
const EXAM = ["exam_list", "exam_my_open_exams", ...EXAM_STAFF];

test("the catalogue holds 82 tools in its order and offers each role its own", async () => {
  assert.equal(mcp.ALL_TOOLS.length, 82);
  assert.equal(EDITORS.length, 44);
  assert.deepEqual(mcp.ALL_TOOLS.map((t) => t.name), [...WORKSPACE, ...EDITORS, ...MEMORY, ...ORVANE, ...EXAM]);
  const everyone = [...WORKSPACE, ...EDITORS, ...MEMORY];
  const roles = [
    { role: "institution_student",
      tools: [...everyone, ...ORVANE_OPEN, "orvane_workshops", ...LEARNER, "exam_list", "exam_my_open_exams"] },
    { role: "public", tools: [...everyone, ...ORVANE_OPEN, ...CURRICULUM_EDITING, "orvane_workshops", ...LEARNER] },
    { role: "institution_faculty",
      tools: [...everyone, ...ORVANE_OPEN, ...CURRICULUM_EDITING, ...CLASS, "orvane_workshops", "exam_list", ...EXAM_STAFF] },
  ];
  roles.push({ role: "institution_admin", tools: roles[2].tools });
  for (const { role, tools } of roles) {
    asRole(role);
    assert.deepEqual(await names(), tools, role);
  }
  asRole("institution_student");
  const refused = await mcp.handle("tools/call", { name: "exam_grade", arguments: {} }).catch((e) => e);
  assert.equal(refused.code, -32602);
});

test("tools/list carries titles, schemas and annotations as written", async () => {
  const listed = new Map((await mcp.handle("tools/list")).tools.map((t) => [t.name, t]));
  const cases = [
    { name: "duzive_overview", annotations: { title: "Who is signed in and what is open", readOnlyHint: true } },
    { name: "open_project", annotations: undefined, required: ["project_id"] },
    { name: "canvas_guide", annotations: { title: "How to work in a canvas", readOnlyHint: true } },
    { name: "canvas_draw_shape", annotations: { destructiveHint: false }, required: ["type"] },
    { name: "document_action", annotations: undefined, required: ["action"] },
    { name: "slides_look", annotations: { title: "Look at a slide", readOnlyHint: true } },
    { name: "model3d_measure", annotations: { readOnlyHint: true } },
    { name: "model3d_build", annotations: { destructiveHint: false }, required: ["commands"] },
    { name: "board_parts", annotations: { destructiveHint: false }, required: ["query"] },
    { name: "board_look", annotations: { readOnlyHint: true } },
    { name: "board_import", annotations: { destructiveHint: false }, required: ["path"] },
    { name: "memory_add_pdf", annotations: undefined, required: ["subject_id", "path"] },
    { name: "exam_grade", annotations: undefined, required: ["exam_id", "submission_id", "score"] },
    { name: "exam_list", annotations: { title: "Dida Zovidad: exams", readOnlyHint: true } },
  ];
  for (const { name, annotations, required } of cases) {
    const tool = listed.get(name);
    assert.deepEqual(tool.annotations, annotations, name);
    assert.deepEqual(tool.inputSchema.required, required, name);
  }
  const draw = listed.get("canvas_draw_shape");
  assert.equal(draw.title, undefined);
  assert.equal(draw.description, "Draw a shape on the canvas (circle, rectangle, triangle, text as rich-text, note as rich-text, frame) (acts on the open canvas)");
  assert.deepEqual(Object.keys(draw.inputSchema), ["type", "properties", "required"]);
  assert.equal(Object.keys(draw.inputSchema.properties).at(-1), "tab_id");
  assert.equal(listed.get("slides_guide").description,
    "Instructions for building in the open presentation: the presentation's own instructions, its list of actions with their inputs, and the current content. Read it once before editing.");
  assert.match(listed.get("board_import").description, /write the board with board_write\. \(acts on the open circuit board\)$/);
  assert.equal(listed.get("orvane_curriculum").inputSchema.properties.curriculum_id.description, "");
});

// A fake editor link that records its calls.
function fakeEditor(kind, tabId, extra = {}) {
  const calls = [];
  const link = { kind, tabId, title: () => tabId, guide: () => `guide of ${tabId}`, call: (op, input) => {
    calls.push({ op, input });
    return { text: `${op} on ${tabId}` };
  }, ...extra };
  unregister.push(registerMcpEditor(link));
  ws.openTab({ id: tabId, project_id: tabId, name: tabId, is_loaded: true, ...(kind === "slides" ? { office_kind: "pptx", office_path: `/t/${tabId}.pptx` } : {}) });
  return calls;
}

test("editor tools are always listed and say how to open an editor when none is", async () => {
  assert.equal(listMcpEditors().length, 0);
  const listed = await names();
  for (const name of EDITORS) assert.ok(listed.includes(name), name);
  const result = await call("canvas_draw_shape", { type: "circle" });
  assert.equal(result.isError, true);
  assert.match(result.content[0].text, /open_project/);
  assert.match(result.content[0].text, /create_project/);
});

test("an editor tool passes its arguments without tab_id to the chosen editor and brings it on screen", async () => {
  const first = fakeEditor("canvas", "canvas-a");
  const second = fakeEditor("canvas", "canvas-b");
  ws.showTab(ws.HOME);
  const result = await call("canvas_draw_shape", { tab_id: "canvas-a", type: "circle", x: 10, text: "hi" });
  assert.equal(result.content[0].text, "draw_shape on canvas-a");
  assert.deepEqual(first, [{ op: "draw_shape", input: { type: "circle", x: 10, text: "hi" } }]);
  assert.equal(second.length, 0);
  assert.equal(ws.activeTab(), "canvas-a");
  const mismatch = await call("document_guide", { tab_id: "canvas-a" });
  assert.equal(mismatch.content[0].text, "Tab canvas-a is a canvas, not a document.");
});

test("with two presentations open and a canvas on screen, slides tools act on the last presentation", async () => {
  const older = fakeEditor("slides", "office-pptx-1");
  const newer = fakeEditor("slides", "office-pptx-2", { look: (index) => ({ text: `look ${index}` }) });
  fakeEditor("canvas", "canvas-c");
  assert.equal(ws.activeTab(), "canvas-c");
  const result = await call("slides_action", { action: "add_slide" });
  assert.equal(result.content[0].text, "add_slide on office-pptx-2");
  assert.deepEqual(newer, [{ op: "add_slide", input: {} }]);
  assert.equal(older.length, 0);
  assert.equal(ws.activeTab(), "office-pptx-2");
  assert.equal((await call("slides_look", { slideIndex: 2 })).content[0].text, "look 2");
  assert.equal((await call("slides_look", { slideIndex: "2" })).content[0].text, "look undefined");
  const noPictures = await call("slides_look", { tab_id: "office-pptx-1" });
  assert.deepEqual(noPictures, { content: [{ type: "text", text: "This presentation cannot show pictures yet; reopen it." }], isError: true });
});
