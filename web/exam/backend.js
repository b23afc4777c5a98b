// The exam backend as our pages call it: the reply envelope and how a reply is judged, the
// account key in each request (query, JSON body, form field, or the notification endpoints'
// "License" header), attachment references and their download addresses, and the student's exam
// list with the status of each exam.
import { backendUrl, currentAccountKey } from "./app_context.js";

export const NO_ACCOUNT_KEY = "License key not found. Sign in to your institution account first.";

// The account key a call needs; throws the user's text when there is none. The last value is kept
// for building download addresses.
let lastAccountKey = null;
export async function requireAccountKey() {
  const key = await currentAccountKey();
  if (!key) throw new Error(NO_ACCOUNT_KEY);
  lastAccountKey = key;
  return key;
}
export function keptAccountKey() {
  return lastAccountKey;
}
export function forgetAccountKey() {
  lastAccountKey = null;
}

export function baseUrl() {
  const base = backendUrl();
  if (!base) throw new Error("The exam backend address is not set");
  return base;
}

// base + path + query (values URL-encoded; null and undefined left out).
export function address(path, query = {}) {
  const url = new URL(baseUrl() + path);
  for (const [name, value] of Object.entries(query)) {
    if (value !== null && value !== undefined) url.searchParams.set(name, String(value));
  }
  return url.toString();
}

// One request: {ok, status, body, message}. `ok` is false when the status is not 2xx, the body is
// not JSON or `success` is false; `message` is then the reply's message, else its error, else
// `fallback`, else the body text or the status text. Network errors are thrown.
export async function request(url, { method = "GET", json, form, headers = {}, fallback } = {}) {
  const init = { method, headers: { ...headers } };
  if (json !== undefined) {
    init.headers["Content-Type"] = "application/json";
    init.body = JSON.stringify(json);
  } else if (form !== undefined) {
    init.body = form;
  }
  const response = await fetch(url, init);
  const text = await response.text();
  let body = null;
  try {
    body = JSON.parse(text);
  } catch {
    return { ok: false, status: response.status, body: null, message: text || response.statusText || fallback };
  }
  const ok = response.ok && body?.success !== false;
  const message = ok ? null : (body?.message || body?.error || fallback || response.statusText);
  return { ok, status: response.status, body, message };
}

// request() that throws the message when the reply failed and answers the body otherwise.
export async function call(url, options, fallbackText) {
  const reply = await request(url, { ...options, fallback: fallbackText });
  if (!reply.ok) throw new Error(reply.body?.message || reply.body?.error || fallbackText || reply.message);
  return reply.body;
}

// Headers of the notification endpoints.
export function notificationHeaders(accountKey) {
  return { Authorization: `License ${accountKey}`, "Content-Type": "application/json" };
}

export function listOf(body) {
  return Array.isArray(body?.data) ? body.data : [];
}

// An attachment reference as the JSON text of {id, original_filename, file_size, mime_type}.
export function attachmentReference(uploaded) {
  return JSON.stringify({
    id: uploaded.id,
    original_filename: uploaded.original_filename,
    file_size: uploaded.file_size,
    mime_type: uploaded.mime_type,
  });
}

// A stored reference read back: {id, file_url, original_filename, ...}.
export function readReference(reference) {
  if (reference && typeof reference === "object") return reference;
  const text = String(reference ?? "");
  if (/^https?:\/\//i.test(text)) {
    const path = new URL(text).pathname.split("/").filter(Boolean);
    return { id: decodeURIComponent(path.at(-1) ?? ""), file_url: text };
  }
  try {
    const parsed = JSON.parse(text);
    if (parsed && typeof parsed === "object") return parsed;
  } catch {
    // a bare file id
  }
  return { id: text };
}

// True when `url` lies under the backend's base URL (same origin and path prefix).
function underBackend(url, base) {
  const root = new URL(base);
  const prefix = root.pathname.replace(/\/+$/, "") + "/";
  return url.origin === root.origin && (url.pathname + "/").startsWith(prefix);
}

// The download address of a reference: its `file_url` (made absolute against the backend), else
// the download path with its id. Under the backend's base URL, an address without `license_key`
// or `token` gets the account key appended; other hosts never see it.
export function downloadAddress(reference, accountKey, base = baseUrl()) {
  const ref = readReference(reference);
  const raw = ref.file_url || `${base}/api/files/download/${encodeURIComponent(ref.id ?? "")}`;
  const url = new URL(raw, base + "/");
  if (!underBackend(url, base) || !accountKey) return url.toString();
  if (url.searchParams.has("license_key") || url.searchParams.has("token")) return url.toString();
  const text = url.toString();
  const joiner = url.search ? "&" : "?";
  const hashAt = text.indexOf("#");
  const [head, hash] = hashAt < 0 ? [text, ""] : [text.slice(0, hashAt), text.slice(hashAt)];
  return `${head}${joiner}license_key=${encodeURIComponent(accountKey)}${hash}`;
}

// A student may hand in when the exam is published and is not past a readable due date, or late
// hand-ins are allowed.
export function mayHandIn(exam, now = Date.now()) {
  if (exam?.status !== "published") return false;
  if (!exam.due_date) return true;
  const due = Date.parse(exam.due_date);
  if (Number.isNaN(due)) return true;
  return due > now || exam.allow_late_submission === true;
}

// The student's published exams, each with `latest_submission` and `submission_status`.
export async function studentExamsWithStatus(accountKey) {
  const body = await call(
    address("/api/student/exams/license", { license_key: accountKey, page: 1, limit: 50, app: "duzive" }),
    {}, "Failed to load exams");
  const exams = listOf(body).filter((exam) => exam?.status === "published");
  const out = [];
  for (const exam of exams) {
    let latest = null;
    try {
      const history = listOf(await call(address(
        `/api/student/exams/${encodeURIComponent(exam.id)}/submissions/history`, { license_key: accountKey })));
      const time = (s) => Date.parse(s.submitted_at ?? s.created_at ?? "") || 0;
      latest = [...history].sort((a, b) => time(a) - time(b)).at(-1) ?? null;
    } catch {
      latest = null;
    }
    out.push({
      ...exam,
      latest_submission: latest,
      submission_status: latest ? (latest.status ?? "submitted") : "not_submitted",
    });
  }
  return out;
}
