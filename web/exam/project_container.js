// A stored canvas project packed as a project container (.vrq) for an exam: the teacher's
// template or the student's hand-in. The container carries metadata (author, project counts, what
// it is for, timestamps), the project's sheet as the editor state and the distinct image sources
// of its image shapes. It is written by `export_vrq_project` to a temporary file, read back and
// the temporary file removed.
import { invoke } from "../bridge.js";

const IMAGE_TYPES = new Set(["VrqImage", "image"]);

function parseSheet(sheet) {
  if (sheet && typeof sheet === "object") return sheet;
  try {
    const value = JSON.parse(String(sheet ?? ""));
    return value && typeof value === "object" ? value : null;
  } catch {
    return null;
  }
}

// {pages_count, shapes_count, assets} of a sheet (object or JSON text): pages and shapes are the
// records of those kinds in its store (at least one page), assets the distinct image sources of
// its image shapes and image asset records, in document order.
export function summariseSheet(sheet) {
  const parsed = parseSheet(sheet);
  const store = parsed?.store && typeof parsed.store === "object" ? parsed.store : {};
  let pages = 0;
  let shapes = 0;
  const assets = [];
  for (const record of Object.values(store)) {
    if (!record || typeof record !== "object") continue;
    if (record.typeName === "page") pages += 1;
    if (record.typeName === "shape") shapes += 1;
    const props = record.props && typeof record.props === "object" ? record.props : {};
    const image = (record.typeName === "shape" || record.typeName === "asset") && IMAGE_TYPES.has(record.type);
    const src = props.src ?? props.url;
    if (image && typeof src === "string" && src && !assets.includes(src)) assets.push(src);
  }
  return { pages_count: Math.max(1, pages), shapes_count: shapes, assets };
}

// The container document. `kind` is "template" (with the exam's title) or "submission" (with the
// exam and the hand-in time); `fallback` gives the minimal form: empty editor state, no assets.
export function buildContainer({ project, user, kind, exam = null, fallback = false, now = new Date() }) {
  const sheet = fallback ? null : parseSheet(project.sheet);
  const summary = fallback ? { pages_count: 1, shapes_count: 0, assets: [] } : summariseSheet(sheet);
  const profile = user?.profile ?? {};
  const name = profile.full_name ?? user?.email ?? "";
  const email = user?.email ?? "";
  const at = now.toISOString();
  const author = { name, email, user_type: user?.userType ?? null, institution_name: profile.institution_name ?? "" };
  const metadata = {
    author: kind === "submission"
      ? { ...author, student_id: profile.student_id ?? "" }
      : { ...author, faculty_id: profile.faculty_id ?? profile.employee_id ?? "" },
    project: {
      name: project.name ?? "", id: project.id ?? null,
      orientation: project.orientation || (kind === "submission" ? "portrait" : "L"),
      pages_count: summary.pages_count, shapes_count: summary.shapes_count, assets_count: summary.assets.length,
    },
  };
  if (kind === "submission") {
    metadata.exam_submission = { exam_id: exam?.id ?? null, exam_title: exam?.title ?? "", submitted_at: at, submission_type: "vrq_file_with_form" };
  } else {
    metadata.exam_template = { exam_title: exam?.title ?? "", created_for_exam: true, template_type: fallback ? "faculty_provided_fallback" : "faculty_provided" };
  }
  metadata.timestamps = { created_at: at, updated_at: at, exported_at: at, timezone: Intl.DateTimeFormat().resolvedOptions().timeZone };
  Object.assign(metadata, { version: "1.2.0", author_name: name, author_email: email, created_at: at, project_name: project.name ?? "", thumbnail: "" });
  return { metadata, editor_state: fallback ? {} : sheet, assets: summary.assets };
}

// The stored project with this id, or null.
export async function storedProject(projectId) {
  const rows = await invoke("get_project_by_id", { ids: [String(projectId)] });
  return (Array.isArray(rows) ? rows : [])[0] ?? null;
}

// The signed-in profile's stored projects, newest first.
export async function storedProjects() {
  return (await invoke("get_projects", { name: null, sortOrder: null, page: 1, limit: 1000 }))?.projects ?? [];
}

// Writes the container through a temporary file and answers its bytes; the file is removed.
async function writeContainer(container, prefix) {
  const path = await invoke("get_temp_file_path", { prefix, extension: "vrq" });
  try {
    await invoke("export_vrq_project", { data: JSON.stringify(container), outputPath: path });
    const bytes = await invoke("read_temp_file", { path });
    if (!Array.isArray(bytes) || !bytes.length) throw new Error("The packed project is empty");
    return new Uint8Array(bytes);
  } finally {
    await invoke("delete_temp_file", { path }).catch(() => {});
  }
}

const asFile = (bytes, project) => new File([bytes], `${project.name || "Project"}.vrq`, { type: "application/zip" });

// The teacher's template: {file, simplified}. A project that cannot be built or written is
// replaced by the minimal container (simplified true); when that fails too, the error is
// "Failed to export VRQ project".
export async function packTemplate(projectId, user, exam = null) {
  let project = null;
  try {
    project = await storedProject(projectId);
    if (!project) throw new Error("Project not found");
    return { file: asFile(await writeContainer(buildContainer({ project, user, kind: "template", exam }), "exam_template_"), project), simplified: false };
  } catch (error) {
    console.error("Template export failed, packing a simplified one:", error);
  }
  try {
    const shell = project ?? { id: projectId, name: "Project" };
    const bytes = await writeContainer(buildContainer({ project: shell, user, kind: "template", exam, fallback: true }), "exam_template_fallback_");
    return { file: asFile(bytes, shell), simplified: true };
  } catch {
    throw new Error("Failed to export VRQ project");
  }
}

// The student's hand-in of a stored project.
export async function packSubmission(projectId, user, exam) {
  const project = await storedProject(projectId);
  if (!project) throw new Error("Project not found");
  return asFile(await writeContainer(buildContainer({ project, user, kind: "submission", exam }), "exam_submission_"), project);
}
