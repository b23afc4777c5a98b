// The exam page: teachers list, create (with a stored project as template), publish, delete,
// grade and export their exams; students open theirs (timed confirmation, the proctoring gate,
// the recording) and hand in a stored project. Backend and user text always goes in as text.
import { invoke } from "../bridge.js";
import { currentUser, forgetProfile, onAccountChange } from "./app_context.js";
import { address, call, listOf, request, requireAccountKey } from "./backend.js";
import {
  createExamWithAttachment, describeNotifications, gradeSubmission, requestResubmission, startExamAttempt,
  submitExamWithAttachment,
} from "./exam_client.js";
import { createGateStore, gateOpener, mountGate } from "./gate.js";
import { mountOverlay } from "./overlay.js";
import { createPlayer } from "./player.js";
import * as driver from "./proctoring.js";
import { exportFileName, formatDuration, studentExamStatus, studentName } from "./screen_rules.js";
import { mountManagement } from "./exam_manage.js";
import { packSubmission, packTemplate } from "./project_container.js";

const doc = document;
const $ = (id) => doc.getElementById(id);
const LIST_TTL_MS = 15_000;
const SEARCH_DEBOUNCE_MS = 300;

export const gate = createGateStore();
mountGate(gate);

const page = { user: null, role: null, q: "", status: "", type: "", sort: "newest", pageNo: 1, cache: new Map(), overlay: null };
const PAGE_SIZE = 50;
const HEALTH_TIMEOUT_MS = 5000;
export const OFFLINE_TEXT = "The exam service cannot be reached: showing what this page already has. It loads again once the network is back.";
let manage = null;

function el(tag, text, className) {
  const node = doc.createElement(tag);
  if (text !== undefined) node.textContent = text;
  if (className) node.className = className;
  return node;
}

function say(text) {
  $("exam-status").textContent = text;
}

function button(text, onclick) {
  const node = el("button", text);
  node.onclick = async () => {
    node.disabled = true;
    try {
      await onclick();
    } catch (error) {
      say(String(error?.message ?? error));
    } finally {
      node.disabled = false;
    }
  };
  return node;
}

// ---- Lists ----------------------------------------------------------------------------------------

function dropCache() {
  page.cache.clear();
}
// Cached lists go on a change of exam data and when another account becomes the active one.
for (const name of ["examDataChanged", "examSubmissionCompleted", "account-switched", "active-account-changed"]) {
  window.addEventListener(name, dropCache);
}
onAccountChange(dropCache);

// One page of the role's exams with the reply's paging ({exams, pagination}), fresh for 15 s.
async function fetchExams() {
  const key = await requireAccountKey();
  const pageNo = page.pageNo;
  const cacheKey = JSON.stringify(["exams", "list", page.role, pageNo, PAGE_SIZE, page.q, page.status, page.type, page.sort]);
  const hit = page.cache.get(cacheKey);
  if (page.offline) return hit?.list ?? { exams: [], pagination: null };
  if (hit && Date.now() - hit.at < LIST_TTL_MS) return hit.list;
  const path = page.role === "teacher" ? "/api/exams" : "/api/student/exams/license";
  const query = { license_key: key, page: pageNo, limit: PAGE_SIZE, app: "duzive", q: page.q || null, status: page.status || null, type: page.type || null, sort: page.sort };
  let list = { exams: [], pagination: null };
  try {
    const body = await call(address(path, query), {}, "Failed to load exams");
    list = { exams: listOf(body), pagination: body?.pagination && typeof body.pagination === "object" ? body.pagination : null };
  } catch (error) {
    console.error("Failed to load exams (non-critical)", error);
  }
  page.cache.set(cacheKey, { at: Date.now(), list });
  return list;
}

// The pager under the list: the previous and next pages as the backend's paging offers them.
function drawPager(pagination) {
  let pager = $("exam-pager");
  if (!pager) {
    pager = el("nav", undefined, "exam-pager");
    pager.id = "exam-pager";
    $("exam-list").after(pager);
  }
  const pages = Number(pagination?.total_pages);
  const hasPrev = page.pageNo > 1;
  const hasNext = Boolean(pagination?.has_next);
  pager.hidden = !hasPrev && !hasNext;
  const go = (pageNo) => () => { page.pageNo = pageNo; return renderList(); };
  const previous = button("Previous", go(page.pageNo - 1));
  previous.disabled = !hasPrev;
  const next = button("Next", go(page.pageNo + 1));
  next.disabled = !hasNext;
  const where = Number.isFinite(pages) && pages > 0 ? `Page ${page.pageNo} of ${pages}` : `Page ${page.pageNo}`;
  pager.replaceChildren(previous, el("span", where), next);
}

// The submissions of one of the teacher's exams (an empty list on failure).
async function examSubmissions(exam) {
  const key = await requireAccountKey();
  const path = `/api/exams/${encodeURIComponent(exam.id)}/submissions/license`;
  try {
    return listOf(await call(address(path, { license_key: key }), {}, "Failed to load submissions"));
  } catch (error) {
    console.error("Failed to load submissions (non-critical)", error);
    return [];
  }
}

// All the student's submissions, one request (an empty list on failure).
async function studentSubmissions() {
  const key = await requireAccountKey();
  try {
    return listOf(await call(address("/api/student/submissions", { license_key: key }), {}, "Failed to load submissions"));
  } catch (error) {
    console.error("Failed to load submissions (non-critical)", error);
    return [];
  }
}

// Each exam's latest submission among a student's submissions, by exam id (the list's order).
function latestByExam(submissions) {
  const latest = new Map();
  for (const submission of submissions) latest.set(String(submission?.exam_id), submission);
  return latest;
}

// Draws the list. A student's rows need each exam's latest submission, all asked in one request
// beside the list. The rows replace the old list at once, so the previous list stays shown
// while the next loads; when a newer draw has begun meanwhile (a search typed on), this one
// leaves the list to it.
let listGeneration = 0;
export async function renderList() {
  const generation = ++listGeneration;
  const mine = page.role === "teacher" || page.offline ? [] : studentSubmissions();
  const [{ exams, pagination }, submissions] = await Promise.all([fetchExams(), mine]);
  const latest = latestByExam(submissions);
  if (generation !== listGeneration) return exams;
  const rows = exams.map((exam) => {
    const row = el("article", undefined, "exam-row");
    row.dataset.examId = String(exam.id);
    row.append(el("h3", String(exam.title ?? "")), el("span", String(exam.status ?? ""), "badge"));
    if (page.role === "teacher") {
      if (exam.status !== "published") row.append(button("Publish", () => publish(exam)));
      row.append(button("Edit", () => manage.editForm(exam)), button("Submissions", () => showSubmissions(exam)), button("Export", () => exportResults(exam)),
        button("Export detailed", () => exportResults(exam, "detailed")),
        button("Delete", () => removeExam(exam)));
    } else {
      const shown = studentExamStatus(exam, latest.get(String(exam.id)) ?? null);
      row.append(el("span", shown.status === "graded" ? `graded ${shown.score}/${shown.max}` : shown.status, "status"));
      row.append(button("Open", () => openExam(exam)), button("Hand in", () => manage.handInForm(exam)));
    }
    return row;
  });
  $("exam-list").replaceChildren(...rows);
  drawPager(pagination);
  return exams;
}

// ---- Teacher operations -----------------------------------------------------------------------------

async function publish(exam) {
  if (page.role !== "teacher") return say("Only teachers can publish exams");
  const key = await requireAccountKey();
  const reply = await request(address(`/api/exams/${encodeURIComponent(exam.id)}/publish`), { method: "POST", json: { license_key: key } });
  if (!reply.ok) return say(reply.body?.message || "Failed to publish exam");
  say("Exam published successfully");
  dropCache();
  return renderList();
}

async function removeExam(exam) {
  if (page.role !== "teacher") return say("Access denied: only teachers can delete exams");
  if (!globalThis.confirm("Are you sure you want to delete this exam? This action cannot be undone and will remove all submissions.")) return undefined;
  const key = await requireAccountKey();
  const reply = await request(address(`/api/exams/${encodeURIComponent(exam.id)}`, { license_key: key }), { method: "DELETE" });
  say(reply.ok ? "Exam deleted successfully" : "Failed to delete exam");
  dropCache();
  return renderList();
}

// Creates an exam from the page's form values: {title, exam_type, due_date, max_score,
// time_limit_minutes, proctoring, groupIds, projectId}. A stored project goes first among the
// attachments as the exam's template.
export async function createExam(values) {
  if (page.role !== "teacher") return say("Only teachers can create exams");
  if (!String(values.title ?? "").trim()) return say("Title is required");
  if (values.max_score !== undefined && !(Number(values.max_score) >= 1)) return say("Max score must be at least 1");
  const due = Date.parse(values.due_date ?? "");
  if (Number.isNaN(due)) return say("Invalid due date");
  if (due <= Date.now()) return say("Due date must be in the future");
  let attachment;
  const notes = [];
  if (values.projectId) {
    const packed = await packTemplate(values.projectId, page.user, { title: values.title });
    attachment = packed.file;
    if (packed.simplified) notes.push("VRQ template attached (simplified version)");
  }
  const { projectId, groupIds, ...form } = values;
  const result = await createExamWithAttachment({
    form: { exam_type: "assignment", ...form, max_score: Number(values.max_score ?? 100) }, groupIds: groupIds ?? [], attachment, onStatus: say,
    onUploadFailed: (name) => { notes.push(`Failed to upload ${name}`); attachment = undefined; },
  });
  const parts = [`Exam “${result.exam.title ?? values.title}” created`];
  if (attachment) parts.push(`with ${attachment.name}`);
  if (result.assignedGroups) parts.push(`assigned to ${result.assignedGroups} groups`);
  say([parts.join(" "), describeNotifications(result.notifications), ...notes].filter(Boolean).join(". "));
  await renderList();
  return result;
}

export async function showSubmissions(exam) {
  const host = $("exam-detail");
  host.replaceChildren(el("h2", String(exam.title ?? "")));
  for (const submission of await examSubmissions(exam)) {
    const card = el("article", undefined, "submission");
    card.dataset.submissionId = String(submission.id);
    const taken = submission.time_taken_seconds;
    card.append(el("h3", studentName(submission)), el("p", String(submission.submission_text ?? "")),
      el("p", taken === undefined || taken === null ? "" : `Time taken: ${formatDuration(taken)}`, "taken"),
      el("p", String(submission.feedback ?? ""), "feedback"), el("span", String(submission.status ?? ""), "badge"));
    const player = submission.proctoring ? createPlayer(submission.proctoring) : null;
    if (player) card.append(player);
    const score = el("input");
    score.type = "number";
    const feedback = el("textarea");
    card.append(score, feedback,
      button("Save grade", () => grade(exam, submission, score.value, feedback.value)),
      button("Request resubmission", () => grade(exam, submission, null, feedback.value)));
    const reason = el("input");
    reason.name = "void_reason";
    card.append(reason, button("Void", () => manage.voidSubmission(exam, submission, reason.value)));
    host.append(card);
  }
}

export async function grade(exam, submission, scoreText, feedback) {
  const max = Number(exam.max_score ?? 100);
  if (scoreText === null) {
    if (!String(feedback ?? "").trim()) return say("Feedback is required when requesting a resubmission");
    await requestResubmission(submission.id, exam.id, feedback);
    say("Resubmission requested successfully");
  } else {
    const score = Number(scoreText);
    if (scoreText === "" || !Number.isFinite(score)) return say("Enter a numeric score");
    if (score < 0 || score > max) return say(`Score must be between 0 and ${max}`);
    await gradeSubmission({ submissionId: submission.id, examId: exam.id, score, feedback });
    say("Submission graded successfully");
  }
  return showSubmissions(exam).catch((error) => console.error("Post-grade refresh failed (grade was saved):", error));
}

// Results export: the save dialog, else the Downloads folder, else a browser download.
export async function exportResults(exam, format = "summary") {
  if (page.role !== "teacher") return say("Only teachers can export results");
  const key = await requireAccountKey();
  try {
    const response = await fetch(address(`/api/exams/${encodeURIComponent(exam.id)}/export-csv`, { license_key: key, format }));
    const content = await response.text();
    if (!response.ok) {
      // A failure comes as the backend's JSON envelope; its message says why.
      let reason = `status ${response.status}`;
      try {
        const body = JSON.parse(content);
        reason = String(body?.message || body?.error || reason);
      } catch {
        // Not JSON: the status says enough.
      }
      throw new Error(reason);
    }
    const filename = exportFileName(response.headers.get("content-disposition"), exam.title, format);
    let saved = null;
    try {
      saved = await invoke("export_csv_with_dialog", { csvContent: content, defaultFilename: filename });
    } catch {
      saved = null;
    }
    if (!saved) {
      try {
        saved = await invoke("export_csv_to_downloads", { csvContent: content, filename });
      } catch {
        const link = el("a");
        link.href = URL.createObjectURL(new Blob([content], { type: "text/csv" }));
        link.download = filename;
        link.click();
        saved = filename;
      }
    }
    say(`📊 ${format === "summary" ? "Summary" : "Detailed"} results exported! Saved to: ${saved}`);
    return saved;
  } catch (error) {
    say(`Failed to export results: ${error?.message ?? error}`);
    return null;
  }
}

// ---- Student operations -----------------------------------------------------------------------------

export async function openExam(exam) {
  const minutes = Number(exam.time_limit_minutes);
  if (minutes > 0 && !globalThis.confirm(`“${exam.title}” is timed: ${minutes} minutes. The countdown starts as soon as you open it. Open it now?`)) return null;
  const requirements = exam.proctoring ?? null;
  const devices = await driver.ensureProctoringReady(exam.title, requirements, gateOpener(gate));
  if (devices === null) return null;
  let attempt;
  try {
    attempt = await startExamAttempt(exam.id);
  } catch {
    say("Could not start the exam");
    return null;
  }
  let session = null;
  if (driver.requiresProctoring(requirements)) {
    try {
      session = (await driver.startExamRecording(exam, devices, requirements))?.session ?? null;
    } catch (error) {
      say(`Could not start the exam recording: ${error?.message ?? error}`);
    }
  }
  page.overlay?.();
  page.overlay = mountOverlay({ context: { exam_title: exam.title, expires_at: attempt?.expires_at, recording_session: session } });
  say(minutes > 0 ? `Timer started: ${minutes} minutes for “${exam.title}”` : `Started “${exam.title}”`);
  return { attempt, session };
}

// Hands in a stored project (packed as a container) and/or a note as the student's work; a
// running recording of this exam is finished first and its bundle goes along.
export async function handIn(exam, projectId = null, text = "") {
  if (!projectId && !String(text ?? "").trim()) return say("Attach your work or write a note before submitting");
  const attachment = projectId ? await packSubmission(projectId, page.user, exam) : undefined;
  const recording = driver.getActiveRecording();
  const proctoring = recording?.examId === exam.id ? await driver.finishExamRecording({ examId: exam.id, reason: "submitted", onStatus: say }) : null;
  const result = await submitExamWithAttachment({ exam, submissionText: text, attachment, proctoring, projectId, projectName: attachment?.name, userEmail: page.user?.email, onStatus: say });
  page.overlay?.();
  page.overlay = null;
  const taken = result.submission?.time_taken_seconds;
  const head = taken !== undefined && taken !== null ? `Submitted to “${exam.title}” in ${formatDuration(taken)}` : `Submitted to “${exam.title}”`;
  say(result.aiUsageReportId ? `${head}. Your AI usage report was attached for your teacher.` : head);
  dropCache();
  await renderList();
  return result;
}

// ---- Start --------------------------------------------------------------------------------------------

// Whether the exam backend answers its health path (a 2xx) within a few seconds. A backend that
// answers without letting our origin read the reply (no CORS headers on that path) still counts
// as answering.
async function backendAnswers() {
  let health;
  try {
    health = address("/health");
    return (await fetch(health, { signal: AbortSignal.timeout(HEALTH_TIMEOUT_MS) })).ok;
  } catch (error) {
    // No address, or no answer in time: nothing to ask again.
    if (!health || error?.name === "TimeoutError" || error?.name === "AbortError") return false;
  }
  try {
    await fetch(health, { mode: "no-cors", signal: AbortSignal.timeout(HEALTH_TIMEOUT_MS) });
    return true;
  } catch {
    return false;
  }
}

// Before loading, and again when the network comes back: without an answer the page works offline
// and shows what it already has.
async function checkBackend() {
  const offline = !(await backendAnswers());
  const wasOffline = page.offline === true;
  page.offline = offline;
  if (offline) say(OFFLINE_TEXT);
  else if (wasOffline) say("");
  return !offline;
}

function fillSelect(id, values) {
  const select = $(id);
  for (const value of values) {
    const option = el("option", value);
    option.value = value;
    select.append(option);
  }
}

async function start() {
  page.user = await currentUser();
  const type = page.user.userType;
  page.role = type === "institution_faculty" ? "teacher" : type === "institution_student" ? "student" : null;
  if (!page.role) {
    say("Exams are for the teachers and students of an institution account.");
    return;
  }
  $("exam-user").textContent = String(page.user.email ?? "");
  if (type === "institution_faculty") {
    import("../answer_sheets/tab.js").then((tab) => tab.addAnswerSheetTab(doc.body))
      .catch((error) => console.error("Answer sheets tab failed", error));
  }
  manage = mountManagement({
    page, say, el, button, renderList, dropCache, showSubmissions, createExam, handIn,
    reloadUser: () => { forgetProfile(); return currentUser(); },
  });
  await checkBackend();
  window.addEventListener("online", async () => {
    if (page.offline && (await checkBackend())) {
      await Promise.all([manage.renderCreateForm(), manage.renderGroups()]);
      await renderList();
    }
  });
  await Promise.all([manage.renderCreateForm(), manage.renderGroups()]);
  manage.renderProfile();
  fillSelect("exam-status-filter", page.role === "teacher" ? ["published", "draft", "closed"] : ["not_submitted", "submitted", "graded"]);
  fillSelect("exam-type-filter", ["exam", "quiz", "assignment", "homework", "project"]);
  fillSelect("exam-sort", ["newest", "oldest", "due", "title", ...(page.role === "teacher" ? ["latest_submission", "pending"] : [])]);
  let timer = null;
  $("exam-search").addEventListener("input", () => {
    clearTimeout(timer);
    timer = setTimeout(() => { page.q = $("exam-search").value.trim(); page.pageNo = 1; renderList(); }, SEARCH_DEBOUNCE_MS);
  });
  for (const [id, field] of [["exam-status-filter", "status"], ["exam-type-filter", "type"], ["exam-sort", "sort"]]) {
    $(id).addEventListener("change", () => { page[field] = $(id).value; page.pageNo = 1; renderList(); });
  }
  await renderList();
  doc.body.dataset.ready = "true";
}

globalThis.examPage = { createExam, exportResults, grade, handIn, openExam, renderList, showSubmissions, gate, page, manage: () => manage };
start().catch((error) => say(String(error?.message ?? error)));
