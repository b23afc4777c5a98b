// The answer-sheet tab of the exam page: the evaluation list, the creation form, the roster with
// its CSV import, and the four steps of one evaluation (answer key, answer sheets with uploads,
// scan folder, phone scan and the grading run, review with the marks drawn on the page, results
// with the workbook export). Every text that comes from a model, a student, a file or the backend
// enters the page through textContent, or through KaTeX with trust off; never as HTML.
import { invoke, listen } from "../bridge.js";
import { gradingModel, modelProblem } from "../grading/model.js";
import { forEachPdfPage } from "../grading/pdf_pages.js";
import {
  evaluate, fillBundle, isRunActive, needsEvaluation, needsIdentification, onRunState, preprocess, runState, stop,
} from "../grading/queue.js";
import { parseAnswerKeyRubric, loadImage } from "../grading/tasks.js";
import { exportResults } from "../grading/workbook.js";
import * as rules from "./rules.js";

export const CHANGED = "answerSheetEval:changed";
const doc = globalThis.document;

// ---- Small helpers -------------------------------------------------------------------------------

function el(tag, text, props = {}) {
  const node = doc.createElement(tag);
  if (text !== undefined && text !== null) node.textContent = String(text);
  for (const [name, value] of Object.entries(props)) {
    if (name === "dataset") Object.assign(node.dataset, value);
    else node[name] = value;
  }
  return node;
}

const message = (error) => (typeof error === "string" ? error : error?.message ?? String(error));
// Our own changes are followed by our own reload; the signal is for the other screens and windows.
let ownChange = false;
const changed = () => {
  ownChange = true;
  try {
    globalThis.dispatchEvent(new Event(CHANGED));
  } finally {
    ownChange = false;
  }
};
const blank = (value) => String(value ?? "").trim() === "";
const parseList = (text) => {
  try {
    const value = typeof text === "string" ? JSON.parse(text) : text;
    return Array.isArray(value) ? value : [];
  } catch {
    return [];
  }
};

// Text with formulas between dollar signs: plain parts as text, formulas through KaTeX with trust
// off (a formula KaTeX refuses stays as its own text).
export function renderMath(node, text) {
  const source = String(text ?? "");
  const katex = globalThis.katex;
  const parts = source.split(/(\$[^$]+\$)/);
  for (const part of parts) {
    if (part.length > 2 && part.startsWith("$") && part.endsWith("$") && katex) {
      const span = el("span", null, { className: "math" });
      try {
        katex.render(part.slice(1, -1), span, { trust: false, throwOnError: true, strict: "ignore" });
      } catch {
        span.textContent = part;
      }
      node.append(span);
    } else if (part) {
      node.append(doc.createTextNode(part));
    }
  }
  return node;
}

// A QR code of a text as a canvas of the given size, drawn with qrcode-generator.
function qrCanvas(text, size) {
  const canvas = el("canvas", null, { width: size, height: size, className: "qr" });
  const make = globalThis.qrcode;
  if (typeof make !== "function") return canvas;
  const code = make(0, "M");
  code.addData(text);
  code.make();
  const count = code.getModuleCount();
  const ctx = canvas.getContext("2d");
  if (!ctx) return canvas;
  ctx.fillStyle = "#ffffff";
  ctx.fillRect(0, 0, size, size);
  ctx.fillStyle = "#000000";
  const cell = size / (count + 8);
  for (let r = 0; r < count; r += 1) {
    for (let c = 0; c < count; c += 1) {
      if (code.isDark(r, c)) ctx.fillRect(Math.floor((c + 4) * cell), Math.floor((r + 4) * cell), Math.ceil(cell), Math.ceil(cell));
    }
  }
  return canvas;
}

// ---- Choosers (a test scripts them) --------------------------------------------------------------

// The chosen files' own names, by the path of the temporary copy made of each.
const pickedNames = new Map();

// A chosen file's own name: the name it had when chosen, or the name in its path.
export const chosenName = (path) => pickedNames.get(path) ?? rules.fileName(path);

// Copies chosen page files into temporary files the native side may read; answers their paths in
// the order chosen. Each copy's name starts with the file's rank among the chosen names, so the
// copies sort by path as the chosen files sort by name; the own names stay known (chosenName).
export async function pickFiles({ multiple = false, accept = "", directory = false } = {}) {
  const input = el("input", null, { type: "file", multiple, accept });
  if (directory) input.webkitdirectory = true;
  const files = await new Promise((resolve) => {
    input.onchange = () => resolve([...(input.files ?? [])]);
    input.click();
  });
  const byName = files.map((file, at) => [rules.chosenPath(file), at]).sort((a, b) => rules.comparePaths(a[0], b[0]));
  const rank = new Map(byName.map(([, at], order) => [at, order]));
  const width = String(files.length).length;
  const out = [];
  for (const [at, file] of files.entries()) {
    const dot = file.name.lastIndexOf(".");
    const extension = dot > 0 ? file.name.slice(dot + 1).replace(/[^A-Za-z0-9]/g, "") : "bin";
    const prefix = `ase_pick_${String(rank.get(at)).padStart(width, "0")}_`;
    const path = await invoke("get_temp_file_path", { prefix, extension });
    await invoke("write_temp_file", { path, content: Array.from(new Uint8Array(await file.arrayBuffer())) });
    pickedNames.set(path, file.name);
    out.push(path);
  }
  return out;
}

// The page has no folder picker of its own (a web view hands out files, not folder paths), so
// "Choose scan folder" shows only once one is plugged in.
const choosers = {
  files: (options) => pickFiles(options),
  folder: null,
  confirm: async (text) => globalThis.confirm(text),
};

// {files(options) -> paths, folder() -> path or null (or no folder chooser: null),
// confirm(text, title) -> bool}.
export function setChoosers(next) {
  Object.assign(choosers, next);
}

// ---- Model picker --------------------------------------------------------------------------------

async function modelPicker(current, onChange) {
  const box = el("div", null, { className: "model-picker" });
  box.append(el("label", "AI model that reads and marks the sheets"));
  const select = el("select");
  const cloud = el("input", null, { type: "text", placeholder: "Cloud model id", value: "" });
  const entries = [];
  const add = (label, selection) => {
    entries.push(selection);
    select.append(el("option", label, { value: String(entries.length - 1) }));
  };
  try {
    for (const file of (await invoke("list_llama_models")) ?? []) {
      add(`Local: ${file?.name ?? rules.fileName(file?.path)}`, { provider: "llamacpp", model: String(file?.name ?? file?.path ?? ""), modelPath: file?.path ?? null });
    }
  } catch {
    // No local models.
  }
  try {
    for (const model of (await invoke("list_ollama_models")) ?? []) {
      const name = typeof model === "string" ? model : model?.name ?? model?.model ?? "";
      if (name) add(`Ollama: ${name}`, { provider: "ollama", model: name });
    }
  } catch {
    // No Ollama server.
  }
  add("Cloud model", { provider: "openrouter", model: "" });
  const pick = () => {
    const chosen = entries[Number(select.value)] ?? null;
    cloud.hidden = chosen?.provider !== "openrouter";
    onChange(chosen?.provider === "openrouter" ? { provider: "openrouter", model: cloud.value.trim() } : chosen);
  };
  if (current) {
    const at = entries.findIndex((e) => e.provider === current.provider && (e.provider === "openrouter" || e.model === current.model));
    if (at >= 0) select.value = String(at);
    if (current.provider === "openrouter") cloud.value = current.model ?? "";
  }
  select.onchange = pick;
  cloud.oninput = pick;
  pick();
  box.append(select, cloud);
  return box;
}

// ---- The tab -------------------------------------------------------------------------------------

export function mountAnswerSheets(host, { listGroups }) {
  const ui = {
    host, assessments: [], current: null, step: null, model: null, view: "list", bundles: [], search: "", page: 1,
    scan: null, busy: null, reviewIndex: 0, reviewPage: 1, records: null, cleanup: [],
  };
  const error = el("p", null, { className: "error", role: "alert" });
  const body = el("div");
  host.replaceChildren(error, body);
  const fail = (e) => { error.textContent = message(e); };
  const clear = () => { error.textContent = ""; };

  const reloadSheets = rules.debounced(() => { if (ui.step === "sheets") loadSheets().catch(fail); });
  const reloadAny = rules.debounced(() => refresh().catch(fail));
  const onChanged = () => {
    if (ownChange) return;
    if (ui.step === "sheets") reloadSheets();
    else reloadAny();
  };
  globalThis.addEventListener(CHANGED, onChanged);
  const unlistenScan = listen("ase-scan", ({ payload }) => {
    if (ui.step === "sheets" && payload?.assessment_id === ui.current?.id) reloadSheets();
  });
  globalThis.addEventListener("pagehide", () => closeScan());
  // A run's progress shows in the run bar at once, and in the table with the sheets' new states.
  onRunState(() => {
    if (ui.step !== "sheets") return;
    drawRunBar();
    reloadSheets();
  });

  async function refresh() {
    if (ui.view === "list") return showList();
    if (ui.view === "assessment") return showStep(ui.step);
    return undefined;
  }

  async function closeScan() {
    const scan = ui.scan;
    ui.scan = null;
    if (scan) await invoke("ase_scan_close", { token: scan.token }).catch(() => {});
  }

  async function leaveStep() {
    reloadSheets.cancel();
    await closeScan();
  }

  // ---- Evaluation list ----

  async function showList() {
    await leaveStep();
    ui.view = "list";
    ui.step = null;
    const list = await invoke("ase_list_assessments");
    ui.assessments = Array.isArray(list) ? list : [];
    const page = el("section", null, { className: "ase-list" });
    page.append(el("h2", "Answer sheet evaluations"), el("p", "Mark handwritten answer sheets against your answer key."),
      button("New evaluation", () => showCreate()));
    if (ui.assessments.length === 0) {
      page.append(el("h3", "No evaluations yet"), el("p", "Create one, add the answer key, then upload or scan the students' answer sheets. Marks, comments and totals come out as an Excel report."));
    }
    for (const a of ui.assessments) {
      const card = el("article", null, { className: "ase-card", dataset: { id: String(a.id) } });
      const sub = [a.subject, a.group_name].filter((x) => !blank(x)).join(" · ") || "No subject";
      const students = Number(a.student_count ?? 0);
      const sheets = Number(a.answer_sheet_count ?? 0);
      card.append(el("h3", a.name), el("p", sub),
        el("span", `${students} student${students === 1 ? "" : "s"}`), el("span", `${sheets} sheet${sheets === 1 ? "" : "s"}`),
        el("span", a.has_answer_key ? "Answer key added" : "No answer key yet"),
        button("Open", () => openAssessment(a)),
        button("Delete", async () => {
          if (!(await choosers.confirm(`Delete "${a.name}" with its answer sheets and marks?`, "Delete evaluation"))) return;
          await invoke("ase_delete_assessment", { id: a.id });
          changed();
          await showList();
        }));
      page.append(card);
    }
    body.replaceChildren(page);
  }

  function button(text, action, props = {}) {
    const node = el("button", text, { type: "button", ...props });
    node.onclick = async () => {
      clear();
      try {
        await action(node);
      } catch (e) {
        fail(e);
      }
    };
    return node;
  }

  // ---- Creation form ----

  async function showCreate() {
    ui.view = "create";
    const form = el("form", null, { className: "ase-create" });
    form.append(el("h2", "New answer sheet evaluation"));
    let mode = "evaluate";
    const modes = el("div", null, { className: "modes" });
    for (const [value, title, text] of [
      ["evaluate", "Evaluation", "Answer sheets that are not marked yet. The AI gives the marks and comments."],
      ["revaluate", "Revaluation", "Answer sheets a teacher has already marked by hand. The AI marks them again on its own and shows where it differs from the marks on the sheet."],
    ]) {
      const radio = el("input", null, { type: "radio", name: "mode", value, checked: value === mode });
      radio.onchange = () => { mode = value; };
      const label = el("label");
      label.append(radio, el("strong", title), el("span", text));
      modes.append(label);
    }
    const title = el("input", null, { name: "title" });
    const total = el("input", null, { name: "total", type: "number", value: "100" });
    const subject = el("input", null, { name: "subject" });
    const group = el("select", null, { name: "group" });
    group.append(el("option", "Loading groups…", { value: "" }));
    const instructions = el("textarea", null, { name: "instructions" });
    const field = (label, input) => { const box = el("label", label); box.append(input); return box; };
    form.append(modes, field("Title", title), field("Total marks", total), field("Subject", subject),
      field("Student group", group), el("small", "The group's students become the roster that answer sheets are matched to."),
      field("Instructions to follow when marking", instructions));
    const picker = await modelPicker(ui.model, (selection) => { ui.model = selection; });
    const submit = el("button", "Create", { type: "submit" });
    form.append(picker, submit, button("Cancel", () => showList()));
    body.replaceChildren(form);

    let groups = [];
    listGroups().then((list) => {
      groups = Array.isArray(list) ? list : [];
      group.replaceChildren(el("option", groups.length ? "No group" : "No groups yet", { value: "" }));
      groups.forEach((g, i) => group.append(el("option", rules.groupLabel(g), { value: String(i) })));
    }).catch(() => group.replaceChildren());

    form.onsubmit = async (event) => {
      event.preventDefault();
      clear();
      if (blank(title.value)) return fail("Give the evaluation a title.");
      const maxScore = Number(total.value);
      if (!(maxScore > 0)) return fail("Total marks must be more than 0.");
      const model = gradingModel(ui.model);
      const problem = modelProblem(model);
      if (problem) return fail(problem);
      const chosen = group.value === "" ? null : groups[Number(group.value)] ?? null;
      submit.disabled = true;
      try {
        const created = await invoke("ase_create_assessment", {
          name: title.value.trim(), subject: blank(subject.value) ? null : subject.value.trim(), className: null, division: null,
          maxScore, aiProvider: model.provider, aiModel: model.model,
          instructions: blank(instructions.value) ? null : instructions.value.trim(),
          groupId: chosen ? String(chosen.id) : null, groupName: chosen ? String(chosen.name ?? "") : null, mode,
        });
        let added = 0;
        const roster = chosen ? rules.rosterFromGroup(chosen) : [];
        if (roster.length > 0) {
          const reply = await invoke("ase_bulk_add_students", { assessmentId: created.id, students: roster });
          added = reply?.added?.length ?? 0;
        }
        changed();
        await openAssessment({ ...created, student_count: added, answer_sheet_count: 0, has_answer_key: false }, "key");
      } catch (e) {
        fail(e);
      } finally {
        submit.disabled = false;
      }
      return undefined;
    };
  }

  // ---- One evaluation ----

  async function openAssessment(assessment, step = null) {
    ui.current = assessment;
    ui.view = "assessment";
    const start = step ?? (assessment.has_answer_key || Number(assessment.answer_sheet_count ?? 0) > 0 ? "sheets" : "key");
    await showStep(start);
  }

  const STEPS = [["key", "1. Answer key"], ["sheets", "2. Answer sheets"], ["review", "3. Review"], ["results", "4. Results"]];

  async function showStep(step, options = {}) {
    if (ui.step === "sheets" && step !== "sheets") await leaveStep();
    for (const undo of ui.cleanup.splice(0)) undo();
    if (step !== "sheets") sheetsView = null;
    ui.step = step;
    clear();
    const nav = el("nav", null, { className: "ase-steps" });
    nav.append(button("All evaluations", () => showList()));
    for (const [id, label] of STEPS) nav.append(button(label, () => showStep(id), { className: id === step ? "active" : "" }));
    nav.append(button("Students", () => showStep("students"), { className: step === "students" ? "active" : "" }));
    const content = el("section", null, { className: `ase-step ase-${step}` });
    body.replaceChildren(el("h2", ui.current.name), nav, content);
    const screens = { key: keyStep, sheets: sheetsStep, review: reviewStep, results: resultsStep, students: rosterStep };
    await screens[step](content, options);
  }

  // ---- Roster ----

  async function rosterStep(content) {
    const students = await invoke("ase_list_students", { assessmentId: ui.current.id });
    const list = Array.isArray(students) ? students : [];
    content.append(el("h3", `Roster (${list.length})`));
    const inputs = ["Full name", "Roll no", "Class", "Division"].map((label) => el("input", null, { placeholder: label }));
    const form = el("div", null, { className: "roster-add" });
    form.append(...inputs, button("Add", async () => {
      const [name, roll, cls, div] = inputs.map((input) => input.value);
      if (blank(name)) throw new Error("Full name is required");
      const orNull = (v) => (v === "" ? null : v);
      await invoke("ase_add_student", { assessmentId: ui.current.id, fullName: name.trim(), rollNo: orNull(roll), className: orNull(cls), division: orNull(div) });
      changed();
      await showStep("students");
    }), button("Import CSV", () => importCsv(content)));
    const table = el("table", null, { className: "roster" });
    const head = el("tr");
    for (const h of ["Roll No", "Full Name", "Class", "Division", ""]) head.append(el("th", h));
    table.append(head);
    for (const s of list) {
      const row = el("tr");
      for (const v of [s.roll_no, s.full_name, s.class_name, s.division]) row.append(el("td", blank(v) ? "-" : v));
      const cell = el("td");
      cell.append(button("Delete", async () => {
        await invoke("ase_delete_student", { id: s.id });
        changed();
        await showStep("students");
      }));
      row.append(cell);
      table.append(row);
    }
    content.append(form, table);
  }

  async function importCsv(content) {
    const [path] = await choosers.files({ multiple: false, accept: ".csv" });
    if (!path) return;
    const bytes = await invoke("read_temp_file", { path });
    const text = new TextDecoder().decode(Uint8Array.from(bytes ?? []));
    const parsed = globalThis.Papa.parse(text, { header: true, skipEmptyLines: true });
    if (parsed.errors?.length > 0) throw new Error(parsed.errors[0].message);
    showWizard(content, parsed.meta?.fields ?? [], parsed.data ?? []);
  }

  function showWizard(content, headers, rows) {
    const wizard = el("div", null, { className: "csv-wizard" });
    const mapping = rules.guessMapping(headers);
    wizard.append(el("h3", `Map columns (${rows.length} rows found)`));
    const preview = el("table", null, { className: "csv-preview" });
    const drawPreview = () => {
      preview.replaceChildren();
      const head = el("tr");
      for (const f of rules.FIELDS) head.append(el("th", f.label));
      preview.append(head);
      for (const row of rows.slice(0, rules.PREVIEW_ROWS)) {
        const tr = el("tr");
        for (const f of rules.FIELDS) tr.append(el("td", mapping[f.key] ? row[mapping[f.key]] ?? "" : ""));
        preview.append(tr);
      }
    };
    for (const f of rules.FIELDS) {
      const select = el("select", null, { dataset: { field: f.key } });
      select.append(el("option", "— Not mapped —", { value: "" }));
      headers.forEach((h, i) => select.append(el("option", h, { value: String(i) })));
      select.value = mapping[f.key] === null ? "" : String(headers.indexOf(mapping[f.key]));
      select.onchange = () => { mapping[f.key] = select.value === "" ? null : headers[Number(select.value)]; drawPreview(); };
      const label = el("label", f.key === "full_name" ? `${f.label} *` : f.label);
      label.append(select);
      wizard.append(label);
    }
    const outcome = el("div", null, { className: "csv-outcome" });
    wizard.append(preview, outcome, button("Import", async () => {
      const students = rules.studentsFromRows(rows, mapping);
      const reply = await invoke("ase_bulk_add_students", { assessmentId: ui.current.id, students });
      const errors = Array.isArray(reply?.errors) ? reply.errors : [];
      changed();
      if (errors.length === 0) {
        await showStep("students");
        return;
      }
      outcome.replaceChildren(el("p", `Added ${reply?.added?.length ?? 0} students.`));
      const list = el("ul", null, { className: "csv-errors" });
      for (const text of errors) list.append(el("li", text));
      outcome.append(list);
    }), button("Close", () => wizard.remove()));
    drawPreview();
    content.append(wizard);
  }

  // ---- Answer key ----

  async function keyStep(content) {
    const key = await invoke("ase_get_answer_key", { assessmentId: ui.current.id });
    content.append(el("h3", "Answer Key"));
    const busy = el("span", null, { className: "busy" });
    const upload = button(key ? "Replace key" : "Upload key", async (node) => {
      const [path] = await choosers.files({ multiple: false });
      if (!path) return;
      node.disabled = true;
      node.textContent = "Reading…";
      try {
        if (rules.isPdf(path)) {
          const pagesBase64 = [];
          await forEachPdfPage(path, (data) => { pagesBase64.push(data); });
          await invoke("ase_save_answer_key_pages", { assessmentId: ui.current.id, pagesBase64 });
        } else if (rules.isKeyImage(path)) {
          await invoke("ase_save_answer_key", { assessmentId: ui.current.id, sourcePath: path });
        } else {
          const text = await invoke("ase_extract_document_text", { sourcePath: path });
          await invoke("ase_save_answer_key_text", { assessmentId: ui.current.id, text, replace: true });
        }
        changed();
      } finally {
        node.disabled = false;
      }
      await showStep("key");
    });
    content.append(upload, busy);
    if (!key) content.append(el("p", "Upload the answer key in any form: a Word or text file, a PDF, slides, a spreadsheet, or a photo or scan of a handwritten key. You can also type or paste it below."));
    const pages = el("div", null, { className: "key-pages" });
    content.append(pages);
    for (const path of parseList(key?.page_paths_json)) {
      const image = await loadImage(path).catch(() => null);
      if (image) pages.append(el("img", null, { src: `data:${image.mime};base64,${image.base64}`, className: "key-page" }));
    }
    const stored = String(key?.text_content ?? "");
    const text = el("textarea", null, {
      className: "key-text", value: stored, ariaLabel: "Answer key text",
      placeholder: "Text from an uploaded document appears here and can be corrected. Or type the answers and the marks for each question. Formulas can be written in LaTeX, for example $F = ma$.",
    });
    const save = button("Save text", async () => {
      await invoke("ase_save_answer_key_text", { assessmentId: ui.current.id, text: text.value, replace: false });
      changed();
      await showStep("key");
    });
    const updateSave = () => { save.disabled = text.value === stored || (!key && blank(text.value)); };
    text.oninput = updateSave;
    updateSave();
    content.append(text, save);
    if (key) content.append(rubricEditor(key));
    content.append(button("Next: answer sheets", () => showStep("sheets")));
  }

  function rubricEditor(key) {
    const rubric = parseList(key.question_rubric_json).map((r) => ({ ...r }));
    const box = el("div", null, { className: "rubric" });
    const draw = () => {
      box.replaceChildren(el("h4", `Rubric (${rubric.length} questions)`),
        el("p", "Define expected answers and per-question max scores. This guides grading and can be edited any time before running the batch."));
      rubric.forEach((entry, i) => {
        const row = el("div", null, { className: "rubric-row" });
        const no = el("input", null, { value: String(entry.question_no ?? ""), placeholder: "Q#" });
        const summary = el("input", null, { value: String(entry.expected_answer_summary ?? ""), placeholder: "Expected answer summary" });
        const max = el("input", null, { type: "number", value: String(entry.suggested_max_score ?? 0), placeholder: "Max" });
        no.oninput = () => { entry.question_no = no.value; };
        summary.oninput = () => { entry.expected_answer_summary = summary.value; };
        max.oninput = () => { entry.suggested_max_score = Number(max.value) || 0; };
        row.append(no, summary, max, button("Remove", () => { rubric.splice(i, 1); draw(); }));
        box.append(row);
      });
      box.append(
        button("Add question", () => { rubric.push({ question_no: String(rubric.length + 1), expected_answer_summary: "", suggested_max_score: 0 }); draw(); }),
        button("Save rubric", async () => {
          await invoke("ase_update_answer_key_rubric", { id: key.id, questionRubricJson: JSON.stringify(rubric) });
          changed();
        }),
        button("Generate with AI", async () => {
          const model = gradingModel(ui.model ?? { provider: ui.current.ai_provider, model: ui.current.ai_model });
          const problem = modelProblem(model);
          if (problem) throw new Error(problem);
          const images = [];
          for (const path of parseList(key.page_paths_json)) images.push(await loadImage(path));
          if (images.length === 0 && blank(key.text_content)) throw new Error("Add an answer key first, so the sheets have something to be marked against.");
          const drafted = await parseAnswerKeyRubric(images, ui.current.max_score, model, ui.current.instructions, key.text_content);
          rubric.splice(0, rubric.length, ...drafted);
          await invoke("ase_update_answer_key_rubric", { id: key.id, questionRubricJson: JSON.stringify(rubric) });
          changed();
          draw();
        }));
    };
    draw();
    return box;
  }

  // ---- Answer sheets ----

  let sheetsView = null;

  async function sheetsStep(content) {
    const reval = ui.current.mode === "revaluate";
    if (!isRunActive() || runState().assessmentId !== ui.current.id) {
      await invoke("ase_reset_interrupted", { assessmentId: ui.current.id }).catch(() => {});
    }
    const tools = el("div", null, { className: "sheet-tools" });
    const progress = el("p", null, { className: "progress" });
    const scanBox = el("div", null, { className: "phone-scan" });
    const search = el("input", null, { type: "search", placeholder: "Search name or roll number", value: ui.search });
    const uploadButton = button("Upload files", () => intake(async () => {
      const paths = await choosers.files({ multiple: true, accept: ".pdf,.jpg,.jpeg,.png,.webp" });
      await addSheets(rules.splitUploads(paths, chosenName).map((s) => ({ ...s, name: null, roll: null, method: "local_picker" })));
    }));
    const folderButton = button("Choose scan folder", () => intake(async () => {
      const folder = await choosers.folder();
      if (!folder) return;
      setBusy("Reading the folder…");
      const found = await invoke("ase_scan_folder", { path: folder });
      if (!Array.isArray(found) || found.length === 0) throw new Error("No PDF or image files were found in that folder.");
      await addSheets(found.map((s) => ({ label: s.label, paths: s.files, name: s.student_name, roll: s.roll_no, method: "folder" })));
    }));
    const scanButton = button(ui.scan ? "Stop phone scan" : "Scan with phone", async () => {
      if (ui.scan) {
        await closeScan();
      } else {
        ui.scan = await invoke("ase_scan_open", { assessmentId: ui.current.id });
      }
      drawScan();
    });
    search.oninput = () => { ui.search = search.value; ui.page = 1; drawTable(); };
    folderButton.hidden = typeof choosers.folder !== "function";
    tools.append(uploadButton, folderButton, scanButton, search);
    const help = (reval ? "Add the answer sheets as the teacher marked them, with the marks on them. " : "")
      + "A PDF is one student's whole script. In a scan folder, each sub-folder is one student and can be named with the student's name or roll number; that part is optional, Pre-process fills in what is blank.";
    const table = el("div", null, { className: "sheet-table" });
    const runBar = el("div", null, { className: "run-bar" });
    const picker = await modelPicker(ui.model ?? { provider: ui.current.ai_provider, model: ui.current.ai_model },
      (selection) => { ui.model = selection; });
    content.append(tools, progress, scanBox, el("p", help, { className: "help" }), table, picker, runBar);
    sheetsView = { table, runBar, progress, scanBox, scanButton, uploadButton, folderButton };

    function drawScan() {
      scanButton.textContent = ui.scan ? "Stop phone scan" : "Scan with phone";
      scanBox.replaceChildren();
      if (!ui.scan) return;
      scanBox.append(qrCanvas(ui.scan.url, 132), el("h4", "Scan answer sheets with your phone"),
        el("p", "Connect the phone to the same Wi-Fi as this computer and point its camera at the code."),
        el("p", "Photograph one student's pages, add the name or roll number if you like, and send. The sheet appears in the table below, and the phone is ready for the next student."),
        el("code", ui.scan.url, { className: "scan-url" }));
    }
    drawScan();
    await loadSheets();
  }

  function setBusy(text) {
    ui.busy = text;
    if (!sheetsView) return;
    sheetsView.progress.textContent = text ?? "";
    sheetsView.progress.className = text ? "progress spinning" : "progress";
    sheetsView.uploadButton.disabled = Boolean(text);
    sheetsView.folderButton.disabled = Boolean(text);
    drawTable();
    drawRunBar();
  }

  async function intake(work) {
    if (ui.busy) return;
    try {
      await work();
    } finally {
      setBusy(null);
      changed();
      await loadSheets();
    }
  }

  async function addSheets(sheets) {
    let index = 0;
    for (const sheet of sheets) {
      index += 1;
      setBusy(`Adding ${index} of ${sheets.length}: ${sheet.label}`);
      const created = await invoke("ase_create_bundle", {
        assessmentId: ui.current.id, studentName: sheet.name ?? null, rollNo: sheet.roll ?? null, label: sheet.label,
        uploadMethod: sheet.method,
      });
      await fillBundle(created.id, sheet.paths);
    }
  }

  async function loadSheets() {
    const list = await invoke("ase_list_bundles", { assessmentId: ui.current.id });
    ui.bundles = Array.isArray(list) ? list : [];
    drawTable();
    drawRunBar();
  }

  // The rows on screen by what they show: a reload that changes nothing leaves the table as it is
  // (no new layout, and a name being typed stays), and one that changes a sheet redraws its row only.
  let drawnRows = new Map();
  let drawnKey = null;

  function drawTable() {
    if (!sheetsView || ui.step !== "sheets") return;
    const reval = ui.current.mode === "revaluate";
    const shown = rules.filterSheets(ui.bundles, ui.search);
    const { rows, page, total, offset } = rules.pageOf(shown, ui.page);
    ui.page = page;
    const box = sheetsView.table;
    if (shown.length === 0) {
      drawnRows = new Map();
      drawnKey = null;
      box.replaceChildren(el("p", ui.search.trim() ? "No answer sheet matches that search." : "No answer sheets yet. Upload files, choose a scan folder, or scan with your phone.", { className: "empty" }));
      return;
    }
    const context = JSON.stringify([ui.current, Boolean(ui.busy), isRunActive()]);
    const keys = rows.map((bundle, i) => JSON.stringify([context, offset + i, bundle]));
    const key = JSON.stringify([page, total, keys]);
    if (key === drawnKey && box.querySelector("table.sheets")) return;
    const kept = new Map();
    const table = el("table", null, { className: "sheets" });
    const head = el("tr");
    for (const h of ["#", "Student name", "Roll number", "Pages", "From", "Status", reval ? "Teacher / recheck" : "Marks", "Actions"]) head.append(el("th", h));
    table.append(head);
    rows.forEach((bundle, i) => {
      const tr = drawnRows.get(keys[i]) ?? sheetRow(bundle, offset + i);
      kept.set(keys[i], tr);
      table.append(tr);
    });
    drawnRows = kept;
    drawnKey = key;
    const pager = el("div", null, { className: "pager" });
    pager.append(button("Previous", () => { ui.page -= 1; drawTable(); }, { disabled: page <= 1 }),
      el("span", `Page ${page} of ${total}`),
      button("Next", () => { ui.page += 1; drawTable(); }, { disabled: page >= total }));
    box.replaceChildren(table, pager);
  }

  // One sheet's row of the table: its number, name and roll inputs, pages, source, state, marks
  // and actions.
  function sheetRow(bundle, index) {
    const reval = ui.current.mode === "revaluate";
    const sheet = bundle.sheet;
    const pages = bundle.pages?.length ?? 0;
    const working = ["identifying", "grading"].includes(sheet.processing_status);
    const tr = el("tr", null, { dataset: { sheetId: String(sheet.id) } });
    const name = el("input", null, { value: sheet.student_name ?? "", placeholder: "Blank", className: "student-name" });
    const roll = el("input", null, { value: sheet.roll_no ?? "", placeholder: "Blank", className: "roll-no" });
    const save = () => {
      const edit = rules.bundleEdit(sheet, name.value, roll.value);
      if (!edit) return;
      invoke("ase_update_bundle", { sheetId: sheet.id, ...edit }).then(() => { changed(); }).catch(() => {});
    };
    name.onblur = save;
    roll.onblur = save;
    const status = rules.statusText(bundle);
    const marks = rules.marksText(bundle, ui.current);
    const cells = [el("td", index + 1), el("td"), el("td"), el("td", pages),
      el("td", rules.sourceLabel(sheet.upload_method), { title: String(sheet.original_filename ?? "") }),
      el("td", status.text, { className: "status", title: status.tooltip ?? "" }),
      el("td", marks.text, { className: "marks", title: marks.tooltip ?? "" }), el("td")];
    cells[1].append(name);
    cells[2].append(roll);
    const busy = Boolean(ui.busy);
    cells[7].append(
      button("Open", () => showStep("review", { sheetId: sheet.id }), { disabled: pages === 0 }),
      ...(sheet.processing_status === "done" ? [button("Run again", async () => {
        const text = `Evaluate ${rules.whoOf(sheet)} again? The current marks and comments, including marks you changed by hand, will be replaced.`;
        if (!(await choosers.confirm(text, "Run again"))) return;
        await startRun("evaluate", [sheet.id]);
      }, { disabled: busy || isRunActive() })] : []),
      button("Add pages", () => intake(async () => {
        const paths = await choosers.files({ multiple: true });
        if (paths.length === 0) return;
        setBusy(`Adding 1 of 1: ${chosenName(rules.sortedPaths(paths)[0])}`);
        await fillBundle(sheet.id, rules.sortedPaths(paths));
      }), { disabled: busy || working }),
      button("Replace with new pages", () => intake(async () => {
        if (!(await choosers.confirm("Replace every page of this answer sheet? Its marks will be removed.", "Replace answer sheet"))) return;
        const paths = await choosers.files({ multiple: true });
        if (paths.length === 0) return;
        setBusy(`Adding 1 of 1: ${chosenName(rules.sortedPaths(paths)[0])}`);
        await invoke("ase_clear_bundle_pages", { sheetId: sheet.id });
        await fillBundle(sheet.id, rules.sortedPaths(paths));
      }), { disabled: busy || working }),
      button("Delete", () => intake(async () => {
        if (!(await choosers.confirm(`Delete ${rules.whoOf(sheet)} and its ${pages} page(s)?`, "Delete answer sheet"))) return;
        await invoke("ase_delete_bundle", { sheetId: sheet.id });
      }), { disabled: busy || working }));
    tr.append(...cells);
    return tr;
  }

  async function startRun(phase, sheetIds = null) {
    const model = gradingModel(ui.model ?? { provider: ui.current.ai_provider, model: ui.current.ai_model });
    const problem = modelProblem(model);
    if (problem) throw new Error(problem);
    if (phase === "evaluate") {
      const key = await invoke("ase_get_answer_key", { assessmentId: ui.current.id });
      if (!key && blank(ui.current.instructions)) throw new Error("Add an answer key first, so the sheets have something to be marked against.");
      await evaluate(ui.current, model, sheetIds);
    } else {
      await preprocess(ui.current, model, sheetIds);
    }
    changed();
  }

  function drawRunBar() {
    if (!sheetsView || ui.step !== "sheets") return;
    const bar = sheetsView.runBar;
    bar.replaceChildren();
    const reval = ui.current.mode === "revaluate";
    const evaluated = ui.bundles.filter((b) => b.sheet?.processing_status === "done").length;
    bar.append(el("p", rules.countsText(ui.bundles.length, evaluated), { className: "counts" }));
    const state = runState();
    const other = (state.isRunning || isRunActive()) && state.assessmentId !== ui.current.id;
    const blocked = Boolean(ui.busy) || other;
    const toIdentify = ui.bundles.filter(needsIdentification).length;
    const toEvaluate = ui.bundles.filter(needsEvaluation).length;
    const label = reval ? "Recheck in background" : "Evaluate in background";
    const mine = state.isRunning && state.assessmentId === ui.current.id;
    bar.append(
      button(`Pre-process (${toIdentify})`, () => startRun("preprocess"), {
        title: "Read the name and roll number off the sheets where they are blank", disabled: blocked || mine || toIdentify === 0,
      }),
      button(toEvaluate > 0 ? `${label} (${toEvaluate})` : label, () => startRun("evaluate"), { disabled: blocked || mine || toEvaluate === 0 }));
    if (mine) {
      const phase = state.phase === "preprocess" ? "Reading names" : "Evaluating";
      const failed = state.failed > 0 ? `, ${state.failed} failed` : "";
      bar.append(el("span", `${phase} ${state.done + state.failed} of ${state.total}${failed}`, { className: "run-progress" }),
        button(state.stopRequested ? "Stopping…" : "Stop", () => stop(), { disabled: state.stopRequested }),
        el("p", "You can keep adding students: new answer sheets join this run. You can also close this window. Marks are saved as each sheet finishes; keep the app open until the run ends."));
    }
  }

  // ---- Review ----

  async function reviewStep(content, { sheetId } = {}) {
    const list = await invoke("ase_list_bundles", { assessmentId: ui.current.id });
    const sheets = (Array.isArray(list) ? list : []).filter((b) => (b.pages?.length ?? 0) > 0);
    if (sheets.length === 0) {
      content.append(el("p", "No answer sheets yet."));
      return;
    }
    if (sheetId) ui.reviewIndex = Math.max(0, sheets.findIndex((b) => b.sheet.id === sheetId));
    ui.reviewIndex = Math.min(ui.reviewIndex, sheets.length - 1);
    const bundle = sheets[ui.reviewIndex];
    if (sheetId) ui.reviewPage = 1;
    const record = await invoke("ase_get_sheet_results", { sheetId: bundle.sheet.id }).catch(() => null);
    const sheet = record?.sheet ?? bundle.sheet;
    const questions = record?.questions ?? [];
    const go = (index) => { ui.reviewIndex = index; ui.reviewPage = 1; return showStep("review"); };
    const header = el("div", null, { className: "review-head" });
    header.append(button("Previous", () => go(ui.reviewIndex - 1), { disabled: ui.reviewIndex === 0 }),
      el("h3", `Student ${ui.reviewIndex + 1} of ${sheets.length}: ${rules.reviewWho(record ?? bundle)}`),
      button("Next", () => go(ui.reviewIndex + 1), { disabled: ui.reviewIndex >= sheets.length - 1 }));
    content.append(header);
    const pageCount = bundle.pages.length;
    if (pageCount > 1) {
      const pages = el("div", null, { className: "page-buttons" });
      for (let n = 1; n <= pageCount; n += 1) pages.append(button(String(n), () => { ui.reviewPage = n; return showStep("review"); }, { className: n === ui.reviewPage ? "active" : "" }));
      content.append(pages);
    }
    const figure = el("div", null, { className: "review-page" });
    const image = el("img");
    const layer = el("canvas", null, { className: "marks-layer" });
    figure.append(image, layer);
    const draw = () => {
      layer.width = image.clientWidth;
      layer.height = image.clientHeight;
      const ctx = layer.getContext("2d");
      if (ctx) rules.drawMarks(ctx, questions, ui.reviewPage, layer.width, layer.height);
    };
    image.onload = draw;
    const onResize = () => draw();
    globalThis.addEventListener("resize", onResize);
    const page = bundle.pages[ui.reviewPage - 1] ?? bundle.pages[0];
    loadImage(page.file_path).then((img) => { image.src = `data:${img.mime};base64,${img.base64}`; }).catch(() => {});
    const side = el("div", null, { className: "review-side" });
    const maxText = sheet.max_score ?? "-";
    if (sheet.processing_status === "done") {
      const label = sheet.original_total !== null && sheet.original_total !== undefined ? "Recheck total" : "Total";
      side.append(el("p", `${label}: ${rules.countedTotal(questions)} / ${maxText}`, { className: "review-total" }));
      if (label === "Recheck total") side.append(el("p", `Teacher's total on the sheet: ${sheet.original_total}`));
    } else if (sheet.processing_status === "error") {
      side.append(el("p", `Evaluation failed: ${sheet.error_message || "unknown error"}`));
    } else {
      side.append(el("p", "Not evaluated yet."));
    }
    if (!blank(sheet.overall_comment)) side.append(renderMath(el("p", null, { className: "overall" }), sheet.overall_comment));
    for (const q of questions) {
      const card = el("div", null, { className: "question", dataset: { resultId: String(q.id) } });
      if (q.page_no !== null && q.page_no !== undefined) {
        card.append(button(`Q${q.question_no} · page ${q.page_no}`, () => { ui.reviewPage = Number(q.page_no); return showStep("review"); }));
      } else {
        card.append(el("strong", `Q${q.question_no}`));
      }
      card.append(el("span", q.status === "unclear" ? "check by hand" : String(q.status ?? ""), { className: "q-status" }));
      card.append(renderMath(el("p", null, { className: "comment" }), q.ai_comment ?? ""));
      const counted = rules.countedMark(q);
      const field = el("input", null, { type: "number", min: "0", step: "0.5", value: String(counted), className: "mark" });
      if (Number(q.max_score) > 0) field.max = String(q.max_score);
      field.onchange = async () => {
        const value = rules.clampOverride(field.value, q.max_score);
        if (value === null || value === counted) return;
        try {
          await invoke("ase_update_question_result", { resultId: q.id, teacherOverrideScore: value });
          changed();
          await showStep("review");
        } catch (e) {
          fail(e);
        }
      };
      card.append(field, el("span", `/ ${q.max_score}`));
      const overridden = q.teacher_override_score !== null && q.teacher_override_score !== undefined;
      if (overridden && Number(q.teacher_override_score) !== Number(q.score)) card.append(el("small", `AI gave ${q.score}`));
      if (q.original_score !== null && q.original_score !== undefined) {
        card.append(el("small", `Teacher gave ${q.original_score}`, { className: Number(q.original_score) !== counted ? "differs" : "" }));
      }
      side.append(card);
    }
    content.append(figure, side);
    ui.cleanup.push(() => globalThis.removeEventListener("resize", onResize));
  }

  // ---- Results ----

  async function resultsStep(content) {
    const results = await invoke("ase_get_assessment_results", { assessmentId: ui.current.id });
    const records = Array.isArray(results) ? results : [];
    const reval = ui.current.mode === "revaluate";
    const graded = records.filter((r) => r.sheet?.processing_status === "done").length;
    content.append(el("h3", `Results (${graded}/${records.length} graded)`));
    const exportError = el("p", null, { className: "error export-error" });
    const exportButton = button("Export to Excel", async (node) => {
      exportError.textContent = "";
      node.disabled = true;
      node.textContent = "Exporting…";
      try {
        await exportResults(ui.current);
      } catch (e) {
        exportError.textContent = message(e);
      } finally {
        node.disabled = false;
        node.textContent = "Export to Excel";
      }
    }, { disabled: records.length === 0 });
    content.append(exportError, exportButton);
    if (records.length === 0) {
      content.append(el("p", "No answer sheets yet."));
      return;
    }
    const table = el("table", null, { className: "results" });
    const head = el("tr");
    for (const h of ["Roll No", "Student", "Status", ...(reval ? ["Teacher's total"] : []), reval ? "Recheck" : "Score"]) head.append(el("th", h));
    table.append(head);
    for (const record of records) {
      const row = rules.resultsRow(record, ui.current);
      const tr = el("tr");
      for (const v of [row.roll, row.name, row.status, ...(reval ? [row.teacher] : []), row.score]) tr.append(el("td", v));
      table.append(tr);
    }
    content.append(table);
  }

  showList().catch(fail);
  const api = {
    ui, showList, openAssessment, showStep, closeScan, loadSheets,
    unmount: async () => {
      globalThis.removeEventListener(CHANGED, onChanged);
      unlistenScan();
      await leaveStep();
    },
  };
  return api;
}
