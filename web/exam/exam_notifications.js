// Exam notifications of the web interface: a store over the native notification commands (with a
// copy in local storage for when they fail), and the poller that asks the exam backend what
// changed and adds the notifications that are due. The native store's duplicate rule catches what
// the in-memory list does not hold, so a restart adds nothing twice.
import { invoke } from "../bridge.js";
import { currentUser, onAccountChange } from "./app_context.js";
import { address, listOf, request } from "./backend.js";
import { notificationCenter } from "./notification_center.js";

const listKey = (key) => `exam_notifications_${key}`;
const lastCheckedKey = (key) => `exam_notifications_last_checked_${key}`;

function storage() {
  return globalThis.localStorage ?? null;
}

function readStored(key) {
  try {
    const value = JSON.parse(storage()?.getItem(key) ?? "null");
    return value ?? null;
  } catch {
    return null;
  }
}

function writeStored(key, value) {
  try {
    storage()?.setItem(key, typeof value === "string" ? value : JSON.stringify(value));
  } catch {
    // storage full or missing: the native store keeps the list
  }
}

export function normalise(row) {
  return {
    id: row.id,
    exam_id: row.exam_id,
    exam_title: row.exam_title,
    submission_id: row.submission_id ?? null,
    timestamp: row.timestamp,
    read: Boolean(row.is_read ?? row.read ?? false),
    type: row.notification_type ?? row.type,
    license_key: row.license_key,
    user_email: row.user_email,
  };
}

const unread = (items) => items.filter((item) => !item.read).length;

// The exam notification store: one per page.
export const examNotifications = {
  state: { notifications: [], unreadCount: 0, lastChecked: null, currentLicenseKey: null, currentUserEmail: null },

  async loadList(accountKey, email) {
    try {
      const rows = await invoke("get_exam_notifications", { licenseKey: accountKey, userEmail: email });
      const items = rows.map(normalise);
      return { items, unreadCount: unread(items) };
    } catch (error) {
      console.error("Failed to load notifications from database:", error);
      const stored = readStored(listKey(accountKey));
      const items = Array.isArray(stored) ? stored : [];
      return { items, unreadCount: unread(items) };
    }
  },

  async setCurrentLicense(accountKey, email) {
    const mail = email ?? (await currentUser()).email;
    if (!mail) {
      console.warn("⚠️ No user email available");
      return;
    }
    const { items, unreadCount } = await this.loadList(accountKey, mail);
    const stored = storage()?.getItem(lastCheckedKey(accountKey));
    Object.assign(this.state, {
      notifications: items,
      unreadCount,
      lastChecked: stored || null,
      currentLicenseKey: accountKey,
      currentUserEmail: mail,
    });
  },

  async loadNotifications(accountKey, email) {
    let key = accountKey;
    let mail = email;
    if (!key || !mail) {
      const user = await currentUser();
      key = user.accountKey;
      mail = user.email;
    }
    if (!key || !mail) {
      console.warn("⚠️ No license key or user email available to load notifications");
      return;
    }
    const { items, unreadCount } = await this.loadList(key, mail);
    this.state.notifications = items;
    this.state.unreadCount = unreadCount;
  },

  async reload() {
    const { currentLicenseKey: key, currentUserEmail: mail } = this.state;
    if (key && mail) await this.loadNotifications(key, mail);
  },

  async addNotification(item) {
    const { currentLicenseKey: key, currentUserEmail: mail } = this.state;
    if (!key || !mail) {
      console.warn("⚠️ No license key or user email set, cannot add notification");
      return;
    }
    let reply;
    try {
      reply = await invoke("add_exam_notification", {
        notificationType: item.type,
        examId: item.exam_id,
        examTitle: item.exam_title,
        submissionId: item.submission_id ?? null,
        licenseKey: key,
        userEmail: mail,
        timestamp: item.timestamp ?? new Date().toISOString(),
      });
    } catch (error) {
      console.error("Failed to add notification to database:", error);
      const local = { ...item, id: item.id ?? `local-${Date.now()}`, read: false, license_key: key, user_email: mail };
      this.state.notifications = [local, ...this.state.notifications];
      this.state.unreadCount = unread(this.state.notifications);
      writeStored(listKey(key), this.state.notifications);
      return;
    }
    if (reply?.success) {
      await this.reload();
      writeStored(listKey(key), this.state.notifications);
    }
  },

  async markAsRead(id) {
    try {
      await invoke("mark_notification_as_read", { notificationId: id });
    } catch (error) {
      console.error("Failed to mark notification as read:", error);
    }
    await this.reload();
  },

  async markExamAsViewed(examId, submissionId = null) {
    await notificationCenter.markRef("exam", examId);
    if (submissionId) await notificationCenter.markRef("submission", submissionId);
    const { currentLicenseKey: key, currentUserEmail: mail } = this.state;
    try {
      await invoke("mark_exam_as_viewed", { licenseKey: key, userEmail: mail, examId, submissionId });
    } catch (error) {
      console.error("Failed to mark exam as viewed:", error);
    }
    await this.reload();
  },

  async markAllAsRead() {
    const { currentLicenseKey: key, currentUserEmail: mail } = this.state;
    try {
      await invoke("mark_all_notifications_as_read", { licenseKey: key, userEmail: mail });
    } catch (error) {
      console.error("Failed to mark all as read:", error);
    }
    await this.reload();
  },

  async clearNotifications() {
    const { currentLicenseKey: key, currentUserEmail: mail } = this.state;
    try {
      await invoke("clear_exam_notifications", { licenseKey: key, userEmail: mail });
    } catch (error) {
      console.error("Failed to clear notifications:", error);
    }
    try {
      storage()?.removeItem(listKey(key));
    } catch {
      // nothing kept
    }
    this.state.notifications = [];
    this.state.unreadCount = 0;
  },

  setLastChecked(iso) {
    if (this.state.currentLicenseKey) writeStored(lastCheckedKey(this.state.currentLicenseKey), iso);
    this.state.lastChecked = iso;
  },

  getUnreadCount() {
    return this.state.unreadCount;
  },

  saveNotifications() {
    if (this.state.currentLicenseKey) writeStored(listKey(this.state.currentLicenseKey), this.state.notifications);
  },

  // Adds the item unless the in-memory list holds the same exam, type and submission.
  async addOnce(item) {
    const submission = item.submission_id ?? null;
    const known = this.state.notifications.some((n) =>
      n.exam_id === item.exam_id && n.type === item.type && (n.submission_id ?? null) === submission);
    if (!known) await this.addNotification(item);
  },
};

const isOffline = () => globalThis.navigator?.onLine === false;
const DAY_MS = 24 * 3600 * 1000;

// GETs a poll request; answers its list, or null when it failed in any way.
async function pollList(url) {
  try {
    const reply = await request(url);
    return reply.ok ? listOf(reply.body) : null;
  } catch {
    return null;
  }
}

function studentUpdateItems(entries, gradedTime) {
  const items = [];
  for (const entry of entries) {
    if (!entry?.id || !entry.exam_id) continue;
    const base = { exam_id: entry.exam_id, exam_title: entry.exam_title ?? "Exam", submission_id: entry.id };
    const now = new Date().toISOString();
    if (entry.resubmission_requested === true) {
      items.push({ ...base, type: "resubmission_required", timestamp: entry.updated_at ?? now });
    } else if (entry.status === "graded") {
      items.push({ ...base, type: "graded", timestamp: gradedTime(entry) ?? now });
    }
  }
  return items;
}

let inFlight = null;

async function checkOnce() {
  if (isOffline()) return;
  const user = await currentUser();
  if (!user.accountKey) return;
  if (user.userType !== "institution_faculty" && user.userType !== "institution_student") return;
  const store = examNotifications;
  if (store.state.currentLicenseKey !== user.accountKey) await store.setCurrentLicense(user.accountKey, user.email);
  const now = new Date().toISOString();
  const since = store.state.lastChecked ?? new Date(Date.now() - 7 * DAY_MS).toISOString();
  const key = user.accountKey;
  let succeeded = true;
  if (user.userType === "institution_faculty") {
    const pending = await pollList(address("/api/submissions/pending", { license_key: key }));
    if (pending === null) succeeded = false;
    for (const entry of pending ?? []) {
      if (!entry?.id || !entry.exam_id) continue;
      await store.addOnce({
        type: "new_submission", exam_id: entry.exam_id, exam_title: entry.exam_title ?? "Exam",
        submission_id: entry.id, timestamp: entry.submitted_at ?? now,
      });
    }
  } else {
    const exams = await pollList(address("/api/student/exams/license", { license_key: key, page: 1, limit: 100, app: "duzive" }));
    if (exams === null) succeeded = false;
    for (const exam of exams ?? []) {
      if (!exam?.id) continue;
      const count = exam.student_submission_count;
      const handedIn = !(count === undefined || count === null || Number(count) === 0);
      if (handedIn || exam.latest_submission) continue;
      await store.addOnce({
        type: "new_exam", exam_id: exam.id, exam_title: exam.title ?? "Exam", submission_id: null,
        timestamp: exam.published_at ?? exam.created_at ?? now,
      });
    }
    const updates = await pollList(address("/api/submissions/my-updates", { license_key: key, since }));
    if (updates === null) succeeded = false;
    for (const item of studentUpdateItems(updates ?? [], (e) => e.graded_at ?? e.updated_at)) await store.addOnce(item);
  }
  if (succeeded) store.setLastChecked(now);
  else console.error("Exam notification poll failed:", "a request failed");
}

// One exam notification check; a check already running is handed to further callers.
export function pollExamNotifications() {
  if (!inFlight) {
    inFlight = checkOnce()
      .catch((error) => console.error("Exam notification poll failed:", error))
      .finally(() => { inFlight = null; });
  }
  return inFlight;
}

// Settles when no check is running (the running one's end, or at once).
export function examPollSettled() {
  return inFlight ?? Promise.resolve();
}

// The exam manager page's own check, looking back 24 hours without a stored time.
export async function checkExamManagerUpdates(user) {
  if (isOffline() || !user?.accountKey || !user.userType) return;
  const store = examNotifications;
  if (store.state.currentLicenseKey !== user.accountKey) await store.setCurrentLicense(user.accountKey, user.email);
  const now = new Date().toISOString();
  const since = store.state.lastChecked ?? new Date(Date.now() - DAY_MS).toISOString();
  const key = user.accountKey;
  let succeeded = true;
  if (user.userType === "institution_faculty") {
    const recent = await pollList(address("/api/submissions/recent", { license_key: key, since, app: "duzive" }));
    if (recent === null) {
      succeeded = false;
      console.error("Failed to check for submission updates:", "request failed");
    }
    for (const entry of recent ?? []) {
      if (!entry?.id || !entry.exam_id) continue;
      await store.addNotification({
        type: entry.is_resubmission === true ? "resubmission_required" : "new_submission",
        exam_id: entry.exam_id, exam_title: entry.exam_title ?? "Exam", submission_id: entry.id,
        timestamp: entry.submitted_at ?? now,
      });
    }
  } else {
    const exams = await pollList(address("/api/exams/published/new", { license_key: key, since, app: "duzive" }));
    if (exams === null) {
      succeeded = false;
      console.error("Failed to check for new exams:", "request failed");
    }
    for (const exam of exams ?? []) {
      if (!exam?.id) continue;
      await store.addNotification({
        type: "new_exam", exam_id: exam.id, exam_title: exam.title ?? "Exam", submission_id: null,
        timestamp: exam.published_at ?? now,
      });
    }
    const updates = await pollList(address("/api/submissions/my-updates", { license_key: key, since, app: "duzive" }));
    if (updates === null) {
      succeeded = false;
      console.error("Failed to check for submission updates:", "request failed");
    }
    for (const item of studentUpdateItems(updates ?? [], (e) => e.graded_at)) await store.addNotification(item);
  }
  if (succeeded) store.setLastChecked(now);
}

export const WAKE_EVENTS = ["examDataChanged", "examSubmissionCompleted", "refresh-exam-notifications",
  "sso-auth-completed", "account-switched", "active-account-changed"];

let started = false;

// Starts the poller once per page life: 4 s after start, then every 2 minutes, and 1.5 s after
// each wake event; also when the window gains focus, the network returns or the page shows.
export function startExamNotificationPolling() {
  if (started) return;
  started = true;
  const page = globalThis.window;
  setTimeout(pollExamNotifications, 4000);
  setInterval(pollExamNotifications, 120_000);
  const wake = () => setTimeout(pollExamNotifications, 1500);
  for (const name of WAKE_EVENTS) page?.addEventListener?.(name, wake);
  onAccountChange(wake);
  page?.addEventListener?.("focus", pollExamNotifications);
  page?.addEventListener?.("online", pollExamNotifications);
  globalThis.document?.addEventListener?.("visibilitychange", () => {
    if (globalThis.document.visibilityState === "visible") pollExamNotifications();
  });
}
