// The Orvane Learning and Dida Zovidad tools: curricula, concepts, lessons, practice items, class
// dashboards, enrolments, workshops, a learner's plan, and exams, groups, submissions, results,
// creating, assigning and grading. They talk to the maker's backend through `secure_api_call`
// (its base address setting, the account headers) with the current account key. The four that
// reach students ask the person first, before any request.
import { invoke } from "../../bridge.js";
import { currentAccountKey } from "../../exam/app_context.js";
import { LEARNERS, McpUserError, STAFF, confirmInApp, currentRole, obj } from "../calls.js";

const NOBODY = "Nobody is signed in to Duzive.";
const NO_LICENSE = "License key not found. Sign in to your institution account first.";
const STAFF_AND_PUBLIC = [...STAFF, "public"];
const READ_ONLY = { readOnlyHint: true };
const ID = { type: "string", description: "" };
const EXAM_ID = { type: "string", description: "Exam id from exam_list" };
const str = (description) => (description === undefined ? { type: "string" } : { type: "string", description });
const num = (description) => (description === undefined ? { type: "number" } : { type: "number", description });

const segment = (value) => encodeURIComponent(String(value));
const dispatch = (name, detail) => globalThis.window?.dispatchEvent(new CustomEvent(name, detail === undefined ? undefined : { detail }));
const isObject = (value) => value !== null && typeof value === "object" && !Array.isArray(value);

// The endpoint with its query: entries whose value is present and not empty, in order.
function endpointOf(path, entries) {
  const query = new URLSearchParams();
  for (const [name, value] of entries) {
    if (value !== undefined && value !== null && value !== "") query.append(name, String(value));
  }
  const text = query.toString();
  return text ? `${path}?${text}` : path;
}

// One exchange through the backend client: {status, ok, text}.
async function exchange(method, endpoint, body, key) {
  const reply = await invoke("secure_api_call", {
    request: { endpoint, method, body: body === undefined ? null : JSON.stringify(body), license_key: key },
  });
  return { status: reply.status, ok: Boolean(reply.success), text: typeof reply.body === "string" ? reply.body : "" };
}

function parseOr(text, fallback) {
  try {
    const value = JSON.parse(text);
    return isObject(value) ? value : fallback;
  } catch {
    return fallback;
  }
}

const failed = (reply, json) => !reply.ok || json.success === false;
const messageOf = (json, fallback) => json.message || json.error || fallback;

async function accountKey(missing = () => new McpUserError(NOBODY)) {
  const key = await currentAccountKey();
  if (!key) throw missing();
  return key;
}

// A class-progress request under "/api/orvane"; answers the reply's data.
async function orvane(path, { method, query = [], body } = {}) {
  const key = await accountKey();
  const endpoint = endpointOf(`/api/orvane${path}`, [...query, ["license_key", key]]);
  const reply = await exchange(method ?? (body !== undefined ? "POST" : "GET"), endpoint, body, key);
  const json = reply.text === "" ? {} : parseOr(reply.text, { success: false, message: reply.text || `HTTP ${reply.status}` });
  if (failed(reply, json)) throw new Error(messageOf(json, `Request failed (${reply.status})`));
  return json.data;
}

// An exam request; its failures are written for the AI app. Answers data, else the whole reply.
async function examRequest(method, path, { query = [], body } = {}) {
  const key = await accountKey();
  const reply = await exchange(method, endpointOf(path, [...query, ["license_key", key]]), body, key);
  const json = parseOr(reply.text, {});
  if (failed(reply, json)) throw new McpUserError(messageOf(json, `Request failed (${reply.status})`));
  return json.data ?? json;
}

// A plain exam-manager read: the reply's JSON, failing with its message or `fallback`.
async function examRead(path, query, fallback) {
  const key = await accountKey();
  const reply = await exchange("GET", endpointOf(path, [["license_key", key], ...query]), undefined, key);
  const json = parseOr(reply.text, {});
  if (failed(reply, json)) throw new Error(messageOf(json, fallback(reply.status)));
  return json;
}

const without = (args, name) => {
  const { [name]: _, ...rest } = args;
  return rest;
};

// [name, title, roles, read-only, description, properties, required, request(args) -> data]
const ORVANE = [
  ["orvane_curricula", "Orvane Learning: curricula", null, true,
    "Orvane Learning curricula visible to this account (id, title, board, grade, subject, status). Filter by status (draft / published / archived), subject or grade.",
    { status: str(), subject: str(), grade: num() }, [],
    (a) => orvane("/curricula", { query: [["status", a.status], ["subject", a.subject], ["grade", a.grade]] })],
  ["orvane_curriculum", "Orvane Learning: one curriculum", null, true,
    "One curriculum with its units and concepts (ids, order, difficulty, minutes, prerequisites).",
    { curriculum_id: ID }, ["curriculum_id"],
    (a) => orvane(`/curricula/${segment(a.curriculum_id)}`)],
  ["orvane_concept_content", "Orvane Learning: concept content", null, true,
    "Lessons and practice items of one concept. Teachers also see answers and explanations.",
    { concept_id: ID }, ["concept_id"],
    (a) => orvane(`/curricula/concepts/${segment(a.concept_id)}/content`)],
  ["orvane_generate_curriculum", "Orvane Learning: generate a curriculum", STAFF_AND_PUBLIC, false,
    "Start generating a new draft curriculum from a board, grade and subject (and optionally the syllabus text). Runs in the background on Duzive's servers; check it later with orvane_curriculum.",
    { board: str("e.g. CBSE, IB, Cambridge"), grade: num(), subject: str(), title: str(), syllabus_text: str() }, ["board", "grade", "subject"],
    (a) => orvane("/curricula/generate", {
      body: { board: String(a.board), grade: Number(a.grade), subject: String(a.subject), title: a.title, syllabus_text: a.syllabus_text },
    })],
  ["orvane_set_curriculum", "Orvane Learning: rename or publish", STAFF_AND_PUBLIC, false,
    "Rename a curriculum or change its status. Publishing makes it visible to students (asks the person first).",
    { curriculum_id: ID, title: str(), status: { type: "string", enum: ["draft", "published", "archived"] } }, ["curriculum_id"],
    async (a) => {
      if (a.status === "published") await confirmInApp("publishCurriculum", { name: a.title || a.curriculum_id });
      return orvane(`/curricula/${segment(a.curriculum_id)}`, { method: "PATCH", body: { title: a.title, status: a.status } });
    }],
  ["orvane_add_concept", "Orvane Learning: add a concept", STAFF_AND_PUBLIC, false,
    "Add a concept to a curriculum. Content (lessons, practice) can then be generated with orvane_regenerate_concept.",
    { curriculum_id: ID, title: str(), description: str(), unit: str(), order_index: num(), difficulty: num(), est_minutes: num() }, ["curriculum_id", "title"],
    (a) => orvane(`/curricula/${segment(a.curriculum_id)}/concepts`, { method: "POST", body: without(a, "curriculum_id") })],
  ["orvane_edit_concept", "Orvane Learning: edit a concept", STAFF_AND_PUBLIC, false,
    "Change a concept's title, description, unit, order, difficulty, minutes or status.",
    { concept_id: ID, title: str(), description: str(), unit: str(), order_index: num(), difficulty: num(), est_minutes: num(), status: str() }, ["concept_id"],
    (a) => orvane(`/curricula/concepts/${segment(a.concept_id)}`, { method: "PATCH", body: without(a, "concept_id") })],
  ["orvane_edit_lesson", "Orvane Learning: edit a lesson", STAFF_AND_PUBLIC, false,
    "Change a lesson's title, kind, order or body (Markdown, LaTeX maths allowed).",
    { lesson_id: ID, title: str(), kind: str(), body_md: str(), order_index: num() }, ["lesson_id"],
    (a) => orvane(`/curricula/lessons/${segment(a.lesson_id)}`, { method: "PATCH", body: without(a, "lesson_id") })],
  ["orvane_edit_practice_item", "Orvane Learning: edit a practice item", STAFF_AND_PUBLIC, false,
    "Change a practice item: prompt (Markdown), options, answer, explanation, difficulty, kind, or switch it off (is_active false).",
    { item_id: ID, kind: str(), difficulty: num(), prompt_md: str(), options: {}, answer: {}, explanation_md: str(), is_active: { type: "boolean" } }, ["item_id"],
    (a) => orvane(`/curricula/items/${segment(a.item_id)}`, { method: "PATCH", body: without(a, "item_id") })],
  ["orvane_regenerate_concept", "Orvane Learning: regenerate concept content", STAFF_AND_PUBLIC, false,
    "Regenerate a concept's lessons and practice in the background.",
    { concept_id: ID }, ["concept_id"],
    (a) => orvane(`/curricula/concepts/${segment(a.concept_id)}/regenerate`, { method: "POST", body: {} })],
  ["orvane_class_overview", "Orvane Learning: class overview", STAFF, true,
    "Teacher dashboard: students' progress, time and who needs help (optionally for one group).",
    { group_id: ID }, [],
    (a) => orvane("/guide/dashboard", { query: [["group_id", a.group_id]] })],
  ["orvane_students", "Orvane Learning: students", STAFF, true,
    "The teacher's student roster with enrolments.", {}, [],
    () => orvane("/guide/students")],
  ["orvane_student", "Orvane Learning: one student", STAFF, true,
    "One student's enrolments, mastery, goals and recent activity.",
    { student_id: ID }, ["student_id"],
    (a) => orvane(`/guide/students/${segment(a.student_id)}`)],
  ["orvane_enroll_students", "Orvane Learning: enrol students", STAFF, false,
    "Enrol students in a curriculum (asks the person first).",
    { curriculum_id: ID, student_ids: { type: "array", items: { type: "string" } }, daily_target_minutes: num() }, ["curriculum_id", "student_ids"],
    async (a) => {
      await confirmInApp("enrolStudents", { count: Array.isArray(a.student_ids) ? a.student_ids.length : 0 });
      return orvane("/guide/enroll-bulk", {
        method: "POST", body: { curriculum_id: a.curriculum_id, student_ids: a.student_ids, daily_target_minutes: a.daily_target_minutes },
      });
    }],
  ["orvane_workshops", "Orvane Learning: workshops", null, true,
    "Workshops (status, dates, category).",
    { status: str(), from: str(), to: str(), category: str() }, [],
    (a) => orvane("/workshops", { query: Object.entries(a) })],
  ["orvane_my_learning", "Orvane Learning: my learning", LEARNERS, true,
    "The learner's enrolments and profile.", {}, [],
    () => orvane("/learn/me")],
  ["orvane_today", "Orvane Learning: today's plan", LEARNERS, true,
    "Today's plan for one enrolment: what to study next and progress toward the daily target.",
    { enrollment_id: ID }, ["enrollment_id"],
    // The offset east of Greenwich in minutes (getTimezoneOffset counts west).
    (a) => orvane("/learn/today", { query: [["enrollment_id", a.enrollment_id], ["tz", -new Date().getTimezoneOffset()]] })],
  ["orvane_mastery", "Orvane Learning: mastery", LEARNERS, true,
    "Mastery per concept for one enrolment.",
    { enrollment_id: ID }, ["enrollment_id"],
    (a) => orvane("/learn/mastery", { query: [["enrollment_id", a.enrollment_id]] })],
];

const countOr = (value, fallback) => {
  const n = Number(value);
  return value === undefined || value === null || value === "" || !Number.isFinite(n) || n === 0 ? fallback : n;
};

async function examList(a) {
  const student = (await currentRole()) === "institution_student";
  const key = await accountKey(() => new Error("No license key available"));
  const page = countOr(a.page, 1);
  const limit = Math.min(50, countOr(a.limit, 20));
  const q = typeof a.search === "string" ? a.search.trim() : "";
  const path = student ? "/api/student/exams/license" : "/api/exams";
  const query = [["license_key", key], ["page", page], ["limit", limit], ["app", "duzive"], ["q", q], ["status", a.status], ["sort", a.sort]];
  const reply = await exchange("GET", endpointOf(path, query), undefined, key);
  const json = parseOr(reply.text, {});
  if (failed(reply, json)) throw new Error(messageOf(json, `Failed to load exams (${reply.status})`));
  const data = json.data ?? [];
  const pagination = isObject(json.pagination)
    ? { ...json.pagination, has_prev: json.pagination.has_prev ?? page > 1 }
    : { page, limit, total: Array.isArray(data) ? data.length : 0, total_pages: 1, has_next: false, has_prev: page > 1 };
  return { data, pagination };
}

async function examMyOpenExams() {
  const json = await examRead("/api/student/exams/license", [["page", 1], ["limit", 50]], () => "Failed to load exams");
  const exams = Array.isArray(json.data) ? json.data : [];
  const key = await accountKey();
  const withStatus = await Promise.all(exams.map(async (exam) => {
    let latest = null;
    try {
      const reply = await exchange("GET", endpointOf(`/api/student/exams/${segment(exam.id)}/submissions/history`, [["license_key", key]]), undefined, key);
      const history = parseOr(reply.text, {});
      if (!failed(reply, history) && Array.isArray(history.data) && history.data.length) {
        const when = (entry) => Date.parse(entry.submitted_at ?? entry.created_at) || 0;
        latest = history.data.reduce((best, entry) => (when(entry) > when(best) ? entry : best));
      }
    } catch {
      latest = null;
    }
    return { ...exam, submission_status: latest ? (latest.status ?? "submitted") : "not_submitted", latest_submission: latest };
  }));
  return withStatus.filter((exam) => exam.status === "published");
}

async function examCreate(a) {
  const key = await accountKey(() => new Error(NO_LICENSE));
  const allowLate = Boolean(a.allow_late_submission);
  const body = {
    title: String(a.title ?? "").trim(),
    description: a.description ?? "",
    exam_type: a.exam_type ?? "assignment",
    time_limit_minutes: a.time_limit_minutes ? a.time_limit_minutes : null,
    proctoring: null,
    instructions: a.instructions ?? "",
    max_score: Number(a.max_score),
    due_date: a.due_date ? new Date(a.due_date).toISOString() : undefined,
    allow_late_submission: allowLate,
    late_penalty_percentage: allowLate ? (a.late_penalty_percentage ?? 0) : 0,
    attachments: [],
    app: "duzive",
    license_key: key,
  };
  const reply = await exchange("POST", "/api/exams", body, key);
  const json = parseOr(reply.text, {});
  const exam = json.data;
  if (failed(reply, json) || exam?.id === undefined || exam?.id === null) {
    throw new Error(json.message || `Failed to create exam (${reply.status})`);
  }
  dispatch("examDataChanged", { action: "exam_created", examId: exam.id, examTitle: exam.title ?? body.title });
  dispatch("refresh-exam-notifications");
  dispatch("examDataChanged");
  return { exam_id: exam.id, title: exam.title ?? body.title, status: exam.status };
}

async function examAssign(a) {
  if (!Array.isArray(a.group_ids) || a.group_ids.length === 0) throw new McpUserError("No groups given.");
  await confirmInApp("assignExam", { count: a.group_ids.length });
  try {
    const key = await accountKey();
    return await examRequest("POST", `/api/exams/${segment(a.exam_id)}/assign-groups`, { body: { group_ids: a.group_ids, license_key: key } });
  } finally {
    dispatch("examDataChanged");
  }
}

async function examGrade(a) {
  if (Number(a.score) < 0) await confirmInApp("askResubmit");
  else await confirmInApp("releaseGrade", { score: a.score });
  const key = await accountKey(() => new Error(NO_LICENSE));
  const body = { submission_id: a.submission_id, score: Number(a.score), feedback: a.feedback ?? "", feedback_attachments: [], license_key: key };
  const reply = await exchange("POST", "/api/grade-submission", body, key);
  const json = parseOr(reply.text, {});
  if (failed(reply, json)) throw new Error(json.message || `Grading failed (${reply.status})`);
  globalThis.sessionStorage?.removeItem("current_exam_submission_context");
  dispatch("refresh-exam-notifications");
  return json.data ?? "Saved.";
}

const EXAM = [
  ["exam_list", "Dida Zovidad: exams", [...STAFF, "institution_student"], true,
    "Exams of this account, newest first, with full details (title, type, instructions, due date, marks, submission counts). Teachers: status published / draft / closed. Students: not_submitted / submitted / graded.",
    {
      search: str(), status: str(),
      sort: { type: "string", enum: ["newest", "oldest", "due", "title", "submissions", "pending", "latest_submission"] },
      page: num(), limit: num("Up to 50 (default 20)"),
    }, [], examList],
  ["exam_my_open_exams", "Dida Zovidad: my open exams", ["institution_student"], true,
    "Published exams assigned to this student, with whether each is submitted.", {}, [], examMyOpenExams],
  ["exam_groups", "Dida Zovidad: groups", STAFF, true,
    "The teacher's student groups (id, name, student count), for assigning exams.", {}, [],
    async () => (await examRead("/api/groups", [], () => "Failed to load groups")).data ?? []],
  ["exam_submissions", "Dida Zovidad: submissions", STAFF, true,
    "Submissions of one exam: student, status, score, files, time. Filter by status, student or group.",
    { exam_id: EXAM_ID, status: str(), student_id: str(), group_id: str(), page: num() }, ["exam_id"],
    (a) => examRequest("GET", `/api/faculty/exams/${segment(a.exam_id)}/submissions/filtered`, {
      query: [["limit", 50], ...Object.entries(without(a, "exam_id"))],
    })],
  ["exam_to_grade", "Dida Zovidad: waiting to be graded", STAFF, true,
    "Submissions across all of the teacher's exams that still need a grade.", {}, [],
    async () => {
      const json = await examRead("/api/submissions/pending", [], () => "Failed to load submissions");
      const list = Array.isArray(json.data) ? json.data : [];
      return list.map((s) => ({ ...s, student_name: s.student_name || s.full_name || s.student_email || "Student" }));
    }],
  ["exam_results", "Dida Zovidad: results", STAFF, true,
    "Results summary of one exam: averages, distribution, submission rate.",
    { exam_id: EXAM_ID }, ["exam_id"],
    (a) => examRequest("GET", `/api/faculty/exams/${segment(a.exam_id)}/analytics`)],
  ["exam_create", "Dida Zovidad: create an exam", STAFF, false,
    "Create an exam (not yet assigned to anyone: nobody is notified). Assign it afterwards with exam_assign. Due date as ISO 8601.",
    {
      title: str(), description: str(), instructions: str(), exam_type: str("e.g. assignment, quiz, test, project"),
      max_score: num(), due_date: str(), time_limit_minutes: num("Timed exams only"),
      allow_late_submission: { type: "boolean" }, late_penalty_percentage: num(),
    }, ["title", "max_score"], examCreate],
  ["exam_assign", "Dida Zovidad: assign to groups", STAFF, false,
    "Assign an exam to student groups. Students (and guardians) are emailed, so the person confirms in Duzive first.",
    { exam_id: EXAM_ID, group_ids: { type: "array", items: { type: "string" } } }, ["exam_id", "group_ids"], examAssign],
  ["exam_grade", "Dida Zovidad: grade a submission", STAFF, false,
    "Give a submission its score and feedback; the student sees it. The person confirms in Duzive first. Score -1 asks the student to resubmit.",
    { exam_id: EXAM_ID, submission_id: str(), score: num(), feedback: str() }, ["exam_id", "submission_id", "score"], examGrade],
];

const toolOf = ([name, title, roles, readOnly, description, properties, required, run]) => {
  const tool = { name, title, description, inputSchema: obj(properties, required), run };
  if (readOnly) tool.annotations = READ_ONLY;
  if (roles) tool.roles = roles;
  return tool;
};

export const CLASS_TOOLS = [...ORVANE, ...EXAM].map(toolOf);
