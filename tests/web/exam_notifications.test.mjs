// Exam notifications and the notification center against the fake exam backend and the real
// notification commands (through a dozezaviv-invoke child on a temp data folder).
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { FakeBackend, InvokeChild, installPage, transportOver, until } from "./kit.mjs";

installPage();
const { deliver, setTransport } = await import("../../web/bridge.js");
const { noteSignIn } = await import("../../web/exam/app_context.js");
const { examNotifications, pollExamNotifications, checkExamManagerUpdates } = await import("../../web/exam/exam_notifications.js");
const { notificationCenter } = await import("../../web/exam/notification_center.js");

const backend = new FakeBackend();
let child;

function startApp(dataDir) {
  child = new InvokeChild({ dataDir, env: { DOZEZAVIV_BACKEND_URL: backend.url } });
  child.deliver = deliver;
  setTransport(transportOver(child, { backendUrl: backend.url }));
  return child;
}

async function signIn(key, profile) {
  await backend.seed({ profile });
  noteSignIn({ license: { license_key: key } });
}

const rowsOf = (key, email) => child.invoke("get_exam_notifications", { licenseKey: key, userEmail: email });
const requestsTo = async (path) => (await backend.requests()).filter((r) => r.path === path);
const teacher = { email: "t@school.test", user_type: "institution_faculty" };
const student = { email: "s@school.test", user_type: "institution_student" };

before(async () => {
  await backend.ready;
  startApp();
});

after(async () => {
  await child.close();
  await backend.close();
});

test("a teacher's pending submission gives one new_submission across polls and after a restart", async () => {
  await signIn("TEACH-1", teacher);
  await backend.seed({ submissions: [{ id: "sub-1", exam_id: "exam-1", exam_title: "Algebra", submitted_at: "2026-01-02T10:00:00Z" }] });
  await pollExamNotifications();
  await pollExamNotifications();
  assert.equal((await rowsOf("TEACH-1", teacher.email)).length, 1);

  // A restart: a new app on the same data folder and a store that starts empty.
  const dataDir = child.dataDir;
  await child.close();
  startApp(dataDir);
  examNotifications.state.notifications = [];
  examNotifications.state.currentLicenseKey = null;
  const { pollExamNotifications: pollAfterRestart } = await import("../../web/exam/exam_notifications.js?restart");
  await pollAfterRestart();
  const rows = await rowsOf("TEACH-1", teacher.email);
  assert.deepEqual(rows.map((r) => [r.notification_type, r.exam_id, r.submission_id]), [["new_submission", "exam-1", "sub-1"]]);
});

test("a student's exam counts as handed in by its submission count, even written as text", async () => {
  await signIn("STUD-1", student);
  await backend.seed({
    submissions: [],
    exams: [
      { id: "exam-text", title: "Handed in", status: "published", student_submission_count: "2" },
      { id: "exam-zero", title: "Open", status: "published", student_submission_count: 0 },
    ],
  });
  await pollExamNotifications();
  const rows = await rowsOf("STUD-1", student.email);
  assert.deepEqual(rows.map((r) => [r.notification_type, r.exam_id]), [["new_exam", "exam-zero"]]);
});

test("a failed my-updates request keeps the last-checked time and the next check covers it again", async () => {
  const kept = examNotifications.state.lastChecked;
  assert.ok(kept, "the earlier check stored a time");
  await backend.clear();
  await backend.fail("GET", "/api/submissions/my-updates", 1);
  await pollExamNotifications();
  assert.equal(examNotifications.state.lastChecked, kept);
  assert.equal(localStorage.getItem("exam_notifications_last_checked_STUD-1"), kept);
  await pollExamNotifications();
  const updates = await requestsTo("/api/submissions/my-updates");
  assert.deepEqual(updates.map((r) => r.query.since), [kept, kept]);
  assert.notEqual(examNotifications.state.lastChecked, kept);
});

test("without a stored time the poller looks back seven days and the exam manager 24 hours", async () => {
  const day = 24 * 3600 * 1000;
  const cases = [
    { name: "poller", key: "STUD-2", path: "/api/submissions/my-updates", back: 7 * day, run: () => pollExamNotifications() },
    { name: "exam manager", key: "STUD-3", path: "/api/exams/published/new", back: day,
      run: () => checkExamManagerUpdates({ accountKey: "STUD-3", email: student.email, userType: student.user_type }) },
  ];
  for (const c of cases) {
    await signIn(c.key, student);
    await backend.clear();
    examNotifications.state.currentLicenseKey = null;
    if (c.name === "exam manager") await examNotifications.setCurrentLicense(c.key, student.email);
    const before = Date.now();
    await c.run();
    const [request] = await requestsTo(c.path);
    const since = Date.parse(request.query.since);
    assert.ok(Math.abs(before - c.back - since) < 5000, `${c.name}: since ${request.query.since}`);
  }
});

test("new center notifications raise at most three system notifications, none when muted or after a switch", async () => {
  const sent = () => child.calls.filter((c) => c.cmd === "send_notification").length;
  const fresh = (prefix, kind) => Array.from({ length: 4 }, (_, i) => ({
    id: `${prefix}-${i}`, kind, title: `Title ${i}`, body: `Body ${i}`, created_at: `2026-01-0${2 + i}T00:00:00Z`, read_at: null,
    ref_type: "exam", ref_id: "exam-x", data: { exam_id: "exam-x", submission_id: null },
  }));
  await signIn("CENTER-1", student);
  await backend.seed({ notifications: [] });
  await notificationCenter.refresh();

  const cases = [
    { name: "four new", setup: async () => backend.seed({ notifications: fresh("a", "exam_published") }), raised: 3 },
    { name: "a muted kind", setup: async () => {
      await notificationCenter.savePrefs({ muted: ["exam_graded"] });
      await backend.seed({ notifications: fresh("b", "exam_graded") });
    }, raised: 0 },
    { name: "the first refresh after an account switch", setup: async () => {
      await signIn("CENTER-2", student);
      await backend.seed({ notifications: fresh("c", "exam_published") });
    }, raised: 0 },
  ];
  for (const c of cases) {
    // Each case starts from a refresh that knows the list, so only what setup adds is new.
    await c.setup();
    const before = sent();
    await notificationCenter.refresh();
    assert.equal(sent() - before, c.raised, c.name);
  }
});

test("a notification title made of markup shows as text", async () => {
  const hostile = "<img src=x onerror=alert(1)>";
  await backend.seed({ notifications: [] });
  await notificationCenter.refresh();
  await backend.seed({ notifications: [{ id: "h-1", kind: "x", title: hostile, body: hostile, created_at: "2026-02-01T00:00:00Z", read_at: null }] });
  await notificationCenter.refresh();
  const toasts = document.getElementById("toasts").children;
  const [heading, body] = toasts.at(-1).children;
  assert.equal(heading.textContent, hostile);
  assert.equal(body.textContent, hostile);
  assert.equal(heading.children.length, 0);
});

test("marking an exam viewed without a submission marks its native rows and the center's items by data.exam_id", async () => {
  await signIn("VIEW-1", teacher);
  examNotifications.state.currentLicenseKey = null;
  await examNotifications.setCurrentLicense("VIEW-1", teacher.email);
  for (const [type, submission] of [["new_submission", "sub-a"], ["resubmission_required", "sub-b"], ["new_exam", null]]) {
    await examNotifications.addNotification({ type, exam_id: "exam-v", exam_title: "Viewed", submission_id: submission });
  }
  await examNotifications.addNotification({ type: "new_exam", exam_id: "exam-other", exam_title: "Other", submission_id: null });
  await backend.seed({ notifications: [
    { id: "n-1", kind: "submission", title: "t", body: "b", created_at: "2026-01-01T00:00:00Z", read_at: null,
      ref_type: "submission", ref_id: "sub-a", data: { exam_id: "exam-v", submission_id: "sub-a" } },
    { id: "n-2", kind: "exam", title: "t", body: "b", created_at: "2026-01-01T00:00:00Z", read_at: null,
      ref_type: "exam", ref_id: "exam-other", data: { exam_id: "exam-other" } },
  ] });
  await notificationCenter.refresh();
  await backend.clear();

  await examNotifications.markExamAsViewed("exam-v");

  const rows = await rowsOf("VIEW-1", teacher.email);
  assert.deepEqual(rows.map((r) => [r.exam_id, r.is_read]).sort(),
    [["exam-other", false], ["exam-v", true], ["exam-v", true], ["exam-v", true]]);
  assert.deepEqual(notificationCenter.state.items.map((i) => [i.id, i.read_at !== null]), [["n-1", true], ["n-2", false]]);
  const read = await requestsTo("/api/notifications/read");
  assert.deepEqual(read.map((r) => JSON.parse(r.body).ids), [["n-1"]]);
  assert.equal(examNotifications.state.unreadCount, 1);
});

test("the pollers run on their timers: the exam check after 4 s then every 2 minutes, the center after 3 s then every minute", async (t) => {
  const { startExamNotificationPolling, examPollSettled } = await import("../../web/exam/exam_notifications.js");
  const { startNotificationPolling } = await import("../../web/exam/notification_center.js");
  await signIn("TIMER-1", student);
  const count = async (path) => (await requestsTo(path)).length;
  t.mock.timers.enable({ apis: ["setInterval", "setTimeout"] });
  await backend.clear();
  startExamNotificationPolling();
  startNotificationPolling();
  // Cumulative times in ms, with the checks each poller has made by then.
  const steps = [
    { at: 2999, exam: 0, center: 0 },
    { at: 3000, exam: 0, center: 1 },
    { at: 4000, exam: 1, center: 1 },
    { at: 60_000, exam: 1, center: 2 },
    { at: 119_999, exam: 1, center: 2 },
    { at: 120_000, exam: 2, center: 3 },
  ];
  let at = 0;
  for (const step of steps) {
    t.mock.timers.tick(step.at - at);
    at = step.at;
    await until(async () => (await count("/api/student/exams/license")) >= step.exam &&
      (await count("/api/notifications")) >= step.center, `the checks due at ${at} ms`).catch(async (e) => {
      throw new Error(`${e.message}: exam ${await count("/api/student/exams/license")}, center ${await count("/api/notifications")}`);
    });
    // A check still adding its items would take the next tick's run for its own.
    await examPollSettled();
    await notificationCenter.settled();
    assert.equal(await count("/api/student/exams/license"), step.exam, `exam checks at ${at} ms`);
    assert.equal(await count("/api/notifications"), step.center, `center refreshes at ${at} ms`);
  }
});
