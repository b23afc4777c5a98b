// Who is signed in, as the exam modules need it: the account key, the user's e-mail and type, and
// the exam backend's base URL. The account key is the one sign-in recorded for the account (the
// `license.license_key` of "sso-auth-completed", kept in our page storage), else the store's
// system row's key (`get_system_config`), as the native lookups answer it. The profile (e-mail and
// user type) is read through the native side and kept for 30 seconds; a sign-in reads it again.
import { invoke, listen, pageConfig } from "../bridge.js";

const SIGNIN_KEY_STORAGE = "duzive_signin_license_key";
const PROFILE_TTL_MS = 30_000;

let profileCache = null;  // {at, key, value}
const accountListeners = new Set();

function storage() {
  return globalThis.localStorage ?? null;
}

// The exam backend's base URL that the native side hands our pages from its setting: http(s)
// only, without a trailing "/"; null when there is none.
export function backendUrl() {
  const value = pageConfig().backendUrl;
  if (typeof value !== "string") return null;
  let parsed;
  try {
    parsed = new URL(value);
  } catch {
    return null;
  }
  if (parsed.protocol !== "http:" && parsed.protocol !== "https:") return null;
  return value.replace(/\/+$/, "");
}

function recordedSigninKey() {
  try {
    const key = storage()?.getItem(SIGNIN_KEY_STORAGE);
    return typeof key === "string" && key.trim() ? key.trim() : null;
  } catch {
    return null;
  }
}

// The current account key, or null when there is none.
export async function currentAccountKey() {
  const recorded = recordedSigninKey();
  if (recorded) return recorded;
  try {
    const config = await invoke("get_system_config");
    const key = typeof config?.license_key === "string" ? config.license_key.trim() : "";
    return key || null;
  } catch {
    return null;
  }
}

function parseProfile(text) {
  let value = text;
  if (typeof value === "string") {
    try {
      value = JSON.parse(value);
    } catch {
      return null;
    }
  }
  if (!value || typeof value !== "object") return null;
  const data = value.data && typeof value.data === "object" ? value.data : value;
  return data.user ?? data;
}

// {accountKey, email, userType, profile}; fields null when unknown.
export async function currentUser() {
  const accountKey = await currentAccountKey();
  if (!accountKey) return { accountKey: null, email: null, userType: null, profile: null };
  const now = Date.now();
  if (!profileCache || profileCache.key !== accountKey || now - profileCache.at >= PROFILE_TTL_MS) {
    let session = null;
    let profile = null;
    try {
      session = await invoke("get_secure_session_info");
    } catch {
      session = null;
    }
    try {
      profile = parseProfile(await invoke("get_user_profile_secure", { licenseKey: accountKey }));
    } catch {
      profile = null;
    }
    profileCache = { at: now, key: accountKey, value: { session, profile } };
  }
  const { session, profile } = profileCache.value;
  const email = profile?.email ?? session?.user_email ?? session?.email ?? null;
  const userType = profile?.user_type ?? session?.user_type ?? null;
  return { accountKey, email, userType, profile };
}

// Forgets the kept profile, so the next currentUser reads it again (after the user edits it).
export function forgetProfile() {
  profileCache = null;
}

// Called with nothing when the signed-in account changes.
export function onAccountChange(listener) {
  accountListeners.add(listener);
  return () => accountListeners.delete(listener);
}

// A sign-in: record its key, forget the profile and tell the listeners.
export function noteSignIn(payload) {
  const key = payload?.license?.license_key;
  try {
    if (typeof key === "string" && key.trim()) storage()?.setItem(SIGNIN_KEY_STORAGE, key.trim());
  } catch {
    // A page without storage keeps using the system row's key.
  }
  profileCache = null;
  for (const listener of accountListeners) {
    try {
      listener();
    } catch (error) {
      console.error("Account listener failed", error);
    }
  }
}

listen("sso-auth-completed", ({ payload }) => noteSignIn(payload));
