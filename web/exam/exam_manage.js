// The exam page's editing parts: the teacher's create form, exam updates, group assignment,
// voiding, student groups and their members, the user's own profile, and the student's hand-in
// form. Each operation checks the role, then the account key, and says its outcome in the page's
// status line. Backend and user text always goes in as text.
import { address, listOf, request, requireAccountKey } from "./backend.js";
import { describeNotifications, listFacultyGroups } from "./exam_client.js";
import { storedProjects } from "./project_container.js";

const enc = encodeURIComponent;

// `ctx`: {page, say, el, button, renderList, dropCache, showSubmissions, createExam, handIn, doc}.
export function mountManagement(ctx) {
  const { page, say, el, button } = ctx;
  const doc = ctx.doc ?? globalThis.document;
  const $ = (id) => doc.getElementById(id);
  const teacher = () => page.role === "teacher";

  async function send(method, path, json, query = {}) {
    const key = await requireAccountKey();
    const body = method === "GET" || method === "DELETE" ? undefined : { license_key: key, ...json };
    return request(address(path, method === "DELETE" ? { license_key: key, ...query } : query), { method, json: body });
  }

  function field(label, input) {
    const wrap = el("label", label);
    wrap.append(input);
    return wrap;
  }

  function input(name, type = "text", value = "") {
    const node = el("input");
    node.name = name;
    node.type = type;
    node.value = value;
    return node;
  }

  function select(name, options, value = "") {
    const node = el("select");
    node.name = name;
    for (const [optionValue, text] of options) {
      const option = el("option", text);
      option.value = optionValue;
      option.selected = optionValue === value;
      node.append(option);
    }
    return node;
  }

  // ---- Exams ------------------------------------------------------------------------------------

  async function updateExam(exam, changes) {
    if (!teacher()) return say("Only teachers can update exams");
    let reply;
    try {
      reply = await send("PUT", `/api/exams/${enc(exam.id)}`, changes);
    } catch {
      reply = { ok: false };
    }
    if (!reply.ok) return say("Failed to update exam");
    say("Exam updated successfully");
    ctx.dropCache();
    return ctx.renderList();
  }

  async function assignGroup(exam, group, assign) {
    if (!teacher()) return say("Only teachers can change exam assignments");
    const path = `/api/exams/${enc(exam.id)}/${assign ? "assign" : "unassign"}-groups`;
    let reply;
    try {
      reply = await send("POST", path, { group_ids: [group.id] });
    } catch {
      reply = { ok: false };
    }
    if (!reply.ok) return say(assign ? "Failed to assign exam" : "Failed to unassign exam");
    const name = String(group.name ?? "");
    if (assign) {
      const summary = describeNotifications(reply.body?.data?.notifications);
      say(summary ? `Exam assigned to ${name}. ${summary}` : `Exam assigned to ${name}`);
    } else {
      say(`Exam unassigned from ${name}`);
    }
    return renderGroups();
  }

  function editForm(exam) {
    const host = $("exam-detail");
    const form = el("form", undefined, "exam-edit");
    form.dataset.examId = String(exam.id);
    const title = input("title", "text", String(exam.title ?? ""));
    const description = el("textarea");
    description.name = "description";
    description.value = String(exam.description ?? "");
    const due = input("due_date", "datetime-local", exam.due_date ? String(exam.due_date).slice(0, 16) : "");
    const max = input("max_score", "number", String(exam.max_score ?? 100));
    form.append(field("Title", title), field("Description", description), field("Due date", due), field("Max score", max),
      button("Save changes", () => {
        const changes = { title: title.value.trim(), description: description.value, max_score: Number(max.value) };
        if (due.value) changes.due_date = new Date(due.value).toISOString();
        return updateExam(exam, changes);
      }));
    form.onsubmit = (event) => event.preventDefault();
    const assign = el("div", undefined, "exam-assign");
    listFacultyGroups().then((groups) => {
      for (const group of groups) {
        const row = el("div", undefined, "group-choice");
        row.dataset.groupId = String(group.id);
        row.append(el("span", String(group.name ?? "")), button("Assign", () => assignGroup(exam, group, true)),
          button("Unassign", () => assignGroup(exam, group, false)));
        assign.append(row);
      }
    }).catch((error) => console.error("Failed to load groups (non-critical)", error));
    host.replaceChildren(el("h2", String(exam.title ?? "")), form, assign);
  }

  async function voidSubmission(exam, submission, reason) {
    if (!teacher()) return say("Only teachers can void submissions");
    let reply;
    try {
      reply = await send("POST", "/api/void-submission", { submission_id: submission.id, reason: String(reason ?? "") });
    } catch {
      return say("Failed to void submission. Please check your internet connection and try again.");
    }
    if (!reply.ok) return say("Failed to void submission. Please try again.");
    say("Submission voided successfully");
    return ctx.showSubmissions(exam).catch((error) => console.error("Post-void refresh failed (void was saved):", error));
  }

  // ---- The create form ----------------------------------------------------------------------------

  async function renderCreateForm() {
    const host = $("exam-create");
    if (!teacher()) {
      host.hidden = true;
      return;
    }
    host.hidden = false;
    const form = el("form", undefined, "exam-create-form");
    form.onsubmit = (event) => event.preventDefault();
    const title = input("title");
    const type = select("exam_type", ["assignment", "exam", "quiz", "homework", "project"].map((t) => [t, t]), "assignment");
    const due = input("due_date", "datetime-local");
    const max = input("max_score", "number", "100");
    const limit = input("time_limit_minutes", "number", "");
    const kinds = ["screen", "camera", "microphone"].map((kind) => [kind, input(`proctor_${kind}`, "checkbox")]);
    let projects = [];
    let groups = [];
    try {
      projects = await storedProjects();
    } catch (error) {
      console.error("Failed to load projects (non-critical)", error);
    }
    try {
      groups = await listFacultyGroups();
    } catch (error) {
      console.error("Failed to load groups (non-critical)", error);
    }
    const project = select("project", [["", "No template"], ...projects.map((p) => [String(p.id), String(p.name ?? p.id)])]);
    const groupBoxes = groups.map((group) => {
      const box = input("group", "checkbox");
      box.value = String(group.id);
      return field(String(group.name ?? ""), box);
    });
    const proctoring = el("fieldset");
    proctoring.append(el("legend", "Record"), ...kinds.map(([kind, box]) => field(kind, box)));
    const groupSet = el("fieldset");
    groupSet.append(el("legend", "Groups"), ...groupBoxes);
    const create = button("Create exam", () => ctx.createExam({
      title: title.value.trim(), exam_type: type.value, due_date: due.value ? new Date(due.value).toISOString() : "",
      max_score: Number(max.value), time_limit_minutes: Number(limit.value) || null,
      proctoring: Object.fromEntries(kinds.map(([kind, box]) => [kind, box.checked])),
      groupIds: groupBoxes.map((label) => label.querySelector("input")).filter((box) => box.checked).map((box) => box.value),
      projectId: project.value || null,
    }));
    create.id = "exam-create-submit";
    form.append(el("h2", "New exam"), field("Title", title), field("Type", type), field("Due date", due), field("Max score", max),
      field("Time limit (minutes)", limit), field("Template project", project), proctoring, groupSet, create);
    host.replaceChildren(form);
  }

  // ---- Groups and members -----------------------------------------------------------------------

  async function groupCall(method, path, json, success, failure) {
    let reply;
    try {
      reply = await send(method, path, json);
    } catch {
      reply = { ok: false };
    }
    if (!reply.ok) return say(failure);
    say(success);
    return renderGroups();
  }

  const createGroup = (name, description = "") => groupCall("POST", "/api/groups",
    { name: String(name).trim(), description: String(description).trim(), student_ids: [] }, "Group created successfully", "Failed to create group");
  const renameGroup = (group, name) => groupCall("PUT", `/api/groups/${enc(group.id)}`,
    { name: String(name).trim(), description: String(group.description ?? "") }, "Group updated successfully", "Failed to update group");
  function deleteGroup(group) {
    if (!teacher()) return say("Access denied: only teachers can delete groups");
    if (!globalThis.confirm("Are you sure you want to delete this group? This action cannot be undone.")) return undefined;
    return groupCall("DELETE", `/api/groups/${enc(group.id)}`, undefined, "Group deleted successfully", "Failed to delete group");
  }

  async function addStudent(group, student) {
    const type = student?.user_type ?? student?.role;
    if (type && type !== "institution_student" && type !== "student") return say("Only students can be added to groups");
    const name = String(student?.full_name ?? student?.name ?? student?.email ?? "Student");
    const id = String(student?.id ?? student?.student_id ?? "");
    if ((group.students ?? []).some((s) => String(s.id) === id || (student?.email && s.email === student.email))) {
      return say(`${name} is already in this group`);
    }
    return groupCall("POST", `/api/groups/${enc(group.id)}/students`, { student_ids: [id] }, `${name} added to group`, "Failed to add student to group");
  }

  const removeStudent = (group, student) => groupCall("DELETE", `/api/groups/${enc(group.id)}/students/${enc(student.id)}`,
    undefined, "Student removed from group", "Failed to remove student from group");

  async function renderGroups() {
    const host = $("exam-groups");
    if (!host) return;
    if (!teacher()) {
      host.hidden = true;
      return;
    }
    host.hidden = false;
    let groups = [];
    let contacts = [];
    try {
      groups = await listFacultyGroups();
    } catch (error) {
      console.error("Failed to load groups (non-critical)", error);
    }
    try {
      const key = await requireAccountKey();
      contacts = listOf((await request(address("/api/contacts/public/students", { license_key: key }))).body);
    } catch (error) {
      console.error("Failed to load students (non-critical)", error);
    }
    const name = input("group_name");
    const add = button("Create group", () => createGroup(name.value));
    const items = groups.map((group) => {
      const card = el("article", undefined, "group");
      card.dataset.groupId = String(group.id);
      const rename = input("rename", "text", String(group.name ?? ""));
      card.append(el("h3", String(group.name ?? "")), rename, button("Rename", () => renameGroup(group, rename.value)),
        button("Delete group", () => deleteGroup(group)));
      const members = el("ul");
      for (const student of group.students ?? []) {
        const item = el("li", String(student.name ?? student.email ?? student.id ?? ""));
        item.append(button("Remove", () => removeStudent(group, student)));
        members.append(item);
      }
      const pick = select("student", contacts.map((c) => [String(c.id), String(c.full_name ?? c.name ?? c.email ?? c.id)]));
      card.append(members, pick, button("Add student", () => addStudent(group, contacts.find((c) => String(c.id) === pick.value))));
      return card;
    });
    host.replaceChildren(el("h2", "Groups"), name, add, ...items);
  }

  // ---- Own profile ------------------------------------------------------------------------------

  async function updateProfile(values) {
    const key = await requireAccountKey().catch((error) => { say(String(error.message)); return null; });
    if (!key) return undefined;
    const body = { user_email: values.user_email, full_name: values.full_name };
    if (page.role === "student") body.student_id = values.student_id;
    else Object.assign(body, { faculty_id: values.faculty_id, employee_id: values.faculty_id, department: values.department, position: values.position, phone: values.phone });
    let reply;
    try {
      reply = await request(address(`/license/update-profile/${enc(key)}`), { method: "PUT", json: body });
    } catch {
      reply = { ok: false, body: null };
    }
    if (!reply.ok) return say(reply.body?.message || "Failed to update profile");
    say("Profile updated successfully");
    page.user = await ctx.reloadUser();
    return renderProfile();
  }

  function renderProfile() {
    const host = $("exam-profile");
    if (!host) return;
    const profile = page.user?.profile ?? {};
    const fields = [["user_email", "E-mail", page.user?.email ?? ""], ["full_name", "Full name", profile.full_name ?? ""]];
    if (page.role === "student") fields.push(["student_id", "Student id", profile.student_id ?? ""]);
    else {
      fields.push(["faculty_id", "Faculty id", profile.faculty_id ?? profile.employee_id ?? ""], ["department", "Department", profile.department ?? ""],
        ["position", "Position", profile.position ?? ""], ["phone", "Phone", profile.phone ?? ""]);
    }
    const inputs = fields.map(([name, , value]) => input(name, "text", String(value ?? "")));
    const save = button("Save profile", () => updateProfile(Object.fromEntries(inputs.map((i) => [i.name, i.value]))));
    host.replaceChildren(el("h2", "Your profile"), ...fields.map(([, label], i) => field(label, inputs[i])), save);
  }

  // ---- Hand-in ------------------------------------------------------------------------------------

  async function handInForm(exam) {
    const host = $("exam-detail");
    let projects = [];
    try {
      projects = await storedProjects();
    } catch (error) {
      console.error("Failed to load projects (non-critical)", error);
    }
    const project = select("project", [["", "No project"], ...projects.map((p) => [String(p.id), String(p.name ?? p.id)])]);
    const note = el("textarea");
    note.name = "submission_text";
    const submit = button("Submit", () => ctx.handIn(exam, project.value || null, note.value));
    submit.id = "exam-handin-submit";
    const form = el("form", undefined, "exam-handin");
    form.dataset.examId = String(exam.id);
    form.onsubmit = (event) => event.preventDefault();
    form.append(el("h2", String(exam.title ?? "")), field("Project", project), field("Note", note), submit);
    host.replaceChildren(form);
  }

  return { renderCreateForm, renderGroups, renderProfile, editForm, updateExam, assignGroup, voidSubmission, createGroup, renameGroup, deleteGroup, addStudent, removeStudent, updateProfile, handInForm };
}
