// The exam client: the operations that teachers' and students' screens (and the tools outside AI
// applications call) use on the exam backend: uploading files, creating and assigning exams,
// handing in, grading, attempts, attachments, and the AI gate that an exam's policy puts in front
// of the AI chat. Every failure is thrown as the text the user sees.
import { invoke } from "../bridge.js";
import {
  address, attachmentReference, call, downloadAddress, listOf, readReference, request, requireAccountKey,
  studentExamsWithStatus,
} from "./backend.js";

const page = () => globalThis.window;

function fire(name, detail = null) {
  const target = page();
  if (!target?.dispatchEvent) return;
  target.dispatchEvent(new CustomEvent(name, { detail }));
}

const failureText = (reply, text) => reply.body?.message || reply.body?.error || text;

function fileName(file) {
  return file?.name ?? "file";
}

// POSTs one file to the upload endpoint; answers the uploaded file record.
export async function uploadFile(file, examId = null, submissionId = null) {
  const key = await requireAccountKey();
  const form = new FormData();
  form.append("file", file, fileName(file));
  form.append("license_key", key);
  if (examId) form.append("examId", String(examId));
  if (submissionId) form.append("submissionId", String(submissionId));
  const reply = await request(address("/api/upload"), { method: "POST", form });
  if (!reply.ok || !reply.body?.data) throw new Error(failureText(reply, `Upload failed (${reply.status})`));
  return reply.body.data;
}

// Uploads optional files; a failed one is logged and counted, the others go on.
async function uploadOptional(files, examId, submissionId, onStatus) {
  const uploaded = [];
  let failed = 0;
  for (const file of files ?? []) {
    onStatus?.(`Uploading ${fileName(file)}…`);
    try {
      uploaded.push(await uploadFile(file, examId, submissionId));
    } catch (error) {
      failed += 1;
      console.error(`Upload of ${fileName(file)} failed:`, error);
    }
  }
  return { uploaded, failed };
}

function isoOrNull(value) {
  if (!value) return undefined;
  const time = new Date(value);
  return Number.isNaN(time.getTime()) ? undefined : time.toISOString();
}

// `onUploadFailed` (name, error), when given, makes a failed main upload a reported miss instead
// of the operation's failure.
export async function createExamWithAttachment({ form, groupIds = [], attachment, additionalFiles = [], onStatus, onUploadFailed }) {
  const key = await requireAccountKey();
  const urls = [];
  let mainFailed = 0;
  if (attachment) {
    onStatus?.(`Uploading ${fileName(attachment)}…`);
    try {
      urls.push((await uploadFile(attachment)).file_url);
    } catch (error) {
      if (!onUploadFailed) throw error;
      mainFailed = 1;
      onUploadFailed(fileName(attachment), error);
    }
  }
  const extra = await uploadOptional(additionalFiles, null, null, onStatus);
  urls.push(...extra.uploaded.map((u) => u.file_url));
  const proctoring = form.proctoring && (form.proctoring.camera || form.proctoring.microphone || form.proctoring.screen)
    ? { camera: !!form.proctoring.camera, microphone: !!form.proctoring.microphone, screen: !!form.proctoring.screen }
    : null;
  const limit = Number(form.time_limit_minutes);
  const body = {
    license_key: key,
    title: String(form.title ?? "").trim(),
    description: form.description ?? "",
    exam_type: form.exam_type ?? "assignment",
    instructions: form.instructions ?? "",
    max_score: form.max_score ?? 100,
    due_date: isoOrNull(form.due_date),
    allow_late_submission: form.allow_late_submission ?? true,
    late_penalty_percentage: form.allow_late_submission === false ? 0 : (form.late_penalty_percentage ?? 10),
    time_limit_minutes: limit > 0 ? limit : null,
    proctoring,
    ai_policy: form.ai_policy ?? undefined,
    attachments: urls,
    app: "duzive",
  };
  onStatus?.("Creating exam…");
  const reply = await request(address("/api/exams"), { method: "POST", json: body });
  const exam = reply.body?.data;
  if (!reply.ok || !exam?.id) throw new Error(failureText(reply, `Failed to create exam (${reply.status})`));
  let assignedGroups = 0;
  let notifications = null;
  if (groupIds.length) {
    onStatus?.("Assigning to groups…");
    let reason;
    try {
      const assign = await request(address(`/api/exams/${encodeURIComponent(exam.id)}/assign-groups`),
        { method: "POST", json: { license_key: key, group_ids: groupIds } });
      if (assign.ok) {
        assignedGroups = assign.body?.data?.assigned_groups ?? groupIds.length;
        notifications = assign.body?.data?.notifications ?? null;
      } else {
        reason = failureText(assign, `status ${assign.status}`);
      }
    } catch (error) {
      reason = String(error?.message ?? error);
    }
    if (reason !== undefined) throw new Error(`Exam “${body.title}” was created but group assignment failed: ${reason}`);
  }
  fire("examDataChanged", { action: "exam_created", examId: exam.id, examTitle: body.title });
  fire("refresh-exam-notifications");
  return { exam, assignedGroups, notifications, attachmentUrls: urls, failedUploads: extra.failed + mainFailed };
}

export async function submitExamWithAttachment({
  exam, submissionText = "", attachment, additionalFiles = [], proctoring = null, projectId, projectName, userEmail, onStatus,
}) {
  const key = await requireAccountKey();
  const extra = await uploadOptional(additionalFiles, exam.id, null, onStatus);
  const refs = extra.uploaded.map(attachmentReference);
  if (attachment) {
    onStatus?.(`Uploading ${fileName(attachment)}…`);
    refs.push(attachmentReference(await uploadFile(attachment, exam.id)));
  }
  onStatus?.("Collecting AI usage report…");
  let report = null;
  let reportId = null;
  try {
    reportId = await invoke("save_exam_ai_usage_report", {
      examIdParam: exam.id, submissionIdParam: null, projectIdParam: String(projectId ?? ""),
      userEmailParam: String(userEmail ?? ""), licenseKeyParam: key,
    });
    const text = await invoke("get_exam_ai_usage_report", { reportId });
    report = typeof text === "string" ? JSON.parse(text) : text;
  } catch {
    report = null;
    reportId = null;
  }
  onStatus?.("Submitting…");
  const reply = await request(address("/api/submit-exam"), {
    method: "POST",
    json: {
      license_key: key, exam_id: exam.id, submission_text: submissionText, attachment_ids: refs,
      ai_usage_report_id: reportId, ai_usage_data: report, proctoring,
    },
  });
  if (!reply.ok) throw new Error(failureText(reply, `Submission failed (${reply.status})`));
  const submission = reply.body?.data ?? null;
  fire("examSubmissionCompleted", { examId: exam.id, examTitle: exam.title, projectName, submissionData: submission });
  fire("refresh-exam-notifications");
  return { submission, aiUsageReportId: reportId, attachmentRefs: refs, failedUploads: extra.failed };
}

export async function gradeSubmission({ submissionId, examId, score, feedback = "", feedbackFiles = [], feedbackAttachment, onStatus }) {
  const key = await requireAccountKey();
  const extra = await uploadOptional(feedbackFiles, examId, submissionId, onStatus);
  const refs = extra.uploaded.map(attachmentReference);
  if (feedbackAttachment) {
    onStatus?.(`Uploading ${fileName(feedbackAttachment)}…`);
    refs.push(attachmentReference(await uploadFile(feedbackAttachment, examId, submissionId)));
  }
  onStatus?.("Saving grade…");
  const reply = await request(address("/api/grade-submission"), {
    method: "POST",
    json: { license_key: key, submission_id: submissionId, score, feedback, feedback_attachments: refs },
  });
  if (!reply.ok) throw new Error(failureText(reply, `Grading failed (${reply.status})`));
  try {
    globalThis.sessionStorage?.removeItem("current_exam_submission_context");
  } catch {
    // nothing stored
  }
  fire("refresh-exam-notifications");
  return { result: reply.body?.data ?? null, failedUploads: extra.failed };
}

// A resubmission request: a grade of -1 with no files.
export function requestResubmission(submissionId, examId, feedback) {
  return gradeSubmission({ submissionId, examId, score: -1, feedback });
}

export async function listFacultyGroups() {
  const key = await requireAccountKey();
  return listOf(await call(address("/api/groups", { license_key: key }), {}, "Failed to load groups"));
}

export async function listPendingSubmissions() {
  const key = await requireAccountKey();
  const list = listOf(await call(address("/api/submissions/pending", { license_key: key }), {}, "Failed to load submissions"));
  return list.map((s) => ({ ...s, student_name: s.student_name || s.full_name || s.student_email || "Student" }));
}

export async function listStudentExams() {
  return studentExamsWithStatus(await requireAccountKey());
}

export async function startExamAttempt(examId) {
  const key = await requireAccountKey();
  const reply = await request(address(`/api/exams/${encodeURIComponent(examId)}/start`), { method: "POST", json: { license_key: key } });
  if (!reply.ok) throw new Error(failureText(reply, "Could not start the exam"));
  return reply.body?.data ?? null;
}

export async function getExamAttempt(examId) {
  try {
    const key = await requireAccountKey();
    const reply = await request(address(`/api/exams/${encodeURIComponent(examId)}/attempt`, { license_key: key }));
    return reply.ok ? (reply.body?.data ?? null) : null;
  } catch {
    return null;
  }
}

// The name a reference goes by: the given one, the reference's, or the Content-Disposition's.
function nameFrom(reference, response) {
  const disposition = response.headers.get("content-disposition") ?? "";
  const match = /filename\*?=(?:UTF-8'')?"?([^";]+)"?/i.exec(disposition);
  if (reference?.original_filename) return String(reference.original_filename);
  if (match) return decodeURIComponent(match[1]);
  return String(reference?.id ?? "attachment");
}

export async function downloadAttachment(reference) {
  const key = await requireAccountKey();
  const ref = readReference(reference);
  const response = await fetch(downloadAddress(ref, key));
  if (!response.ok) throw new Error(`Download failed (${response.status})`);
  const bytes = new Uint8Array(await response.arrayBuffer());
  return { bytes, filename: nameFrom(ref, response) };
}

export const REFUSED_TYPE = "This file type cannot be opened here.";

// Extensions of files that run code when the desktop opens them.
const RUNNABLE = new Set([
  "desktop", "sh", "bash", "zsh", "csh", "ksh", "fish", "command", "tool", "run", "bin", "exe", "com", "bat", "cmd",
  "msi", "ps1", "vbs", "vbe", "js", "jse", "wsf", "wsh", "scr", "pif", "jar", "py", "pyc", "pl", "rb", "php", "app",
  "appimage", "deb", "rpm", "apk", "elf", "so", "dylib", "dll", "out", "x86_64", "pkg", "dmg", "workflow",
  "action", "scpt", "applescript", "lnk", "url", "webloc", "inetloc", "xpi", "crx", "reg",
]);

// The extension of a name (lower case) when it is made of letters and digits, else "".
export function safeExtension(name) {
  const base = String(name).split(/[\\/]/).at(-1) ?? "";
  const dot = base.lastIndexOf(".");
  if (dot <= 0 || dot === base.length - 1) return "";
  const ext = base.slice(dot + 1).toLowerCase();
  return /^[a-z0-9]+$/.test(ext) ? ext : "";
}

// True when the desktop would run the file rather than show it.
export function runsCode(name) {
  const base = String(name).split(/[\\/]/).at(-1) ?? "";
  const parts = base.toLowerCase().split(".").slice(1);
  return parts.some((part) => RUNNABLE.has(part.trim()));
}

const OFFICE = new Set(["docx", "pptx", "xlsx"]);

async function writeTemp(prefix, extension, bytes) {
  const path = await invoke("get_temp_file_path", { prefix, extension });
  await invoke("write_temp_file", { path, content: Array.from(bytes) });
  return path;
}

function looksLikeZip(bytes) {
  return bytes.length >= 2 && bytes[0] === 0x50 && bytes[1] === 0x4b;
}

// Downloads an attachment and opens it: office files in an office tab, projects imported and
// opened, anything else handed to the desktop (never a type that runs code). `openTab` is the
// workspace's tab opener; it is handed {kind, path or projectId, name, context}.
export async function openExamAttachment(reference, { filename, context = null, onOpened, openTab } = {}) {
  const { bytes, filename: downloaded } = await downloadAttachment(reference);
  const name = filename || downloaded;
  const ext = safeExtension(name);
  if (OFFICE.has(ext)) {
    const path = await writeTemp("exam_office", ext, bytes);
    const opened = { kind: "office", path, name, context };
    await openTab?.(opened);
    onOpened?.(opened);
    return opened;
  }
  if (ext === "vrq") {
    if (!looksLikeZip(bytes)) throw new Error("Downloaded file is not a valid VRQ archive");
    const path = await writeTemp("exam_attachment", "vrq", bytes);
    const imported = await invoke("import_vrq_project", { filePath: path });
    await invoke("ensure_essential_assets");
    const projectName = String(name).replace(/\.vrq$/i, "") || "Exam Project";
    const state = imported?.editor_state;
    const project = await invoke("projects", {
      sheet: state === null || state === undefined ? null : JSON.stringify(state), orientation: "L",
      name: projectName, projectId: null, officeKind: null, officePath: null,
    });
    const projectId = project?.id ?? project?.project_id ?? project;
    await invoke("create_open_project", { projectId, name: projectName });
    await invoke("copy_import_assets_to_project", { importProjectId: imported?.project_id, dbProjectId: projectId });
    await invoke("copy_project_assets_to_user_images", { projectId });
    const opened = { kind: "project", projectId, name: projectName, context };
    await openTab?.(opened);
    onOpened?.(opened);
    return opened;
  }
  if (runsCode(name)) throw new Error(REFUSED_TYPE);
  const path = await writeTemp("exam_file", ext, bytes);
  await invoke("open_file", { path });
  const opened = { kind: "system", path, name, context };
  onOpened?.(opened);
  return opened;
}

// ---- Exam file context and the AI gate ------------------------------------------------------------

const contextKey = (tabId) => `exam_file_context:${tabId}`;

export function setExamFileContext(tabId, context) {
  const store = globalThis.sessionStorage;
  try {
    if (context) store?.setItem(contextKey(tabId), JSON.stringify(context));
    else store?.removeItem(contextKey(tabId));
    if (context?.kind === "faculty-submission") {
      store?.setItem("current_exam_submission_context", JSON.stringify(context.submission ?? null));
    }
  } catch {
    // a tab without storage has no exam context
  }
  fire("exam-file-context-changed", tabId);
}

export function getExamFileContext(tabId) {
  try {
    return JSON.parse(globalThis.sessionStorage?.getItem(contextKey(tabId)) ?? "null");
  } catch {
    return null;
  }
}

// {allowed, model_tier, max_interactions} from an object or its JSON text; null when absent.
export function normaliseAiPolicy(policy) {
  let value = policy;
  if (typeof value === "string") {
    try {
      value = JSON.parse(value);
    } catch {
      return null;
    }
  }
  if (!value || typeof value !== "object") return null;
  const tier = value.model_tier === "cloud" || value.model_tier === "local" ? value.model_tier : "any";
  const max = Number(value.max_interactions);
  return {
    allowed: value.allowed !== false,
    model_tier: tier,
    max_interactions: Number.isInteger(max) && max > 0 ? max : null,
  };
}

const promptKey = (examId) => `exam_ai_prompts:${examId}`;

function promptsUsed(examId) {
  const used = Number.parseInt(globalThis.localStorage?.getItem(promptKey(examId)) ?? "0", 10);
  return Number.isFinite(used) && used > 0 ? used : 0;
}

// Whether the AI chat may send a prompt from this tab with a "cloud" or "local" model.
export function examAiGate(tabId, kind) {
  const context = getExamFileContext(tabId);
  if (!context || context.kind !== "student-exam") return { ok: true };
  const policy = normaliseAiPolicy(context.ai_policy);
  if (!policy) return { ok: true };
  const title = context.exam_title ?? "this exam";
  const examId = context.exam_id;
  if (!policy.allowed) {
    return { ok: false, examId, reason: `AI is switched off for “${title}”. Your instructor wants this one done without it.` };
  }
  if (policy.model_tier === "local" && kind === "cloud") {
    return { ok: false, examId, reason: `Only local AI models are allowed in “${title}”. Switch to a local model in the AI panel.` };
  }
  if (policy.model_tier === "cloud" && kind === "local") {
    return { ok: false, examId, reason: `Only Cloud AI is allowed in “${title}”. Switch to a cloud model in the AI panel.` };
  }
  if (policy.max_interactions !== null && promptsUsed(examId) >= policy.max_interactions) {
    return { ok: false, examId, reason: `You have used all ${policy.max_interactions} AI prompts allowed for “${title}”.` };
  }
  return { ok: true, examId };
}

// Counts one prompt the user typed; answers the new count.
export function noteExamPrompt(examId) {
  const used = promptsUsed(examId) + 1;
  try {
    globalThis.localStorage?.setItem(promptKey(examId), String(used));
  } catch {
    // the count lives only as long as the storage does
  }
  fire("exam-ai-prompt", { exam_id: examId, used });
  return used;
}

const plural = (n, one, many) => `${n} ${n === 1 ? one : many}`;

// One text for the e-mail counts of an assignment.
export function describeNotifications(notifications) {
  if (!notifications) return "";
  const parts = [];
  const emailed = [];
  if (notifications.students_emailed) emailed.push(plural(notifications.students_emailed, "student", "students"));
  if (notifications.guardians_emailed) emailed.push(plural(notifications.guardians_emailed, "guardian", "guardians"));
  if (emailed.length) parts.push(`Emailed ${emailed.join(" and ")}`);
  const without = notifications.students_without_email;
  if (without) parts.push(`${plural(without, "student", "students")} ${without === 1 ? "has" : "have"} no email on file`);
  if (notifications.failed) parts.push(`${plural(notifications.failed, "email", "emails")} failed`);
  return parts.join(". ");
}
