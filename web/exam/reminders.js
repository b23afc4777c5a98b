// The main page's exam reminders: the next three published exams due, for teachers their own
// exams and for students theirs. It refreshes every 5 minutes, on sign-in, on a switch of account
// and whenever exam data changes.
import { listen } from "../bridge.js";
import { currentUser, onAccountChange } from "./app_context.js";
import { address, listOf, request } from "./backend.js";
import { upcomingExams } from "./screen_rules.js";

const EVERY_MS = 5 * 60 * 1000;
const FIRST_LOOK_MS = 4000;

// The exams to show, or null when the user sees no reminders; throws when the request failed.
export async function loadReminders() {
  const user = await currentUser();
  if (!user.accountKey || !user.userType || user.userType === "public") return null;
  const path = user.userType === "institution_student" ? "/api/student/exams/license" : "/api/exams";
  const reply = await request(address(path, { license_key: user.accountKey, page: 1, limit: 50, app: "duzive" }));
  if (reply.status < 200 || reply.status >= 300) throw new Error(`status ${reply.status}`);
  return upcomingExams(listOf(reply.body));
}

function render(host, exams, message) {
  const doc = host.ownerDocument;
  host.replaceChildren();
  if (message) {
    const p = doc.createElement("p");
    p.textContent = message;
    host.append(p);
    return;
  }
  const list = doc.createElement("ul");
  for (const exam of exams) {
    const item = doc.createElement("li");
    const title = doc.createElement("strong");
    title.textContent = String(exam.title ?? "");
    const due = doc.createElement("span");
    due.textContent = exam.due_date ? ` · due ${new Date(exam.due_date).toLocaleString()}` : "";
    item.append(title, due);
    list.append(item);
  }
  host.append(list);
}

export function startReminders(host) {
  if (!host) return () => {};
  const refresh = async () => {
    try {
      const exams = await loadReminders();
      host.hidden = exams === null;
      if (exams !== null) render(host, exams, exams.length ? null : "No upcoming exams");
    } catch (error) {
      console.error("Failed to load exam reminders:", error);
      host.hidden = false;
      render(host, [], "Reminders unavailable");
    }
  };
  const timer = setInterval(refresh, EVERY_MS);
  const stops = [
    listen("sso-auth-completed", () => refresh()),
    onAccountChange(refresh),
  ];
  for (const name of ["examDataChanged", "refresh-exam-notifications"]) globalThis.window.addEventListener(name, refresh);
  // The first look waits, as the exam pollers' does, so the page's own start-up calls go first.
  const first = setTimeout(refresh, FIRST_LOOK_MS);
  return () => {
    clearTimeout(first);
    clearInterval(timer);
    for (const stop of stops) stop?.();
    for (const name of ["examDataChanged", "refresh-exam-notifications"]) globalThis.window.removeEventListener(name, refresh);
  };
}
