// The rules behind the exam screens, kept free of the page so they can be tested on their own:
// durations as the exam screens write them, the gate's default devices, its texts and its start
// condition, the recording bundle as the player reads it and the seek of its timeline, the status
// a student sees for an exam, the name of a results export and the exams the reminders show.

export const SEGMENT_SECONDS = 240;

// "—" for an unknown value; "1h 02m 03s", "2m 05s" or "7s" otherwise.
export function formatDuration(seconds) {
  if (seconds === null || seconds === undefined || seconds === "") return "—";
  const value = Number(seconds);
  if (!Number.isFinite(value)) return "—";
  const total = Math.round(value);
  const two = (n) => String(n).padStart(2, "0");
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  if (total >= 3600) return `${h}h ${two(m)}m ${two(s)}s`;
  if (total >= 60) return `${m}m ${two(s)}s`;
  return `${total}s`;
}

const CAMERA_PREFERRED = /facetime|built-in|integrated|hd camera|webcam/i;
const CAMERA_AVOIDED = /virtual|obs|iphone|desk view|android|droidcam|iriun|epoccam|camo|phone|snap|nvidia broadcast|xsplit|manycam/i;
const MIC_PREFERRED = /macbook|built-in|internal|array/i;
const MIC_AVOIDED = /iphone|teams|zoom|virtual|blackhole|soundflower/i;

function pickByName(devices, preferredIndex, preferred, avoided) {
  if (!devices.length) return null;
  const listed = devices.find((d) => preferredIndex !== null && preferredIndex !== undefined && d.index === preferredIndex);
  if (listed) return listed.index;
  if (preferred) {
    const named = devices.find((d) => preferred.test(String(d.name ?? "")));
    if (named) return named.index;
    const plain = devices.find((d) => !avoided.test(String(d.name ?? "")));
    if (plain) return plain.index;
  }
  return devices[0].index;
}

// The device choice {camera, microphone, screen} (an index, or null when a kind has no device).
export function defaultDevices(lists, preferred = {}) {
  const list = (kind) => (Array.isArray(lists?.[kind]) ? lists[kind] : []);
  return {
    camera: pickByName(list("cameras"), preferred?.camera, CAMERA_PREFERRED, CAMERA_AVOIDED),
    microphone: pickByName(list("microphones"), preferred?.microphone, MIC_PREFERRED, MIC_AVOIDED),
    screen: pickByName(list("screens"), preferred?.screen, null, null),
  };
}

export const PERMISSION_LABELS = {
  granted: { text: "Granted", colour: "green" },
  denied: { text: "Blocked", colour: "red" },
  notDetermined: { text: "Not asked yet", colour: "amber" },
  notApplicable: { text: "Not needed on this system", colour: "grey" },
};

export const satisfied = (state) => state === "granted" || state === "notApplicable";

export const KINDS = ["screen", "camera", "microphone"];

export function requiredKinds(requirements) {
  return KINDS.filter((kind) => requirements?.[kind]);
}

export function gateIntro(requirements) {
  const items = requiredKinds(requirements);
  const verb = items.length === 1 ? "is" : "are";
  return `This exam is proctored. Your ${items.join(", ")} ${verb} recorded from the moment you open it until you submit. Grant everything listed to continue.`;
}

export const LINUX_SCREEN_NOTE = "Screen recording needs an X11 session: sign in to an X11 session and reopen Duzive.";
const MACOS_SCREEN_NOTE = "macOS: turn on Duzive under Privacy & Security → Screen Recording, then quit and reopen Duzive for it to take effect.";

// The note under the screen row: macOS and Linux each have their own when the screen is denied.
export function screenNote(platform, state) {
  if (state !== "denied") return null;
  if (platform === "macos") return MACOS_SCREEN_NOTE;
  if (platform === "linux") return LINUX_SCREEN_NOTE;
  return null;
}

// The warning under the selectors when a required kind has no device or no choice.
export function missingDeviceWarning(requirements, lists, choice, platform) {
  const missing = (kind, listKey) => requirements?.[kind] && (!(lists?.[listKey]?.length) || choice?.[kind] === null || choice?.[kind] === undefined);
  const parts = [];
  if (missing("screen", "screens")) {
    parts.push(platform === "linux" ? `No screen capture device: ${LINUX_SCREEN_NOTE}` : "No screen capture device: on macOS grant Screen Recording and reopen Duzive.");
  }
  if (missing("camera", "cameras")) parts.push("Connect a camera.");
  if (missing("microphone", "microphones")) parts.push("Connect a microphone.");
  return parts.join(" ");
}

const LIST_KEY = { camera: "cameras", microphone: "microphones", screen: "screens" };

// Whether "Start exam" may be pressed.
export function canStart({ requirements, report, engine, lists, choice, probes, refreshing }) {
  if (!report || refreshing || !engine?.available || !lists) return false;
  for (const kind of requiredKinds(requirements)) {
    if (!satisfied(report[kind])) return false;
    if (!(lists[LIST_KEY[kind]]?.length)) return false;
    if (choice?.[kind] === null || choice?.[kind] === undefined) return false;
    if (probes?.[kind] !== "ok") return false;
  }
  return true;
}

export const probeKey = (kind, index) => `${kind}:${index}`;

// "Cannot use this device: …" with the error cut to 140 characters.
export function probeText(status) {
  if (status === null || status === undefined) return "";
  if (status === "checking") return "Checking device…";
  if (status === "ok") return "Working";
  const error = String(status);
  return `Cannot use this device: ${error.length > 140 ? `${error.slice(0, 140)}…` : error}`;
}

// ---- Recording player -------------------------------------------------------------------------------

export const EVENT_TYPES = {
  recording_stalled: "Recording produced no data",
  recording_started: "Recording started",
  recording_stopped: "Recording stopped",
  recording_degraded: "Recording degraded",
  focus_lost: "Left the app",
  focus_gained: "Back in the app",
  segment_uploaded: "Segment uploaded",
  segment_upload_failed: "Segment upload failed",
  recorder_error: "Recorder error",
  bundle_ready: "Recording finalised",
};

const TIMELINE_KINDS = new Set(["focus_lost", "focus_gained", "recording_degraded", "recorder_error", "recording_stalled", "segment_upload_failed"]);

// The bundle as the player reads it, or null when there is nothing to show.
export function parseBundle(value) {
  let bundle = value;
  if (typeof bundle === "string") {
    try {
      bundle = JSON.parse(bundle);
    } catch {
      return null;
    }
  }
  if (!bundle || typeof bundle !== "object" || Array.isArray(bundle)) return null;
  return {
    ...bundle,
    recordings: Array.isArray(bundle.recordings) ? bundle.recordings : [],
    events: Array.isArray(bundle.events) ? bundle.events : [],
    recorder_error: bundle.recorder_error ?? null,
  };
}

const eventKind = (event) => event?.type ?? event?.kind ?? "";
const eventTime = (event) => Date.parse(event?.at ?? event?.timestamp ?? event?.time ?? "");

// Seconds from the bundle's start to the event, or null when either is unknown.
export function eventOffset(bundle, event) {
  const start = Date.parse(bundle?.started_at ?? "");
  const at = eventTime(event);
  if (Number.isNaN(start) || Number.isNaN(at)) return null;
  return (at - start) / 1000;
}

// The timeline rows: {kind, label, offset, amber, text}.
export function timelineRows(bundle) {
  return bundle.events.filter((e) => TIMELINE_KINDS.has(eventKind(e))).map((event) => {
    const kind = eventKind(event);
    const detail = event.detail && typeof event.detail === "object" ? event.detail : event;
    let text = EVENT_TYPES[kind] ?? kind;
    const away = detail.away_seconds ?? event.away_seconds;
    if (away !== undefined && away !== null) text += ` after ${formatDuration(away)}`;
    if (kind === "recorder_error") text += `: ${String(detail.error ?? event.error ?? "").slice(0, 120)}`;
    return { event, kind, offset: eventOffset(bundle, event), amber: kind !== "focus_gained", text };
  });
}

// Where a click on a timeline event `t` seconds after the start plays: {part, position}.
export function seekTarget(t, count) {
  const time = Math.max(0, Number(t) || 0);
  const part = Math.max(0, Math.min(count - 1, Math.floor(time / SEGMENT_SECONDS)));
  return { part, position: Math.max(0, time - part * SEGMENT_SECONDS - 2) };
}

export function sizeMegabytes(bytes) {
  const n = Number(bytes);
  if (!Number.isFinite(n) || n <= 0) return null;
  return Math.max(1, Math.round(n / 1048576));
}

export function hevcNotice(playbackError, platform) {
  if (playbackError) return `This recording could not be played here (${playbackError}).`;
  if (platform === "linux") return "This system cannot play H.265 video inside Duzive (install GStreamer's libav decoder, gstreamer1.0-libav).";
  return "This system cannot play H.265 video inside Duzive (Windows needs the HEVC Video Extension).";
}

// Whether a video element says it can play H.265 in MP4; a failing check assumes it can.
export function canPlayHevc(video) {
  try {
    return ["hvc1.1.6.L93.B0", "hev1.1.6.L93.B0", "hvc1"].some((codec) => video.canPlayType(`video/mp4; codecs="${codec}"`) !== "");
  } catch {
    return true;
  }
}

// ---- Exam page ----------------------------------------------------------------------------------------

const DAY_MS = 24 * 3600 * 1000;

// The status a student sees for an exam and its latest submission.
export function studentExamStatus(exam, submission, now = Date.now()) {
  const status = submission?.status;
  if (submission) {
    for (const known of ["graded", "waiting_review", "pending_sync", "resubmission_required", "submitted", "voided"]) {
      if (status === known) {
        return known === "graded"
          ? { status: "graded", score: submission.score ?? null, max: exam?.max_score ?? 100 }
          : { status: known };
      }
    }
  }
  const due = Date.parse(exam?.due_date ?? "");
  if (!exam?.due_date || Number.isNaN(due)) return { status: "available" };
  if (due < now) {
    return exam.allow_late_submission
      ? { status: "overdue", penalty: exam.late_penalty_percentage ?? 0 }
      : { status: "expired" };
  }
  if (due - now <= DAY_MS) return { status: "expiring" };
  if (due - now <= 7 * DAY_MS) return { status: "upcoming" };
  return { status: "available" };
}

// The file name of a results export: the reply's Content-Disposition name, else one made of the
// title, the format and the date.
export function exportFileName(disposition, title, format, date = new Date()) {
  const match = /filename\*?=(?:UTF-8'')?"?([^";]+)"?/i.exec(disposition ?? "");
  if (match) {
    let name = match[1];
    try {
      name = decodeURIComponent(name);
    } catch {
      // kept as sent
    }
    const base = name.split(/[\\/]/).at(-1);
    if (base && base !== "." && base !== "..") return base;
  }
  const two = (n) => String(n).padStart(2, "0");
  const day = `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}`;
  return `${String(title ?? "").replace(/[^A-Za-z0-9]/g, "_")}_${format}_${day}.csv`;
}

// The next exams due: published, due date absent or ahead, earliest first (undated last), three.
export function upcomingExams(exams, now = Date.now()) {
  const due = (exam) => {
    const t = Date.parse(exam?.due_date ?? "");
    return Number.isNaN(t) ? null : t;
  };
  return (exams ?? [])
    .filter((exam) => exam?.status === "published" && (due(exam) === null || due(exam) > now))
    .sort((a, b) => (due(a) ?? Infinity) - (due(b) ?? Infinity))
    .slice(0, 3);
}

// The student's name as the page shows it.
export function studentName(s) {
  const name = s?.name;
  if (typeof name === "string" && name) return name;
  if (name && typeof name === "object") {
    const inner = name.full_name ?? name.name ?? name.value;
    if (inner) return String(inner);
  }
  if (s?.full_name) return String(s.full_name);
  if (s?.email) return String(s.email).split("@")[0];
  if (s?.student_email) return String(s.student_email).split("@")[0];
  const id = s?.student_id ?? s?.id;
  if (id !== undefined && id !== null && id !== "") return `Student ${id}`;
  return "Unknown Student";
}
