// The answer-sheet screens: their pure rules as tables (column guessing, the roster from a group,
// the upload split, status and marks texts, search and pages, the review's clamp, the mark drawing,
// the merged reload), and the screens rendered into a happy-dom page over the real store through a
// dozezaviv-invoke child, with hostile texts from models, students and files that must stay inert.
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { after, mock, test } from "node:test";

import { Window } from "../mcp_sdk/node_modules/happy-dom/lib/index.js";
import { InvokeChild, MemoryStorage, transportOver, until } from "./kit.mjs";

const win = new Window({ url: "http://localhost/" });
win.document.write("<!doctype html><html><head></head><body></body></html>");
globalThis.window = win;
globalThis.document = win.document;
globalThis.localStorage = new MemoryStorage();
for (const name of ["addEventListener", "removeEventListener", "dispatchEvent"]) globalThis[name] = win[name].bind(win);
globalThis.Event = win.Event;
// KaTeX refuses to draw in a quirks-mode document; happy-dom does not report the mode.
Object.defineProperty(win.document, "compatMode", { value: "CSS1Compat" });
globalThis.katex = createRequire(import.meta.url)("/usr/share/javascript/katex/katex.js");
globalThis.Papa = createRequire(import.meta.url)("../../third_party/papaparse/papaparse.min.js");
after(() => win.happyDOM.close());

const { setTransport } = await import("../../web/bridge.js");
const rules = await import("../../web/answer_sheets/rules.js");
const { chosenName, mountAnswerSheets, pickFiles, setChoosers } = await import("../../web/answer_sheets/screens.js");

// ---- Rules ----------------------------------------------------------------------------------------

test("columns are guessed from the headers, the first synonym winning", () => {
  const cases = [
    [["Student Name", "Roll"], { full_name: "Student Name", roll_no: "Roll", class_name: null, division: null }],
    [["Name", "Full Name"], { full_name: "Full Name", roll_no: null, class_name: null, division: null }],
    [["Student Name", "Section"], { full_name: "Student Name", roll_no: null, class_name: null, division: "Section" }],
    [[" ROLL_NO ", "Grade", "Div", "fullname"], { full_name: "fullname", roll_no: " ROLL_NO ", class_name: "Grade", division: "Div" }],
    [["Full Names", "Rolls"], { full_name: null, roll_no: null, class_name: null, division: null }],
  ];
  for (const [headers, mapping] of cases) assert.deepEqual(rules.guessMapping(headers), mapping, headers.join("|"));
});

test("imported rows keep the name as text and empty optional cells as null", () => {
  const rows = [{ N: " Asha ", R: "1", C: "" }, { R: "2" }];
  assert.deepEqual(rules.studentsFromRows(rows, { full_name: "N", roll_no: "R", class_name: "C", division: null }), [
    { full_name: " Asha ", roll_no: "1", class_name: null, division: null },
    { full_name: "", roll_no: "2", class_name: null, division: null },
  ]);
  assert.throws(() => rules.studentsFromRows(rows, { full_name: null }), /Map a column to Full Name before importing/);
});

test("a group's students become the roster, each roll number kept on its first use", () => {
  const cases = [
    [[{ student_id: 7, name: "A" }, { student_id: 7, name: "B" }, { email: "c@school.test" }],
      [["A", "7"], ["B", null], ["c@school.test", null]]],
    [[{ roll_no: " 4 ", student_profile_name: " ", full_name: " Ravi " }, { student_id: "", roll_no: "5", name: "Mia" }],
      [["Ravi", "4"], ["Mia", "5"]]],
    // A nameless student still takes its roll number.
    [[{ student_id: 9 }, { student_id: 9, full_name: "Zed" }], [["Zed", null]]],
  ];
  for (const [students, roster] of cases) {
    assert.deepEqual(rules.rosterFromGroup({ students }).map((s) => [s.full_name, s.roll_no]), roster, JSON.stringify(students));
  }
  assert.equal(rules.groupLabel({ name: "7B", student_count: 3 }), "7B (3)");
  assert.equal(rules.groupLabel({ name: "7B" }), "7B");
});

test("chosen files split into one sheet per PDF and one of the other files in path order", () => {
  assert.deepEqual(rules.splitUploads(["/s/a.pdf", "/s/b.PDF", "/s/2.jpg", "/s/1.jpg"]), [
    { label: "a.pdf", paths: ["/s/a.pdf"] }, { label: "b.PDF", paths: ["/s/b.PDF"] },
    { label: "1.jpg", paths: ["/s/1.jpg", "/s/2.jpg"] },
  ]);
  assert.deepEqual(rules.splitUploads(["/s/x.png"]), [{ label: "x.png", paths: ["/s/x.png"] }]);
});

test("status and marks texts", () => {
  const page = [{ file_path: "p" }];
  const sheet = (fields, pages = page) => ({ sheet: { processing_status: "done", ...fields }, pages });
  const evalA = { mode: "evaluate", max_score: 100 };
  const revalA = { mode: "revaluate", max_score: 100 };
  const cases = [
    [sheet({ total_score: 64.5, original_total: 62 }), revalA, "Evaluated", "62 → 64.5 (+2.5)", null],
    [sheet({ total_score: 60, original_total: 62.25 }), revalA, "Evaluated", "62.25 → 60 (-2.25)", null],
    [sheet({ total_score: 62, original_total: 62 }), revalA, "Evaluated", "62 → 62 (same)", null],
    [sheet({ total_score: 64.5, original_total: null }), revalA, "Evaluated", "? → 64.5", "No total could be read on the sheet"],
    [sheet({ total_score: 7.5, max_score: 10 }), evalA, "Evaluated", "7.5 / 10", null],
    [sheet({ total_score: 7.5 }), evalA, "Evaluated", "7.5 / 100", null],
    [sheet({ total_score: null }), evalA, "Evaluated", "", null],
    [sheet({}, []), evalA, "No pages", "", null],
    [sheet({ processing_status: "queued" }), evalA, "Ready", "", null],
    [sheet({ processing_status: "identifying" }), evalA, "Reading name", "", null],
    [sheet({ processing_status: "grading" }), evalA, "Evaluating", "", null],
  ];
  for (const [bundle, assessment, status, marks, tip] of cases) {
    assert.equal(rules.statusText(bundle).text, status, JSON.stringify(bundle.sheet));
    assert.deepEqual(rules.marksText(bundle, assessment), { text: marks, tooltip: tip }, JSON.stringify(bundle.sheet));
  }
  assert.deepEqual(rules.statusText(sheet({ processing_status: "error", error_message: "Model timed out" })),
    { text: "Failed", tooltip: "Model timed out" });
  assert.equal(rules.countsText(1, 0), "1 answer sheet, 0 evaluated");
  assert.equal(rules.countsText(3, 2), "3 answer sheets, 2 evaluated");
  assert.deepEqual(["wifi", "folder", "local_picker", "other"].map(rules.sourceLabel), ["Phone scan", "Folder", "Upload", "Upload"]);
});

test("the search keeps name, roll number or file name matches, ignoring case, 50 rows a page", () => {
  const bundles = Array.from({ length: 120 }, (_, i) => ({ sheet: { student_name: i === 5 ? "ASHA" : `s${i}`, roll_no: String(i), original_filename: i === 7 ? "Asha.pdf" : "x.jpg" } }));
  assert.deepEqual(rules.filterSheets(bundles, " asha ").map((b) => b.sheet.roll_no), ["5", "7"]);
  assert.equal(rules.filterSheets(bundles, "").length, 120);
  assert.deepEqual(rules.filterSheets(bundles, "119").map((b) => b.sheet.roll_no), ["119"]);
  const cases = [[1, 1, 50, 0], [3, 3, 20, 100], [9, 3, 20, 100], [0, 1, 50, 0]];
  for (const [asked, page, rows, offset] of cases) {
    const got = rules.pageOf(bundles, asked);
    assert.deepEqual([got.page, got.total, got.rows.length, got.offset], [page, 3, rows, offset], String(asked));
  }
  assert.deepEqual([rules.pageOf([], 1).page, rules.pageOf([], 1).total], [1, 1]);
});

test("review entries are clamped to the question's range and edits send only changes", () => {
  const cases = [["12", 10, 10], ["-1", 10, 0], ["7.5", 5, 5], ["4.5", 5, 4.5], ["3", 0, 3], ["x", 10, null], ["", 10, null], ["Infinity", 10, null]];
  for (const [text, max, value] of cases) assert.equal(rules.clampOverride(text, max), value, `${text}/${max}`);
  assert.equal(rules.countedTotal([{ score: 6, teacher_override_score: 4 }, { score: 2.5 }]), 6.5);
  const stored = { student_name: "Asha", roll_no: "7" };
  assert.equal(rules.bundleEdit(stored, " Asha ", "7"), null);
  assert.deepEqual(rules.bundleEdit(stored, "Asha", " "), { studentName: "Asha", rollNo: null });
  assert.deepEqual(["Asha", "", "  "].map((n) => rules.whoOf({ student_name: n, roll_no: n ? null : n === "" ? "9" : null })),
    ["Asha", "9", "this answer sheet"]);
});

test("marks are drawn at their place on their page in the status colour", () => {
  const calls = [];
  const ctx = new Proxy({}, {
    get: (target, name) => (name in target ? target[name] : name === "measureText" ? () => ({ width: 40 }) : (...args) => calls.push([name, ...args])),
    set: (target, name, value) => { target[name] = value; calls.push([`=${String(name)}`, value]); return true; },
  });
  rules.drawMarks(ctx, [
    { question_no: "1", status: "correct", score: 2, max_score: 2, mark_x: 0.5, mark_y: 0.25, page_no: 1 },
    { question_no: "2", status: "incorrect", score: 0, max_score: 3, mark_x: 0.1, mark_y: 0.1, page_no: 2 },
    { question_no: "3", status: "odd", score: 1, max_score: 3, teacher_override_score: 2, mark_x: 0.2, mark_y: 0.5 },
    { question_no: "4", status: "partial", score: 1, max_score: 3, mark_x: null, mark_y: 0.5 },
  ], 1, 200, 100);
  const drawn = calls.filter(([name]) => ["moveTo", "lineTo", "arc", "fillText", "fillRect", "=strokeStyle"].includes(name));
  assert.deepEqual(drawn, [
    ["=strokeStyle", "#22c55e"], ["moveTo", 90, 25], ["lineTo", 97, 33], ["lineTo", 112, 15],
    ["fillRect", 114, 17, 46, 16], ["fillText", "Q1: 2/2", 117, 25],
    ["=strokeStyle", "#94a3b8"], ["arc", 40, 50, 9, 0, Math.PI * 2], ["fillRect", 54, 42, 46, 16], ["fillText", "Q3: 2/3", 57, 50],
  ]);
});

test("a burst of triggers reloads once, 350 ms after the last", () => {
  mock.timers.enable({ apis: ["setTimeout"] });
  try {
    let runs = 0;
    const trigger = rules.debounced(() => { runs += 1; });
    for (let i = 0; i < 50; i += 1) {
      if (i > 0) mock.timers.tick(100);
      trigger();
    }
    assert.equal(runs, 0);
    mock.timers.tick(349);
    assert.equal(runs, 0);
    mock.timers.tick(1);
    assert.equal(runs, 1);
  } finally {
    mock.timers.reset();
  }
});

// ---- Screens over the real store --------------------------------------------------------------------

const JPEG = "/9j/4AAQSkZJRgABAQEASABIAAD/2wBDAP//////////////////////////////////////////////////////////////////////////////////////2wBDAf//////////////////////////////////////////////////////////////////////////////////////wAARCAABAAEDASIAAhEBAxEB/8QAFAABAAAAAAAAAAAAAAAAAAAAA//EABQQAQAAAAAAAAAAAAAAAAAAAAD/xAAUAQEAAAAAAAAAAAAAAAAAAAAA/8QAFBEBAAAAAAAAAAAAAAAAAAAAAP/aAAwDAQACEQMRAD8AP//Z";
const HOSTILE_HTML = "<img src=x onerror=window.__pwned=1>";
const HOSTILE_TEX = "$\\href{javascript:alert(1)}{x}$";

const child = new InvokeChild();
const groups = [{ id: "g1", name: `<b>7B</b>`, student_count: 3,
  students: [{ student_id: 7, name: "A" }, { student_id: 7, name: "B" }, { email: "c@school.test" }] }];
setTransport(transportOver(child, { script: { list_llama_models: () => [], list_ollama_models: () => ["llava"] } }));
after(() => child.close());

const host = document.createElement("div");
document.body.append(host);
const screens = mountAnswerSheets(host, { listGroups: async () => groups });
const text = () => host.textContent;
// Waits for a condition; a timeout names the error line the screen shows.
const waitFor = (check, what, deadline) => until(check, what, deadline).catch((error) => {
  throw new Error(`${error.message}; the screen says: ${host.querySelector(".error")?.textContent} / ${host.textContent.slice(0, 300)}`);
});
const pwned = () => host.querySelectorAll("img[onerror], b, a[href^='javascript']").length + (win.__pwned ?? 0);
const clickText = (label, scope = host) => {
  const node = [...scope.querySelectorAll("button")].find((b) => b.textContent === label);
  assert.ok(node, `no button ${label}`);
  node.click();
};

test("an evaluation created for a group gets its roster, and hostile texts stay inert throughout", async () => {
  await waitFor(() => text().includes("No evaluations yet"), "the empty list");
  clickText("New evaluation");
  await waitFor(() => [...host.querySelectorAll("select[name=group] option")].some((o) => o.textContent === "<b>7B</b> (3)"), "the groups");
  const form = host.querySelector("form");
  form.querySelector("input[name=title]").value = "  ";
  form.requestSubmit();
  await waitFor(() => text().includes("Give the evaluation a title."), "the title check");
  form.querySelector("input[name=title]").value = ` Physics ${HOSTILE_HTML} `;
  form.querySelector("input[name=total]").value = "0";
  form.requestSubmit();
  await waitFor(() => text().includes("Total marks must be more than 0."), "the marks check");
  form.querySelector("input[name=total]").value = "20";
  form.querySelector("select[name=group]").value = "0";
  const picker = form.querySelector(".model-picker select");
  picker.value = [...picker.options].find((o) => o.textContent === "Ollama: llava").value;
  picker.dispatchEvent(new win.Event("change"));
  form.requestSubmit();
  await waitFor(() => text().includes("Answer Key"), "the answer-key step");
  const assessment = screens.ui.current;
  assert.equal(assessment.name, `Physics ${HOSTILE_HTML}`);
  assert.deepEqual([assessment.ai_provider, assessment.ai_model, assessment.max_score, assessment.group_id], ["ollama", "llava", 20, "g1"]);
  const roster = await child.invoke("ase_list_students", { assessmentId: assessment.id });
  assert.deepEqual(roster.map((s) => [s.full_name, s.roll_no]), [["A", "7"], ["B", null], ["c@school.test", null]]);

  // A sheet with a hostile file name and student name, marked with hostile comments.
  const sheet = await child.invoke("ase_create_bundle", { assessmentId: assessment.id, studentName: HOSTILE_HTML, label: "<b>x</b>.pdf", uploadMethod: "local_picker" });
  await child.invoke("ase_add_bundle_page_base64", { sheetId: sheet.id, data: JPEG });
  await child.invoke("ase_save_question_results", {
    sheetId: sheet.id, totalScore: 7, maxScore: 10, overallComment: HOSTILE_TEX, originalTotal: null,
    results: [{ question_no: "1", status: "correct", score: 7, max_score: 10, ai_comment: `${HOSTILE_HTML} and ${HOSTILE_TEX} and $x^2$`, mark_x: 0.5, mark_y: 0.5, page_no: 1 }],
  });
  await child.invoke("ase_set_sheet_processing_status", { sheetId: sheet.id, processingStatus: "done", errorMessage: null });

  await screens.showStep("sheets");
  await waitFor(() => host.querySelector("tr[data-sheet-id]"), "the sheet table");
  const row = host.querySelector("tr[data-sheet-id]");
  assert.equal(row.querySelector("input.student-name").value, HOSTILE_HTML);
  assert.equal(row.querySelector("td.status").textContent, "Evaluated");
  assert.equal(row.querySelector("td.marks").textContent, "7 / 10");
  assert.ok(text().includes("1 answer sheet, 1 evaluated"));
  const search = host.querySelector("input[type=search]");
  search.value = "<B>X</b>";
  search.dispatchEvent(new win.Event("input"));
  assert.ok(host.querySelector("tr[data-sheet-id]"), "the file name matches the search");
  search.value = "nobody";
  search.dispatchEvent(new win.Event("input"));
  assert.ok(text().includes("No answer sheet matches that search."));
  search.value = "";
  search.dispatchEvent(new win.Event("input"));

  // Review: 12 on a question worth 10 stores 10 and the total follows.
  await screens.showStep("review", { sheetId: sheet.id });
  await waitFor(() => host.querySelector(".question input.mark"), "the review");
  assert.ok(text().includes(`Student 1 of 1: ${HOSTILE_HTML}`));
  assert.ok(text().includes(HOSTILE_HTML), "the comment is shown as its text");
  assert.ok(host.querySelector(".comment .katex"), "the formula is drawn");
  assert.equal(pwned(), 0, "no element, link or handler came out of the texts");
  assert.ok(host.querySelector(".overall .katex"), "the overall comment goes through KaTeX too");
  const mark = host.querySelector(".question input.mark");
  mark.value = "12";
  mark.dispatchEvent(new win.Event("change"));
  await waitFor(() => host.querySelector(".review-total")?.textContent === "Total: 10 / 10", "the new total");
  const stored = await child.invoke("ase_get_sheet_results", { sheetId: sheet.id });
  assert.equal(stored.questions[0].teacher_override_score, 10);

  await screens.showStep("results");
  await waitFor(() => text().includes("Results (1/1 graded)"), "the results");
  assert.ok(text().includes("10 / 10"));
  assert.equal(pwned(), 0);
});

test("a CSV of 5,000 rows imports in one call and lists its refusals as text", async () => {
  const rows = ["Student Name,Roll"];
  for (let i = 1; i <= 5000; i += 1) rows.push(i === 17 ? `"${HOSTILE_HTML}",16` : `Student ${i},${i}`);
  const path = await child.invoke("get_temp_file_path", { prefix: "roster", extension: "csv" });
  await child.invoke("write_temp_file", { path, content: Array.from(new TextEncoder().encode(`${rows.join("\n")}\n\n`)) });
  setChoosers({ files: async () => [path] });
  const assessment = await child.invoke("ase_create_assessment", { name: "Roster", maxScore: 10, aiProvider: "ollama", aiModel: "llava" });
  await screens.openAssessment(assessment, "students");
  clickText("Import CSV");
  await waitFor(() => text().includes("Map columns (5000 rows found)"), "the wizard");
  const selects = [...host.querySelectorAll(".csv-wizard select")];
  assert.deepEqual(selects.map((s) => s.value), ["0", "1", "", ""]);
  const before = child.calls.filter((c) => c.cmd === "ase_bulk_add_students").length;
  clickText("Import", host.querySelector(".csv-wizard"));
  await waitFor(() => text().includes("Added 4999 students."), "the outcome", 60_000);
  assert.equal(child.calls.filter((c) => c.cmd === "ase_bulk_add_students").length, before + 1);
  const refusals = [...host.querySelectorAll(".csv-errors li")].map((li) => li.textContent);
  assert.equal(refusals.length, 1);
  assert.match(refusals[0], /^Row 17 \(<img src=x onerror=window.__pwned=1>\): /);
  assert.ok(host.querySelector(".csv-wizard"), "the wizard stays open");
  assert.equal(pwned(), 0);
});

test("files picked in the page split by their own names, whatever their copies are called", async () => {
  // Chosen in this order; the images are one student's pages, in name order.
  const chosen = [["2.jpg", "two"], ["a.pdf", "A"], ["1.jpg", "one"], ["<b>x</b>.pdf", "X"], ["10.jpg", "ten"]];
  const click = win.HTMLInputElement.prototype.click;
  win.HTMLInputElement.prototype.click = function pick() {
    Object.defineProperty(this, "files", { value: chosen.map(([name, body]) => new win.File([body], name)) });
    this.onchange();
  };
  let paths;
  try {
    paths = await pickFiles({ multiple: true });
  } finally {
    win.HTMLInputElement.prototype.click = click;
  }
  const body = async (path) => new TextDecoder().decode(Uint8Array.from(await child.invoke("read_temp_file", { path })));
  assert.deepEqual(await Promise.all(paths.map(body)), ["two", "A", "one", "X", "ten"], "the copies come in the order chosen");
  const sheets = rules.splitUploads(paths, chosenName);
  assert.deepEqual(sheets.map((s) => s.label), ["a.pdf", "<b>x</b>.pdf", "1.jpg"]);
  assert.deepEqual(await Promise.all(sheets[2].paths.map(body)), ["one", "ten", "two"]);
  assert.deepEqual(await Promise.all(rules.sortedPaths(paths.filter((p) => !rules.isPdf(p))).map(body)), ["one", "ten", "two"]);
});

test("a reload keeps the rows that did not change, with what is being typed in them, and redraws a changed one", async () => {
  const assessment = await child.invoke("ase_create_assessment", {
    name: "Reloads", subject: "Physics", maxScore: 10, aiProvider: "ollama", aiModel: "llava", mode: "evaluate",
  });
  const ids = [];
  for (const label of ["a.jpg", "b.jpg"]) {
    const sheet = await child.invoke("ase_create_bundle", { assessmentId: assessment.id, label, uploadMethod: "local_picker" });
    await child.invoke("ase_add_bundle_page_base64", { sheetId: sheet.id, data: JPEG });
    ids.push(sheet.id);
  }
  await screens.openAssessment(assessment, "sheets");
  await waitFor(() => host.querySelectorAll("tr[data-sheet-id]").length === 2, "the two rows");
  const rowOf = (id) => host.querySelector(`tr[data-sheet-id="${id}"]`);
  const [first, second] = ids.map(rowOf);
  first.querySelector("input.student-name").value = "Half typ";

  await screens.loadSheets();
  assert.equal(rowOf(ids[0]), first);
  assert.equal(rowOf(ids[1]), second);
  assert.equal(first.querySelector("input.student-name").value, "Half typ");

  await child.invoke("ase_set_sheet_processing_status", { sheetId: ids[1], processingStatus: "error", errorMessage: "Model <b>down</b>" });
  await screens.loadSheets();
  assert.equal(rowOf(ids[0]), first, "the unchanged row stays");
  assert.notEqual(rowOf(ids[1]), second, "the changed row is drawn again");
  assert.equal(rowOf(ids[1]).querySelector("td.status").title, "Model <b>down</b>");
  assert.equal(pwned(), 0);
});

test("another screen's change signal reloads the sheets step once, after the 350 ms wait", async () => {
  const assessment = await child.invoke("ase_create_assessment", {
    name: "Signals", subject: "Physics", maxScore: 10, aiProvider: "ollama", aiModel: "llava", mode: "evaluate",
  });
  const first = await child.invoke("ase_create_bundle", { assessmentId: assessment.id, label: "a.jpg", uploadMethod: "local_picker" });
  await child.invoke("ase_add_bundle_page_base64", { sheetId: first.id, data: JPEG });
  await screens.openAssessment(assessment, "sheets");
  await waitFor(() => host.querySelectorAll("tr[data-sheet-id]").length === 1, "the first row");
  const folderButton = () => [...host.querySelectorAll("button")].find((b) => b.textContent === "Choose scan folder");
  assert.equal(folderButton().hidden, true, "no folder picker, no folder button");
  // A sheet added elsewhere (another window), then its signals.
  const second = await child.invoke("ase_create_bundle", { assessmentId: assessment.id, label: "b.jpg", uploadMethod: "folder" });
  await child.invoke("ase_add_bundle_page_base64", { sheetId: second.id, data: JPEG });
  const listings = () => child.calls.filter((c) => c.cmd === "ase_list_bundles").length;
  const before = listings();
  for (let i = 0; i < 5; i += 1) globalThis.dispatchEvent(new Event("answerSheetEval:changed"));
  await waitFor(() => host.querySelectorAll("tr[data-sheet-id]").length === 2, "the second row");
  await new Promise((done) => setTimeout(done, 500));
  assert.equal(listings(), before + 1, "five signals, one reload");
  setChoosers({ folder: async () => null });
  try {
    await screens.showStep("sheets");
    assert.equal(folderButton().hidden, false, "a plugged-in folder picker shows the button");
  } finally {
    setChoosers({ folder: null });
  }
});
