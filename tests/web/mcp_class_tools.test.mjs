// The Orvane Learning and Dida Zovidad tools end to end: each request goes through the real
// `secure_api_call` in a dozezaviv-invoke child to the fake backend on loopback, which records it.
// Only the profile lookups (the role) are scripted, and the person's answers to confirmations.
import assert from "node:assert/strict";
import { rmSync } from "node:fs";
import { after, before, beforeEach, test } from "node:test";

import { FakeBackend, InvokeChild, installPage, transportOver } from "./kit.mjs";

const page = installPage();
const { setTransport } = await import("../../web/bridge.js");
const { noteSignIn } = await import("../../web/exam/app_context.js");
const mcp = await import("../../web/mcp/calls.js");
const { registerCatalogue } = await import("../../web/mcp/tools/catalogue.js");

const DECLINED = "The person declined this in Duzive. Do not retry unless they ask.";
let backend;
let child;
const who = { role: "institution_faculty", key: "ACCOUNT-1" };
const asked = [];
let allow = true;
page.confirm = (question) => {
  asked.push({ question, sent: child.calls.filter((c) => c.cmd === "secure_api_call").length });
  return allow;
};

before(async () => {
  backend = await new FakeBackend().ready;
  child = new InvokeChild({ env: { DOZEZAVIV_BACKEND_URL: backend.url } });
  setTransport(transportOver(child, {
    script: {
      get_system_config: () => ({ license_key: who.key }),
      get_secure_session_info: () => null,
      get_user_profile_secure: () => JSON.stringify({ success: true, data: { user: { user_type: who.role } } }),
    },
  }));
});
after(async () => {
  await child.close();
  await backend.close();
  rmSync(child.dataDir, { recursive: true, force: true });
});

const asRole = (role, key = "ACCOUNT-1") => {
  Object.assign(who, { role, key });
  noteSignIn({});
  mcp.forgetRole();
};

beforeEach(async () => {
  mcp.clearTools();
  registerCatalogue();
  asRole("institution_faculty");
  asked.length = 0;
  allow = true;
  await backend.clear();
});

const call = async (name, args = {}) => {
  const result = await mcp.handle("tools/call", { name, arguments: args });
  return { text: result.content[0].text, isError: result.isError };
};
const sent = async () => (await backend.requests()).filter((r) => r.method !== "OPTIONS");
const action = (question) => question.split("wants to ")[1]?.replace(/\. Allow it\?$/, "");

test("tools that reach students ask first, and a declined question sends nothing", async () => {
  const cases = [
    { tool: "orvane_set_curriculum", args: { curriculum_id: "cur 1", status: "published" },
      action: "publish the curriculum \"cur 1\" to students", method: "PATCH", path: "/api/orvane/curricula/cur 1" },
    { tool: "orvane_set_curriculum", args: { curriculum_id: "cur-1", title: "Algebra", status: "published" },
      action: "publish the curriculum \"Algebra\" to students", method: "PATCH", path: "/api/orvane/curricula/cur-1" },
    { tool: "orvane_enroll_students", args: { curriculum_id: "cur-1", student_ids: [] },
      action: "enrol 0 student(s) in a curriculum", method: "POST", path: "/api/orvane/guide/enroll-bulk" },
    { tool: "exam_assign", args: { exam_id: "e/1", group_ids: ["g1", "g2"] },
      action: "assign an exam to 2 group(s) and email the students", method: "POST", path: "/api/exams/e/1/assign-groups" },
    { tool: "exam_grade", args: { exam_id: "e1", submission_id: "s1", score: -1 },
      action: "ask a student to resubmit their work", method: "POST", path: "/api/grade-submission" },
    { tool: "exam_grade", args: { exam_id: "e1", submission_id: "s1", score: 0 },
      action: "release a grade of 0 to a student", method: "POST", path: "/api/grade-submission" },
  ];
  for (const c of cases) {
    allow = false;
    asked.length = 0;
    assert.deepEqual(await call(c.tool, c.args), { text: DECLINED, isError: true }, c.tool);
    assert.deepEqual(asked.map((a) => action(a.question)), [c.action]);
    assert.deepEqual(await sent(), [], `${c.tool} declined sends nothing`);

    allow = true;
    asked.length = 0;
    const before = child.calls.filter((call) => call.cmd === "secure_api_call").length;
    await call(c.tool, c.args);
    assert.deepEqual(asked.map((a) => [action(a.question), a.sent]), [[c.action, before]], "asked before any request");
    const requests = await sent();
    assert.deepEqual(requests.map((r) => [r.method, r.path]), [[c.method, c.path]], c.tool);
    assert.ok(requests[0].target.includes("license_key=ACCOUNT-1") || JSON.parse(requests[0].body).license_key === "ACCOUNT-1");
    await backend.clear();
  }
  await call("exam_assign", { exam_id: "e/1", group_ids: ["g1"] });
  await call("exam_grade", { exam_id: "e1", submission_id: "s1", score: 0 });
  const [assign, grade] = await sent();
  assert.deepEqual(JSON.parse(assign.body), { group_ids: ["g1"], license_key: "ACCOUNT-1" });
  assert.deepEqual(JSON.parse(grade.body), { submission_id: "s1", score: 0, feedback: "", feedback_attachments: [], license_key: "ACCOUNT-1" });
});

test("requests are sent as the tools say, without asking where nothing reaches students", async () => {
  const cases = [
    { tool: "orvane_set_curriculum", args: { curriculum_id: "c 1", status: "archived" },
      method: "PATCH", target: "/api/orvane/curricula/c%201?license_key=ACCOUNT-1", body: { status: "archived" } },
    { tool: "orvane_curricula", args: { status: "draft", subject: "", grade: 7 },
      method: "GET", target: "/api/orvane/curricula?status=draft&grade=7&license_key=ACCOUNT-1" },
    { tool: "orvane_generate_curriculum", args: { board: "IB", grade: "9", subject: "Maths" },
      method: "POST", target: "/api/orvane/curricula/generate?license_key=ACCOUNT-1", body: { board: "IB", grade: 9, subject: "Maths" } },
    { tool: "orvane_edit_lesson", args: { lesson_id: "l?1", body_md: "# Hi" },
      method: "PATCH", target: "/api/orvane/curricula/lessons/l%3F1?license_key=ACCOUNT-1", body: { body_md: "# Hi" } },
    { tool: "orvane_regenerate_concept", args: { concept_id: "k1" },
      method: "POST", target: "/api/orvane/curricula/concepts/k1/regenerate?license_key=ACCOUNT-1", body: {} },
    { tool: "exam_submissions", args: { exam_id: "e1", status: "graded" },
      method: "GET", target: "/api/faculty/exams/e1/submissions/filtered?limit=50&status=graded&license_key=ACCOUNT-1" },
    { tool: "exam_list", args: { limit: 80, search: "  quiz " },
      method: "GET", target: "/api/exams?license_key=ACCOUNT-1&page=1&limit=50&app=duzive&q=quiz" },
    { tool: "exam_list", args: { page: 2 },
      method: "GET", target: "/api/exams?license_key=ACCOUNT-1&page=2&limit=20&app=duzive" },
  ];
  for (const c of cases) {
    await backend.clear();
    const result = await call(c.tool, c.args);
    assert.equal(result.isError, false, `${c.tool}: ${result.text}`);
    const [request] = await sent();
    assert.deepEqual([request.method, request.target], [c.method, c.target], c.tool);
    if (c.body) assert.deepEqual(JSON.parse(request.body), c.body, c.tool);
    assert.equal(request.headers.authorization, "License ACCOUNT-1");
  }
  assert.equal(asked.length, 0);
  const data = JSON.parse((await call("orvane_student", { student_id: "st 9" })).text);
  assert.deepEqual([data.method, data.path], ["GET", "/api/orvane/guide/students/st 9"]);
});

test("exam_list asks the teacher list for staff and the student list for students", async () => {
  const roles = [
    ["institution_admin", "/api/exams"],
    ["institution_faculty", "/api/exams"],
    ["institution_student", "/api/student/exams/license"],
  ];
  for (const [role, path] of roles) {
    asRole(role);
    await backend.clear();
    const listed = JSON.parse((await call("exam_list", {})).text);
    assert.equal((await sent())[0].path, path, role);
    assert.deepEqual(listed.pagination.has_prev, false);
  }
});

test("failures carry the backend's message or the tool's own text", async () => {
  assert.deepEqual(await call("exam_assign", { exam_id: "e1", group_ids: [] }), { text: "No groups given.", isError: true });
  assert.deepEqual(await call("exam_assign", { exam_id: "e1" }), { text: "No groups given.", isError: true });
  assert.equal(asked.length, 0);
  await backend.reply("GET", "/api/orvane/curricula", 200, JSON.stringify({ success: false, message: "Curriculum list is locked" }));
  assert.deepEqual(await call("orvane_curricula"), { text: "Curriculum list is locked", isError: true });
  await backend.reply("GET", "/api/orvane/guide/students", 503, "");
  assert.deepEqual(await call("orvane_students"), { text: "Request failed (503)", isError: true });
  await backend.reply("GET", "/api/faculty/exams/e1/analytics", 404, JSON.stringify({ success: false, error: "No such exam" }));
  assert.deepEqual(await call("exam_results", { exam_id: "e1" }), { text: "No such exam", isError: true });
  await backend.reply("POST", "/api/grade-submission", 500, "{}");
  assert.deepEqual(await call("exam_grade", { exam_id: "e1", submission_id: "s1", score: 3 }), { text: "Grading failed (500)", isError: true });
  assert.equal((await sent()).length, 4);

  // The account key goes while the teacher's role is still cached.
  who.key = "";
  await backend.clear();
  assert.deepEqual(await call("orvane_students"), { text: "Nobody is signed in to Duzive.", isError: true });
  assert.deepEqual(await call("exam_results", { exam_id: "e1" }), { text: "Nobody is signed in to Duzive.", isError: true });
  assert.deepEqual(await call("exam_list"), { text: "No license key available", isError: true });
  assert.deepEqual(await call("exam_create", { title: "T", max_score: 10 }),
    { text: "License key not found. Sign in to your institution account first.", isError: true });
  assert.deepEqual(await sent(), []);
});

test("orvane_today sends the machine's offset from UTC in minutes", async () => {
  const saved = process.env.TZ;
  try {
    for (const [zone, tz] of [["Etc/GMT+4", "-240"], ["Asia/Kolkata", "330"]]) {
      process.env.TZ = zone;
      await backend.clear();
      asRole("institution_student");
      await call("orvane_today", { enrollment_id: "en1" });
      assert.deepEqual((await sent())[0].query, { enrollment_id: "en1", tz, license_key: "ACCOUNT-1" }, zone);
    }
  } finally {
    if (saved === undefined) delete process.env.TZ; else process.env.TZ = saved;
  }
});

test("exam_create sends the whole exam and announces it", async () => {
  const events = [];
  for (const name of ["examDataChanged", "refresh-exam-notifications"]) page.addEventListener(name, (e) => events.push([name, e.detail ?? null]));
  const created = JSON.parse((await call("exam_create", {
    title: " Quiz 1 ", max_score: "20", due_date: "2027-01-05T10:00:00+02:00", allow_late_submission: true, late_penalty_percentage: 10,
  })).text);
  const [request] = await sent();
  assert.deepEqual(JSON.parse(request.body), {
    title: "Quiz 1", description: "", exam_type: "assignment", time_limit_minutes: null, proctoring: null, instructions: "",
    max_score: 20, due_date: "2027-01-05T08:00:00.000Z", allow_late_submission: true, late_penalty_percentage: 10,
    attachments: [], app: "duzive", license_key: "ACCOUNT-1",
  });
  assert.equal(created.title, "Quiz 1");
  assert.equal(created.status, "draft");
  assert.deepEqual(events, [
    ["examDataChanged", { action: "exam_created", examId: created.exam_id, examTitle: "Quiz 1" }],
    ["refresh-exam-notifications", null],
    ["examDataChanged", null],
  ]);
});
