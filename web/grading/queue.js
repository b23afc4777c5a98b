// The grading run: one process-wide run state that outlives the screens, a few workers sharing one
// pending list, and one refill at a time that takes in sheets added during the run once they are
// complete (file imports when released, phone scans 20 seconds after their last change). The
// native side only stores; the order of work, the sheet states and the assessment's status are
// decided here.
import { invoke } from "../bridge.js";
import { ensureModelReady, workersFor } from "./model.js";
import { forEachPdfPage } from "./pdf_pages.js";
import { gradeAnswerSheet, identifyStudentFromSheet, loadImage } from "./tasks.js";

export const HOLD_POLL_MS = 1500;
export const SETTLE_MS = 20_000;

let state = Object.freeze({
  assessmentId: null, phase: null, isRunning: false, stopRequested: false, done: 0, failed: 0, total: 0,
});
const listeners = new Set();
const importing = new Set();
let starting = false;  // set from a start's first check until its run ends

export const runState = () => state;

// Calls listener(state) on every change; answers a function that stops listening.
export function onRunState(listener) {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

function update(changes) {
  state = Object.freeze({ ...state, ...changes });
  for (const listener of listeners) {
    try {
      listener(state);
    } catch (error) {
      console.error("Run state listener failed", error);
    }
  }
}

export function stop() {
  if (state.isRunning) update({ stopRequested: true });
}

export const hold = (sheetId) => { importing.add(sheetId); };
export const release = (sheetId) => { importing.delete(sheetId); };
export const isRunActive = () => starting || state.isRunning;

const blank = (value) => typeof value !== "string" || value.trim() === "";
const hasPages = (bundle) => Array.isArray(bundle?.pages) && bundle.pages.length > 0;
const waiting = (bundle) => ["queued", "error"].includes(bundle?.sheet?.processing_status);

export const needsIdentification = (bundle) => hasPages(bundle) && waiting(bundle)
  && (blank(bundle.sheet.student_name) || blank(bundle.sheet.roll_no)) && !bundle.sheet.detected_text_json;
export const needsEvaluation = (bundle) => hasPages(bundle) && waiting(bundle);

// The store writes updated_at in UTC without a zone: read it as UTC.
function settled(sheet, now) {
  if (sheet.upload_method !== "wifi") return true;
  const text = String(sheet.updated_at ?? "").trim().replace(" ", "T");
  const at = Date.parse(/(Z|[+-]\d\d:?\d\d)$/i.test(text) ? text : `${text}Z`);
  return Number.isFinite(at) && now - at > SETTLE_MS;
}

const message = (error) => (typeof error === "string" ? error : error?.message ?? String(error));
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

async function listBundles(assessmentId) {
  const bundles = await invoke("ase_list_bundles", { assessmentId });
  return Array.isArray(bundles) ? bundles : [];
}

function choose(bundles, sheetIds, selector) {
  if (sheetIds) return bundles.filter((b) => sheetIds.includes(b.sheet.id) && hasPages(b));
  return bundles.filter(selector);
}

async function runQueue({ assessmentId, phase, model, first, task, selector }) {
  update({ assessmentId, phase, isRunning: true, stopRequested: false, done: 0, failed: 0, total: first.length });
  const pending = [...first];
  const seen = new Set(first.map((b) => b.sheet.id));
  let refilling = null;

  async function refill() {
    while (importing.size > 0 && !state.stopRequested) await sleep(HOLD_POLL_MS);
    let bundles;
    try {
      bundles = await listBundles(assessmentId);
    } catch {
      bundles = [];
    }
    const now = Date.now();
    const joining = bundles.filter((b) => selector(b) && !seen.has(b.sheet.id) && !importing.has(b.sheet.id)
      && settled(b.sheet, now));
    for (const bundle of joining) {
      seen.add(bundle.sheet.id);
      pending.push(bundle);
    }
    if (joining.length > 0) update({ total: state.total + joining.length });
  }

  async function take() {
    if (pending.length > 0) return pending.shift();
    if (!selector) return null;
    refilling ??= refill().finally(() => { refilling = null; });
    await refilling;
    return pending.shift() ?? null;
  }

  async function worker() {
    while (!state.stopRequested) {
      const bundle = await take();
      if (!bundle || state.stopRequested) return;
      try {
        await task(bundle);
        update({ done: state.done + 1 });
      } catch (error) {
        try {
          await invoke("ase_set_sheet_processing_status", {
            sheetId: bundle.sheet.id, processingStatus: "error", errorMessage: message(error),
          });
        } catch {
          // The sheet stays as it was; the count still shows the failure.
        }
        update({ failed: state.failed + 1 });
      }
    }
  }

  try {
    await Promise.all(Array.from({ length: workersFor(model) }, worker));
  } finally {
    update({ isRunning: false, stopRequested: false });
  }
}

const pageImages = (bundle, count) => Promise.all(bundle.pages.slice(0, count).map((page) => loadImage(page.file_path)));

// Reads names and roll numbers off the sheets where they are blank (or off the given sheets).
export async function preprocess(assessment, model, sheetIds = null) {
  if (isRunActive()) return;
  starting = true;
  try {
    const first = choose(await listBundles(assessment.id), sheetIds, needsIdentification);
    if (first.length === 0) return;
    await ensureModelReady(model);
    await runQueue({
      assessmentId: assessment.id, phase: "preprocess", model, first, selector: sheetIds ? null : needsIdentification,
      task: async (bundle) => {
        const sheetId = bundle.sheet.id;
        await invoke("ase_set_sheet_processing_status", { sheetId, processingStatus: "identifying", errorMessage: null });
        const found = await identifyStudentFromSheet(await pageImages(bundle, 2), model);
        await invoke("ase_save_identification", {
          sheetId, studentName: found.detected_text.name, rollNo: found.detected_text.roll_no,
          confidence: found.confidence, detectedTextJson: JSON.stringify(found.detected_text),
        });
      },
    });
  } finally {
    starting = false;
  }
}

function parseList(text) {
  if (!text) return [];
  try {
    const value = typeof text === "string" ? JSON.parse(text) : text;
    return Array.isArray(value) ? value : [];
  } catch {
    return [];
  }
}

// Marks every waiting sheet (or the given sheets), then sets the assessment "completed" or "ready".
export async function evaluate(assessment, model, sheetIds = null) {
  if (isRunActive()) return;
  starting = true;
  try {
    const first = choose(await listBundles(assessment.id), sheetIds, needsEvaluation);
    if (first.length === 0) return;
    await ensureModelReady(model);
    const key = await invoke("ase_get_answer_key", { assessmentId: assessment.id });
    const rubric = parseList(key?.question_rubric_json);
    const keyImages = [];
    for (const path of parseList(key?.page_paths_json)) keyImages.push(await loadImage(path));
    const keyText = key?.text_content ?? null;
    const { max_score: maxScore, subject, instructions } = assessment;
    const revaluation = assessment.mode === "revaluate";
    await invoke("ase_update_assessment", {
      id: assessment.id, aiProvider: model.provider, aiModel: model.model, status: "processing",
    });
    try {
      await runQueue({
        assessmentId: assessment.id, phase: "evaluate", model, first, selector: sheetIds ? null : needsEvaluation,
        task: async (bundle) => {
          const sheetId = bundle.sheet.id;
          await invoke("ase_set_sheet_processing_status", { sheetId, processingStatus: "grading", errorMessage: null });
          const grade = await gradeAnswerSheet({
            keyImages, sheetImages: await pageImages(bundle, bundle.pages.length), rubric, maxScore, subject,
            instructions, keyText, revaluation, config: model,
          });
          await invoke("ase_save_question_results", {
            sheetId, results: grade.questions, totalScore: grade.total_score, maxScore: Number(grade.max_score ?? 0),
            overallComment: grade.overall_comment, originalTotal: grade.original_total ?? null,
          });
        },
      });
    } finally {
      try {
        const left = (await listBundles(assessment.id)).filter(needsEvaluation).length;
        await invoke("ase_update_assessment", { id: assessment.id, status: left === 0 ? "completed" : "ready" });
      } catch {
        // The run's marks are stored; the status is set again by the next run.
      }
    }
  } finally {
    starting = false;
  }
}

// Adds pages to a sheet from files, holding the sheet out of any run meanwhile: a PDF page by
// page as JPEG images, any other file as it is.
export async function fillBundle(sheetId, paths) {
  hold(sheetId);
  try {
    for (const path of paths) {
      if (/\.pdf$/i.test(path)) {
        await forEachPdfPage(path, (data) => invoke("ase_add_bundle_page_base64", { sheetId, data }));
      } else {
        await invoke("ase_add_bundle_pages_from_paths", { sheetId, paths: [path] });
      }
    }
  } finally {
    release(sheetId);
  }
}
