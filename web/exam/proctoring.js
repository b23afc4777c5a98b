// The proctoring driver: runs one exam's recording from the moment the student opens it to the
// hand-in. It starts the native recorder, uploads every finished segment to the exam backend every
// 30 seconds, watches the window's focus and the recorder's health, reports attempt events to the
// backend, and at the hand-in stops the recorder, uploads what is left and builds the bundle that
// travels with the submission.
import { invoke } from "../bridge.js";
import { currentAccountKey } from "./app_context.js";
import { address, baseUrl, request } from "./backend.js";

export const DEVICE_PREF_KEY = "proctor_device_choice";
const UPLOAD_EVERY_MS = 30_000;
const MIN_SEGMENT_BYTES = 1024;
const STALL_SECONDS = 60;
const STALL_BYTES = 20480;

let active = null;

export function requiresProctoring(requirements) {
  return !!requirements && !!(requirements.camera || requirements.microphone || requirements.screen);
}

export function rememberedDevices() {
  try {
    const value = JSON.parse(globalThis.localStorage?.getItem(DEVICE_PREF_KEY) ?? "null");
    return value && typeof value === "object" ? value : {};
  } catch {
    return {};
  }
}

export function rememberDevices(choice) {
  try {
    globalThis.localStorage?.setItem(DEVICE_PREF_KEY, JSON.stringify(choice));
  } catch {
    // the choice is asked again next time
  }
}

// Opens the permission gate (`openGate` answers the chosen devices, or null when cancelled).
export async function ensureProctoringReady(examTitle, requirements, openGate) {
  if (!requiresProctoring(requirements)) return {};
  const choice = await openGate?.(examTitle, requirements, rememberedDevices());
  if (!choice) return null;
  rememberDevices(choice);
  return choice;
}

// ---- Thin command wrappers --------------------------------------------------------------------------
export const checkPermissions = () => invoke("proctor_check_permissions");
export const requestPermission = (kind) => invoke("proctor_request_permission", { kind });
export const openPermissionSettings = (kind) => invoke("proctor_open_permission_settings", { kind });
export const engineStatus = () => invoke("proctor_engine_status");
export const openRecorderLogs = () => invoke("proctor_open_logs");
export const recorderStatus = (session) => invoke("proctor_status", { session });
export const listDevices = () => invoke("proctor_list_devices");
export const probeDevice = (kind, index) => invoke("proctor_probe_device", { kind, index });

export async function logProctorEvent(session, kind, detail = null) {
  try {
    await invoke("proctor_event", { session, kind, detail: detail ?? null });
  } catch {
    // an event that cannot be written is not worth stopping the exam for
  }
}

// ---- Backend calls --------------------------------------------------------------------------------

async function postAttemptEvents(examId, events) {
  try {
    const key = await currentAccountKey();
    if (!key) return;
    await request(address(`/api/exams/${encodeURIComponent(examId)}/attempt/events`),
      { method: "POST", json: { license_key: key, events } });
  } catch {
    // attempt events are best effort
  }
}

export async function attachProctoring(submissionId, bundle) {
  const key = await currentAccountKey();
  if (!key) return;
  await request(address(`/api/submissions/${encodeURIComponent(submissionId)}/proctoring`),
    { method: "POST", json: { license_key: key, proctoring: bundle } });
}

// Logs an event into the native session and posts it to the backend at once.
function reportEvent(state, type, detail = null) {
  logProctorEvent(state.session, type, detail);
  postAttemptEvents(state.examId, [{ type, at: new Date().toISOString(), detail }]);
}

// ---- Focus watching -------------------------------------------------------------------------------

function leave(state) {
  if (state.focusLostAt !== null) return;
  state.focusLostAt = Date.now();
  state.focusLost += 1;
  reportEvent(state, "focus_lost");
}

function comeBack(state) {
  if (state.focusLostAt === null) return;
  const away = Math.round((Date.now() - state.focusLostAt) / 1000);
  state.focusLostSeconds += away;
  state.focusLostAt = null;
  reportEvent(state, "focus_gained", { away_seconds: away });
}

function watchFocus(state) {
  const page = globalThis.window;
  const doc = globalThis.document;
  const onBlur = () => leave(state);
  const onFocus = () => comeBack(state);
  const onVisibility = () => (doc.visibilityState === "hidden" ? leave(state) : comeBack(state));
  page?.addEventListener?.("blur", onBlur);
  page?.addEventListener?.("focus", onFocus);
  doc?.addEventListener?.("visibilitychange", onVisibility);
  return [
    () => page?.removeEventListener?.("blur", onBlur),
    () => page?.removeEventListener?.("focus", onFocus),
    () => doc?.removeEventListener?.("visibilitychange", onVisibility),
  ];
}

// ---- Uploads --------------------------------------------------------------------------------------

function segmentName(state) {
  const n = state.uploadedRefs.length + state.failed + 1;
  return `proctoring_${state.examId}_${String(n).padStart(3, "0")}.mp4`;
}

const baseName = (path) => String(path).split("/").at(-1);

export async function uploadCompleted(state, submissionId = null) {
  if (state.uploading) return;
  state.uploading = true;
  try {
    const status = await recorderStatus(state.session);
    for (const segment of status.segments ?? []) {
      if (!segment.complete || state.uploaded.has(segment.path) || segment.size < MIN_SEGMENT_BYTES) continue;
      const key = await currentAccountKey();
      if (!key) break;
      try {
        const reply = await invoke("proctor_upload_segment", {
          session: state.session, path: segment.path, uploadUrl: `${baseUrl()}/api/upload`, licenseKey: key,
          examId: state.examId, submissionId, filename: segmentName(state),
        });
        const data = reply?.response?.data ?? reply?.response ?? {};
        const ref = JSON.stringify({
          id: data.id,
          original_filename: data.original_filename ?? baseName(segment.path),
          file_size: data.file_size ?? segment.size,
          mime_type: "video/mp4",
        });
        state.uploaded.add(segment.path);
        state.uploadedRefs.push({
          ref, original_filename: data.original_filename ?? baseName(segment.path), file_size: data.file_size ?? segment.size,
          segment: state.uploadedRefs.length + 1,
        });
        await logProctorEvent(state.session, "segment_uploaded", { segment: state.uploadedRefs.length, bytes: segment.size });
      } catch (error) {
        state.failed += 1;
        await logProctorEvent(state.session, "segment_upload_failed", { path: segment.path, error: String(error?.message ?? error) });
      }
    }
    if (!status.running && status.error) await logProctorEvent(state.session, "recorder_error", { error: status.error });
    const largest = Math.max(0, ...(status.segments ?? []).map((s) => s.size));
    if (status.running && status.elapsed_seconds > STALL_SECONDS && largest < STALL_BYTES && !state.stalledWarned) {
      state.stalledWarned = true;
      await logProctorEvent(state.session, "recording_stalled", { elapsed: status.elapsed_seconds, largest_segment_bytes: largest });
      globalThis.window?.dispatchEvent?.(new CustomEvent("exam-recording-stalled", { detail: { examId: state.examId } }));
    }
  } catch {
    // a pass that fails is tried again on the next tick
  } finally {
    state.uploading = false;
  }
}

// ---- The session's course -------------------------------------------------------------------------

export function getActiveRecording() {
  return active ? { session: active.session, examId: active.examId } : null;
}

// For the stall and upload timers of tests and the benchmark: the running state.
export function activeState() {
  return active;
}

const ALL = { camera: true, microphone: true, screen: true };

export async function startExamRecording(exam, devices = rememberedDevices(), requirements = ALL) {
  if (!requiresProctoring(requirements)) return null;
  if (active && active.examId === exam.id) return recorderStatus(active.session);
  if (active) {
    try {
      await finishExamRecording({ examId: active.examId, reason: "superseded" });
    } catch {
      // the new exam's recording matters more
    }
  }
  const pick = (kind) => (requirements[kind] ? (devices?.[kind] ?? null) : null);
  const status = await invoke("proctor_start", {
    options: {
      exam_id: exam.id, exam_title: exam.title, fps: 8, segment_seconds: 240,
      record_screen: !!requirements.screen, record_camera: !!requirements.camera, record_microphone: !!requirements.microphone,
      camera: pick("camera"), microphone: pick("microphone"), screen: pick("screen"),
    },
  });
  const state = {
    session: status.session, examId: exam.id, examTitle: exam.title, uploaded: new Set(), uploading: false,
    uploadedRefs: [], failed: 0, focusLostAt: null, focusLost: 0, focusLostSeconds: 0, stalledWarned: false,
    timer: null, listeners: [],
  };
  state.listeners = watchFocus(state);
  state.timer = setInterval(() => uploadCompleted(state), UPLOAD_EVERY_MS);
  active = state;
  postAttemptEvents(exam.id, status.events ?? []);
  return status;
}

const pause = (ms) => new Promise((done) => setTimeout(done, ms));

export async function finishExamRecording({ examId, submissionId = null, reason = "submitted", onStatus } = {}) {
  const state = active;
  if (!state || state.examId !== examId) return null;
  active = null;
  clearInterval(state.timer);
  for (const remove of state.listeners) remove();
  if (state.focusLostAt !== null) {
    state.focusLostSeconds += Math.round((Date.now() - state.focusLostAt) / 1000);
    state.focusLostAt = null;
  }
  onStatus?.("Stopping the recording…");
  const stopped = await invoke("proctor_stop", { session: state.session, reason });
  onStatus?.("Uploading the recording…");
  for (let i = 0; i < 100 && state.uploading; i += 1) await pause(100);
  await uploadCompleted(state, submissionId);
  const stoppedAt = new Date().toISOString();
  const bundle = {
    session: state.session,
    recorder_error: stopped.error ?? (state.uploadedRefs.length === 0 ? "The recorder produced no video segments" : null),
    started_at: stopped.started_at,
    stopped_at: stoppedAt,
    encoder: stopped.encoder,
    platform: globalThis.navigator?.platform ?? "",
    recordings: state.uploadedRefs,
    failed_segments: state.failed,
    events: stopped.events ?? [],
    focus_lost_count: state.focusLost,
    total_focus_lost_seconds: state.focusLostSeconds,
  };
  postAttemptEvents(examId, [{ type: "bundle_ready", at: stoppedAt, detail: { recordings: state.uploadedRefs.length, failed: state.failed } }]);
  if (state.failed === 0 && state.uploadedRefs.length > 0 && !stopped.error) {
    invoke("proctor_cleanup", { session: state.session }).catch(() => {});
  }
  return bundle;
}

// {recordings, focusLost, awaySeconds, failed, error} of a bundle or its JSON text; null otherwise.
export function summarizeProctoring(bundle) {
  let value = bundle;
  if (typeof value === "string") {
    try {
      value = JSON.parse(value);
    } catch {
      return null;
    }
  }
  if (!value || typeof value !== "object" || Array.isArray(value)) return null;
  return {
    recordings: Array.isArray(value.recordings) ? value.recordings.length : 0,
    focusLost: value.focus_lost_count ?? 0,
    awaySeconds: value.total_focus_lost_seconds ?? 0,
    failed: value.failed_segments ?? 0,
    error: typeof value.recorder_error === "string" && value.recorder_error ? value.recorder_error : null,
  };
}
