// The notification center: the exam backend's own in-app notifications for the signed-in
// account, kept in memory with a cached copy per account, marked read locally first and then on
// the backend, and raised as toasts and system notifications when new ones arrive. Backend text
// reaches the page only as text (see toasts.js).
import { invoke } from "../bridge.js";
import { currentUser, onAccountChange } from "./app_context.js";
import { address, notificationHeaders, request } from "./backend.js";
import { showToast } from "./toasts.js";

const ROLES = new Set(["institution_student", "institution_faculty", "institution_admin", "public"]);
const cacheKey = (key) => `duzive_notifications_${key}`;
const MAX_RAISED = 3;

const defaultPrefs = () => ({ email: true, os: true, muted: [] });
const unreadOf = (items) => items.filter((item) => !item.read_at).length;

function storage() {
  return globalThis.localStorage ?? null;
}

let inFlight = null;

export const notificationCenter = {
  state: { items: [], unreadCount: 0, prefs: defaultPrefs(), loading: false, error: null, lastFetchedAt: null, licenseKey: null },

  writeCache() {
    const { licenseKey, items, lastFetchedAt } = this.state;
    if (!licenseKey) return;
    try {
      storage()?.setItem(cacheKey(licenseKey), JSON.stringify({ items: items.slice(0, 50), lastFetchedAt }));
    } catch {
      // the backend keeps the list
    }
  },

  readCache(key) {
    try {
      const cached = JSON.parse(storage()?.getItem(cacheKey(key)) ?? "null");
      return { items: Array.isArray(cached?.items) ? cached.items : [], lastFetchedAt: cached?.lastFetchedAt ?? null };
    } catch {
      return { items: [], lastFetchedAt: null };
    }
  },

  refresh() {
    if (!inFlight) {
      inFlight = this.refreshOnce().finally(() => { inFlight = null; });
    }
    return inFlight;
  },

  // Settles when no refresh is running.
  settled() {
    return inFlight ?? Promise.resolve();
  },

  async refreshOnce() {
    if (globalThis.navigator?.onLine === false) return;
    const user = await currentUser();
    if (!user.accountKey) {
      Object.assign(this.state, { items: [], unreadCount: 0 });
      return;
    }
    if (!ROLES.has(user.userType)) {
      this.state.items = [];
      return;
    }
    let accountChanged = false;
    if (user.accountKey !== this.state.licenseKey) {
      const cached = this.readCache(user.accountKey);
      Object.assign(this.state, {
        licenseKey: user.accountKey, items: cached.items, lastFetchedAt: cached.lastFetchedAt,
        unreadCount: unreadOf(cached.items),
      });
      accountChanged = true;
      await this.loadPrefs();
    }
    const earlier = this.state.lastFetchedAt;
    this.state.loading = true;
    try {
      const reply = await request(address("/api/notifications", { limit: 50 }), { headers: notificationHeaders(user.accountKey) });
      if (!reply.ok) throw new Error(reply.message || "Failed to load notifications");
      const data = reply.body?.data ?? {};
      const items = Array.isArray(data.items) ? data.items : [];
      Object.assign(this.state, {
        items,
        unreadCount: typeof data.unread_count === "number" ? data.unread_count : unreadOf(items),
        lastFetchedAt: data.server_time ?? this.state.lastFetchedAt,
        error: null,
      });
      this.writeCache();
      if (!accountChanged && earlier) await this.raiseNew(items, earlier);
    } catch (error) {
      this.state.error = String(error?.message ?? error);
      console.error("[notifications] refresh failed:", error);
    } finally {
      this.state.loading = false;
    }
  },

  async raiseNew(items, since) {
    const after = Date.parse(since);
    const fresh = items.filter((item) => !item.read_at && Date.parse(item.created_at) > after).slice(0, MAX_RAISED);
    const muted = new Set(this.state.prefs.muted ?? []);
    for (const item of fresh) {
      if (muted.has(item.kind)) continue;
      showToast(String(item.title ?? ""), String(item.body ?? ""));
      if (this.state.prefs.os !== true) continue;
      try {
        await invoke("send_notification", { title: String(item.title ?? ""), body: String(item.body ?? ""), sound: true });
      } catch (error) {
        console.error("[notifications] system notification failed:", error);
      }
    }
  },

  async post(path, json) {
    const key = this.state.licenseKey;
    if (!key) return;
    try {
      await request(address(path), { method: "POST", json, headers: notificationHeaders(key) });
    } catch (error) {
      console.error(`[notifications] ${path} failed:`, error);
    }
  },

  async markRead(ids) {
    const wanted = new Set(ids);
    const now = new Date().toISOString();
    const marked = [];
    for (const item of this.state.items) {
      if (wanted.has(item.id) && !item.read_at) {
        item.read_at = now;
        marked.push(item.id);
      }
    }
    this.state.unreadCount = unreadOf(this.state.items);
    this.writeCache();
    await this.post("/api/notifications/read", { ids: marked.length ? marked : ids });
  },

  async markAllRead() {
    const now = new Date().toISOString();
    for (const item of this.state.items) item.read_at ??= now;
    this.state.unreadCount = 0;
    this.writeCache();
    await this.post("/api/notifications/read-all");
  },

  async markRef(refType, refId) {
    const now = new Date().toISOString();
    const field = refType === "exam" ? "exam_id" : "submission_id";
    const byData = [];
    for (const item of this.state.items) {
      if (item.read_at) continue;
      if (item.ref_type === refType && item.ref_id === refId) {
        item.read_at = now;
      } else if (item.data?.[field] === refId) {
        item.read_at = now;
        byData.push(item.id);
      }
    }
    this.state.unreadCount = unreadOf(this.state.items);
    this.writeCache();
    await this.post("/api/notifications/read-ref", { ref_type: refType, ref_id: refId });
    if (byData.length) await this.post("/api/notifications/read", { ids: byData });
  },

  async checkTarget(id) {
    try {
      const reply = await request(address(`/api/notifications/${encodeURIComponent(id)}/target`),
        { headers: notificationHeaders(this.state.licenseKey) });
      if (!reply.ok) throw new Error(reply.message);
      const target = reply.body?.data ?? {};
      if (target.exists === false) {
        const item = this.state.items.find((i) => i.id === id);
        if (item) {
          item.gone = target.reason ?? null;
          item.read_at ??= new Date().toISOString();
          this.state.unreadCount = unreadOf(this.state.items);
          this.writeCache();
        }
      }
      return { exists: target.exists !== false, reason: target.reason ?? null };
    } catch {
      return { exists: true, reason: null };
    }
  },

  async loadPrefs() {
    const key = this.state.licenseKey;
    this.state.prefs = defaultPrefs();
    if (!key) return this.state.prefs;
    try {
      const reply = await request(address("/api/notifications/prefs"), { headers: notificationHeaders(key) });
      if (reply.ok) this.state.prefs = { ...defaultPrefs(), ...(reply.body?.data ?? {}) };
    } catch (error) {
      console.error("[notifications] preferences failed:", error);
    }
    return this.state.prefs;
  },

  async savePrefs(changes) {
    this.state.prefs = { ...this.state.prefs, ...changes };
    const key = this.state.licenseKey;
    if (!key) return this.state.prefs;
    try {
      const reply = await request(address("/api/notifications/prefs"), { method: "PUT", json: changes, headers: notificationHeaders(key) });
      if (reply.ok) this.state.prefs = { ...defaultPrefs(), ...(reply.body?.data ?? {}) };
    } catch (error) {
      console.error("[notifications] saving preferences failed:", error);
    }
    return this.state.prefs;
  },
};

let started = false;

// Starts the center's timer once: 3 s after start, then every 60 s, and on the wake events.
export function startNotificationPolling() {
  if (started) return;
  started = true;
  const page = globalThis.window;
  const run = () => notificationCenter.refresh();
  setTimeout(run, 3000);
  setInterval(run, 60_000);
  for (const name of ["examDataChanged", "examSubmissionCompleted", "refresh-exam-notifications", "sso-auth-completed",
    "account-switched", "active-account-changed", "alphaDataChanged", "focus", "online"]) {
    page?.addEventListener?.(name, run);
  }
  onAccountChange(run);
  globalThis.document?.addEventListener?.("visibilitychange", () => {
    if (globalThis.document.visibilityState === "visible") run();
  });
}
