// The workspace and AI Memory tools on a real, migrated store: the project and memory commands
// run in a dozezaviv-invoke child over a temp data folder; only the profile lookups are scripted.
// Editors are fake links that register when their tab comes on screen (or never, for the
// still-loading answer); PDF pages are counted by Debian's pdf.js, and drawn as a tiny PNG.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, beforeEach, mock, test } from "node:test";

import { InvokeChild, installPage, transportOver } from "./kit.mjs";

const page = installPage();
const { setTransport } = await import("../../web/bridge.js");
const mcp = await import("../../web/mcp/calls.js");
const { registerMcpEditor } = await import("../../web/mcp/editors.js");
const ws = await import("../../web/workspace.js");
const { registerCatalogue } = await import("../../web/mcp/tools/catalogue.js");
const { setPdfRenderer, MEMORY_READ_LIMIT } = await import("../../web/mcp/tools/memory.js");

const pdfjs = createRequire(import.meta.url)("/usr/share/javascript/pdf/build/pdf.js");
pdfjs.GlobalWorkerOptions.workerSrc = "/usr/share/javascript/pdf/build/pdf.worker.js";
const PNG = Uint8Array.from(Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==", "base64"));
const drawn = [];
setPdfRenderer({
  async open(bytes) {
    const doc = await pdfjs.getDocument({ data: bytes }).promise;
    return {
      pageCount: doc.numPages,
      pagePng: (number, scale) => {
        drawn.push({ number, scale });
        return PNG;
      },
      close: () => doc.destroy(),
    };
  },
});

// A PDF of `n` empty pages, its cross-reference table exact.
function pdfWithPages(n) {
  const objects = [null, "<< /Type /Catalog /Pages 2 0 R >>"];
  objects.push(`<< /Type /Pages /Kids [${Array.from({ length: n }, (_, i) => `${3 + i} 0 R`).join(" ")}] /Count ${n} >>`);
  for (let i = 0; i < n; i++) objects.push("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>");
  let out = "%PDF-1.4\n";
  const offsets = [];
  for (let i = 1; i < objects.length; i++) {
    offsets[i] = out.length;
    out += `${i} 0 obj\n${objects[i]}\nendobj\n`;
  }
  const xref = out.length;
  out += `xref\n0 ${objects.length}\n0000000000 65535 f \n`;
  for (let i = 1; i < objects.length; i++) out += `${String(offsets[i]).padStart(10, "0")} 00000 n \n`;
  return `${out}trailer\n<< /Size ${objects.length} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
}

let child;
let outside;
before(() => {
  child = new InvokeChild();
  setTransport(transportOver(child, {
    script: {
      get_system_config: () => ({ license_key: "ACCOUNT-1" }),
      get_secure_session_info: () => null,
      get_user_profile_secure: () => JSON.stringify({ success: true, data: { user: { user_type: "public", full_name: "Ada" } } }),
    },
  }));
  outside = mkdtempSync(join(tmpdir(), "dz-outside-"));
});
after(async () => {
  await child.close();
  rmSync(child.dataDir, { recursive: true, force: true });
  rmSync(outside, { recursive: true, force: true });
});

// Editors register when their tab comes on screen, unless a test says they never load.
let editorsLoad = true;
const links = [];
page.addEventListener(ws.WORKSPACE_CHANGED_EVENT, () => {
  const id = ws.activeTab();
  if (!editorsLoad || id === ws.HOME || links.some((l) => l.tabId === id)) return;
  const tab = ws.openTabs().find((t) => t.id === id);
  const link = { kind: ws.tabKind(tab), tabId: id, title: () => tab.name, guide: () => "", call: () => "" };
  links.push(link);
  registerMcpEditor(link);
});

beforeEach(() => {
  mcp.clearTools();
  registerCatalogue();
  ws.resetWorkspace();
  editorsLoad = true;
});

const call = async (name, args = {}) => {
  const result = await mcp.handle("tools/call", { name, arguments: args });
  return { text: result.content[0].text, isError: result.isError };
};
const commandsSince = (mark) => child.calls.slice(mark).filter((c) => !c.scripted);

test("list_projects clamps its page and limit", async () => {
  const cases = [
    { args: { limit: 500 }, page: 1, limit: 50 },
    { args: { limit: 0 }, page: 1, limit: 20 },
    { args: { limit: "many" }, page: 1, limit: 20 },
    { args: { page: -3, limit: 7 }, page: 1, limit: 7 },
    { args: { page: 2, search: "" }, page: 2, limit: 20 },
  ];
  for (const { args, page: want, limit } of cases) {
    const mark = child.calls.length;
    const result = await call("list_projects", args);
    assert.equal(result.isError, false, result.text);
    const [asked] = commandsSince(mark).filter((c) => c.cmd === "get_projects");
    assert.deepEqual(asked.args, { name: null, page: want, limit }, JSON.stringify(args));
  }
});

test("projects are created, listed and opened in tabs", async () => {
  const canvas = await call("create_project", { kind: "canvas", name: "  Plan  ", orientation: "portrait" });
  assert.match(canvas.text, /^Opened canvas "Plan" \(tab_id [^)]+\)\. Its tools \(canvas_…\) now act on it\.$/);
  const [tab] = ws.openTabs();
  const listed = JSON.parse((await call("list_projects", { search: "Pla" })).text);
  assert.equal(listed.total, 1);
  assert.deepEqual(listed.projects.map((p) => [p.name, p.kind]), [["Plan", "canvas"]]);
  assert.equal(listed.projects[0].id, tab.project_id);

  ws.showTab(ws.HOME);
  const mark = child.calls.length;
  const again = await call("open_project", { project_id: tab.project_id });
  assert.equal(commandsSince(mark).length, 0, "an open project asks no command");
  assert.match(again.text, /^Opened canvas "Plan"/);
  assert.equal(ws.activeTab(), tab.id);

  const slides = await call("create_project", { kind: "slides" });
  assert.match(slides.text, /^Opened presentation "Untitled\.pptx" \(tab_id office-pptx-[0-9a-f-]{36}\)/);
  assert.match((await call("create_project", { kind: "model3d", name: " " })).text, /^Opened 3D model "Untitled\.vrq3d" \(tab_id cad-/);
  assert.deepEqual(await call("create_project", { kind: "video" }), { text: "Unknown kind video.", isError: true });

  await child.invoke("projects", { name: "Essay", officeKind: "docx" });
  const essay = JSON.parse((await call("list_projects", { search: "Essay" })).text).projects[0];
  assert.equal(essay.kind, "document");
  assert.deepEqual(await call("open_project", { project_id: essay.id }),
    { text: "That project was never saved to a file, so it cannot be reopened.", isError: true });
  assert.deepEqual(await call("open_project", { project_id: "no-such" }), { text: "No project with id no-such.", isError: true });
});

test("open_file opens by extension, reuses an open tab and refuses other files", async () => {
  const first = await call("open_file", { path: "/home/ada/Report.DOCX" });
  assert.match(first.text, /^Opened document "Report\.DOCX" \(tab_id office-docx-/);
  const [tab] = ws.openTabs();
  assert.deepEqual([ws.tabKind(tab), tab.office_kind, tab.office_path], ["document", "docx", "/home/ada/Report.DOCX"]);
  ws.showTab(ws.HOME);
  await call("open_file", { path: "/home/ada/Report.DOCX" });
  assert.equal(ws.openTabs().length, 1);
  assert.equal(ws.activeTab(), tab.id);
  assert.deepEqual(await call("open_file", { path: "/home/ada/paper.pdf" }), { text: "Duzive does not open .pdf files here.", isError: true });

  editorsLoad = false;
  mock.timers.enable({ apis: ["setTimeout"] });
  try {
    const pending = call("open_file", { path: "/home/ada/bracket.STL" });
    for (let i = 0; i < 50 && ws.openTabs().length < 2; i++) await new Promise((done) => setImmediate(done));
    mock.timers.tick(60_000);
    assert.match((await pending).text, /^Opened 3D model "bracket\.STL" \(tab_id cad-[^)]+\); it is still loading — try its tools again in a few seconds\.$/);
  } finally {
    mock.timers.reset();
  }
  const overview = JSON.parse((await call("duzive_overview")).text);
  assert.deepEqual(overview.signed_in, { name: "Ada", role: "public", institution: null });
  assert.deepEqual(overview.open_tabs.map((t) => [t.kind, t.ready]), [["document", true], ["model3d", false]]);
});

test("memory_read gathers at most 60,000 characters of file text", async () => {
  const subject = JSON.parse((await call("memory_create_subject", { name: "Notes", kind: "note" })).text);
  const files = [["a.txt", "a".repeat(40_000)], ["b.md", "b".repeat(40_000)], ["c.txt", "c".repeat(10)]];
  for (const [filename, text] of files) {
    await child.invoke("memory_add_source", { subjectId: subject.id, pdfBytes: Array.from(Buffer.from(text)), filename, totalPages: 1 });
  }
  const read = await call("memory_read", { subject_id: subject.id });
  assert.equal(read.text, `=== a.txt ===\n${"a".repeat(40_000)}\n\n=== b.md ===\n${"b".repeat(MEMORY_READ_LIMIT - 40_000)}`);
  const textbook = JSON.parse((await call("memory_create_subject", { name: "Physics", kind: "textbook" })).text);
  assert.deepEqual(await call("memory_read", { subject_id: textbook.id }),
    { text: "Subject kind 'textbook' does not support note context", isError: true });
  assert.deepEqual(await call("memory_read", {}), { text: "Give chapter_id or subject_id.", isError: true });
});

test("memory_add_pdf adds a PDF from anywhere with its chapters after the stored ones", async () => {
  const subject = JSON.parse((await call("memory_create_subject", { name: "Biology", kind: "textbook", description: "Year 9" })).text);
  const older = join(outside, "older.pdf");
  writeFileSync(older, pdfWithPages(3));
  const first = await call("memory_add_pdf", {
    subject_id: subject.id, path: older,
    chapters: [1, 2, 3].map((n) => ({ title: `Chapter ${n}`, page_from: n, page_to: n })),
  });
  assert.match(first.text, /^Added older\.pdf \(3 pages, file id [^)]+\) with chapters: Chapter 1 \(1-1\); Chapter 2 \(2-2\); Chapter 3 \(3-3\)\.$/);

  const book = join(outside, "Cells.PDF");
  writeFileSync(book, pdfWithPages(5));
  drawn.length = 0;
  const added = await call("memory_add_pdf", {
    subject_id: subject.id, path: book,
    chapters: [{ title: "Cells", page_from: 1, page_to: 2, description: "The cell" }, { title: "Tissues", page_from: 3, page_to: 5 }],
  });
  assert.match(added.text, /^Added Cells\.PDF \(5 pages, file id [^)]+\) with chapters: Cells \(1-2\); Tissues \(3-5\)\.$/);
  assert.deepEqual(drawn, [1, 2, 3, 4, 5].map((number) => ({ number, scale: 2 })));
  const chapters = await child.invoke("memory_list_chapters", { subjectId: subject.id });
  assert.deepEqual(chapters.map((c) => [c.title, c.chapter_index]),
    [["Chapter 1", 0], ["Chapter 2", 1], ["Chapter 3", 2], ["Cells", 3], ["Tissues", 4]]);
  const contents = JSON.parse((await call("memory_contents", { subject_id: subject.id })).text);
  assert.deepEqual(contents.files.map((f) => [f.name, f.pages]), [["older.pdf", 3], ["Cells.PDF", 5]]);
  assert.equal(contents.chapters[4].pages, "3-5");

  const beyond = await call("memory_add_pdf", { subject_id: subject.id, path: book, chapters: [{ title: "X", page_from: 4, page_to: 6 }] });
  assert.deepEqual(beyond, { text: "Invalid page range 4-6 (PDF has 5)", isError: true });

  const fake = join(outside, "x.pdf");
  writeFileSync(fake, "just some text, not a PDF\n");
  const sources = (await child.invoke("memory_list_sources", { subjectId: subject.id })).length;
  const refused = await call("memory_add_pdf", { subject_id: subject.id, path: fake });
  assert.equal(refused.isError, true);
  assert.equal((await child.invoke("memory_list_sources", { subjectId: subject.id })).length, sources);
  assert.deepEqual(await call("memory_add_pdf", { subject_id: subject.id, path: join(outside, "notes.txt") }),
    { text: "Only PDF files can be added here.", isError: true });
  const cells = chapters.find((c) => c.title === "Cells");
  const read = await call("memory_read", { chapter_id: cells.id, subject_id: "no-such-subject" });
  assert.match(read.text, /^No text layer in this chapter \(2 scanned pages\)\. Its PDF is at \/.+\.pdf\.$/);
  const listed = JSON.parse((await call("memory_list", { kind: "textbook" })).text);
  const biology = listed.find((s) => s.id === subject.id);
  assert.deepEqual([biology.name, biology.kind, biology.description, biology.chapters], ["Biology", "textbook", "Year 9", 5]);
});

test("show_screen opens its screen at once from the dashboard and 600 ms later from a tab", async () => {
  const opened = [];
  page.addEventListener("duzive:open-exam-manager", () => opened.push("exam manager"));
  mock.timers.enable({ apis: ["setTimeout"] });
  try {
    assert.deepEqual(await call("show_screen", { screen: "exam_manager" }), { text: "Showing exam manager.", isError: false });
    assert.deepEqual(opened, ["exam manager"]);
    ws.openTab({ id: "tab-1", project_id: "tab-1", name: "Plan", is_loaded: true });
    ws.setHomeSubTab("settings");
    ws.setAiMemoryShown(true);
    await call("show_screen", { screen: "exam_manager" });
    assert.deepEqual([ws.activeTab(), ws.homeSubTab(), opened.length], [ws.HOME, "dashboard", 1]);
    mock.timers.tick(599);
    assert.equal(opened.length, 1);
    mock.timers.tick(1);
    assert.deepEqual([opened.length, ws.aiMemoryShown()], [2, false]);
    assert.equal((await call("show_screen", { screen: "ai_memory" })).text, "Showing ai memory.");
    assert.equal(ws.aiMemoryShown(), true);
    assert.deepEqual(await call("show_screen", { screen: "settings" }), { text: "Unknown screen settings.", isError: true });
  } finally {
    mock.timers.reset();
  }
});
