// The pure rules of the answer-sheet screens: column guessing and rows of the roster import, the
// roster taken from a student group, how chosen files split into students' scripts, the texts of
// the sheet table (status, marks, counts, pages, search), counted marks and the review's clamp,
// the mark drawing, and the merged reload of a burst of triggers. Nothing here touches the page.

export const ROWS_PER_PAGE = 50;
export const RELOAD_DELAY_MS = 350;
export const PREVIEW_ROWS = 20;
export const NO_NAME = "(no name)";

const present = (value) => value !== null && value !== undefined && value !== "";
const trimmed = (value) => (present(value) ? String(value).trim() : "");

// ---- Roster import -------------------------------------------------------------------------------

export const FIELDS = Object.freeze([
  { key: "full_name", label: "Full Name", synonyms: ["full name", "fullname", "name", "student name"] },
  { key: "roll_no", label: "Roll No", synonyms: ["roll no", "rollno", "roll number", "roll_no", "roll"] },
  { key: "class_name", label: "Class", synonyms: ["class", "grade", "standard"] },
  { key: "division", label: "Division", synonyms: ["division", "section", "div"] },
]);

// The header (as written in the file) mapped to a field, or null: the first candidate that some
// header equals, lower-cased and trimmed, wins.
export function guessColumn(headers, field) {
  const candidates = [...field.synonyms, field.label.toLowerCase()];
  const norm = headers.map((header) => String(header ?? "").trim().toLowerCase());
  for (const candidate of candidates) {
    const at = norm.indexOf(candidate);
    if (at >= 0) return headers[at];
  }
  return null;
}

export function guessMapping(headers) {
  return Object.fromEntries(FIELDS.map((field) => [field.key, guessColumn(headers, field)]));
}

// The StudentInput rows of an import: the name cell (empty text when missing), each other field
// its cell or null when unmapped, missing or empty.
export function studentsFromRows(rows, mapping) {
  if (!mapping.full_name) throw new Error("Map a column to Full Name before importing");
  const cell = (row, header) => {
    if (!header) return null;
    const value = row?.[header];
    return present(value) ? String(value) : null;
  };
  return rows.map((row) => ({
    full_name: cell(row, mapping.full_name) ?? "",
    roll_no: cell(row, mapping.roll_no),
    class_name: cell(row, mapping.class_name),
    division: cell(row, mapping.division),
  }));
}

// ---- Groups --------------------------------------------------------------------------------------

export function groupLabel(group) {
  const name = String(group?.name ?? "");
  return typeof group?.student_count === "number" ? `${name} (${group.student_count})` : name;
}

// The roster of a student group: the first present roll field, trimmed, kept only on its first
// use; the first non-empty name field, trimmed; nameless students dropped after their roll counted.
export function rosterFromGroup(group) {
  const taken = new Set();
  const out = [];
  for (const student of Array.isArray(group?.students) ? group.students : []) {
    const rollField = [student?.student_id, student?.roll_no].find(present);
    let roll = rollField === undefined ? "" : String(rollField).trim();
    if (roll && taken.has(roll)) roll = "";
    if (roll) taken.add(roll);
    const name = [student?.student_profile_name, student?.full_name, student?.name, student?.email]
      .map(trimmed).find((value) => value !== "") ?? "";
    if (!name) continue;
    out.push({ full_name: name, roll_no: roll || null, class_name: null, division: null });
  }
  return out;
}

// ---- Files ---------------------------------------------------------------------------------------

export const fileName = (path) => String(path ?? "").split(/[\\/]/).pop();
export const isPdf = (path) => /\.pdf$/i.test(String(path ?? ""));
export const isKeyImage = (path) => /\.(jpe?g|png|webp|avif|gif)$/i.test(String(path ?? ""));
export const comparePaths = (a, b) => (a < b ? -1 : a > b ? 1 : 0);
const byPath = comparePaths;

// Where a file picked in the page was chosen from, as far as the page is told: its path within
// a chosen folder, else its name.
export const chosenPath = (file) => String(file?.webkitRelativePath || file?.name || "");

// Chosen files as students' scripts: each PDF alone, in the order chosen; every other file,
// sorted by path, together as one more. Each {label, paths}, labelled by its first file's name
// (`nameOf` tells the name a path was chosen under, for copies made of the chosen files).
export function splitUploads(paths, nameOf = fileName) {
  const pdfs = paths.filter(isPdf);
  const others = paths.filter((path) => !isPdf(path)).sort(byPath);
  const sheets = pdfs.map((path) => ({ label: nameOf(path), paths: [path] }));
  if (others.length > 0) sheets.push({ label: nameOf(others[0]), paths: others });
  return sheets;
}

export const sortedPaths = (paths) => [...paths].sort(byPath);

// ---- Sheet table ---------------------------------------------------------------------------------

export const SOURCE_LABELS = Object.freeze({ wifi: "Phone scan", folder: "Folder", local_picker: "Upload" });
export const sourceLabel = (method) => SOURCE_LABELS[method] ?? "Upload";

const pageCount = (bundle) => (Array.isArray(bundle?.pages) ? bundle.pages.length : 0);

const STATUS_WORDS = Object.freeze({
  identifying: "Reading name", grading: "Evaluating", done: "Evaluated", error: "Failed", queued: "Ready",
});

// {text, tooltip} of a sheet's status cell.
export function statusText(bundle) {
  if (pageCount(bundle) === 0) return { text: "No pages", tooltip: null };
  const status = bundle.sheet?.processing_status;
  const text = STATUS_WORDS[status] ?? String(status ?? "");
  return { text, tooltip: status === "error" && present(bundle.sheet?.error_message) ? String(bundle.sheet.error_message) : null };
}

const round2 = (value) => Math.round((value + Number.EPSILON) * 100) / 100;
const num = (value) => String(Number(value));

// {text, tooltip} of a sheet's marks cell: only evaluated sheets with a total show one.
export function marksText(bundle, assessment) {
  const sheet = bundle?.sheet ?? {};
  if (sheet.processing_status !== "done" || !present(sheet.total_score)) return { text: "", tooltip: null };
  const total = Number(sheet.total_score);
  if (assessment?.mode !== "revaluate") {
    const max = present(sheet.max_score) ? sheet.max_score : assessment?.max_score;
    return { text: `${num(total)} / ${present(max) ? num(max) : "-"}`, tooltip: null };
  }
  if (!present(sheet.original_total)) return { text: `? → ${num(total)}`, tooltip: "No total could be read on the sheet" };
  const diff = round2(total - Number(sheet.original_total));
  const shown = diff === 0 ? "same" : diff > 0 ? `+${num(diff)}` : num(diff);
  return { text: `${num(sheet.original_total)} → ${num(total)} (${shown})`, tooltip: null };
}

export function countsText(count, evaluated) {
  return `${count} answer sheet${count === 1 ? "" : "s"}, ${evaluated} evaluated`;
}

// The sheets whose student name, roll number or original file name holds the text, ignoring case.
export function filterSheets(bundles, query) {
  const needle = String(query ?? "").trim().toLowerCase();
  if (!needle) return bundles;
  return bundles.filter((bundle) => ["student_name", "roll_no", "original_filename"]
    .some((field) => String(bundle?.sheet?.[field] ?? "").toLowerCase().includes(needle)));
}

// {rows, page, total, offset}: one page of 50, the page number kept within range.
export function pageOf(list, page) {
  const total = Math.max(1, Math.ceil(list.length / ROWS_PER_PAGE));
  const at = Math.min(Math.max(1, page), total);
  const offset = (at - 1) * ROWS_PER_PAGE;
  return { rows: list.slice(offset, offset + ROWS_PER_PAGE), page: at, total, offset };
}

// Who a sheet is, for the confirmation texts.
export function whoOf(sheet) {
  return trimmed(sheet?.student_name) || trimmed(sheet?.roll_no) || "this answer sheet";
}

// The edited name and roll number to send, or null when neither differs from the stored values.
export function bundleEdit(sheet, name, roll) {
  const next = { studentName: trimmed(name) || null, rollNo: trimmed(roll) || null };
  const stored = { studentName: trimmed(sheet?.student_name) || null, rollNo: trimmed(sheet?.roll_no) || null };
  return next.studentName === stored.studentName && next.rollNo === stored.rollNo ? null : next;
}

// ---- Marks ---------------------------------------------------------------------------------------

export const countedMark = (q) => (present(q?.teacher_override_score) ? Number(q.teacher_override_score) : Number(q?.score ?? 0));
export const countedTotal = (questions) => (questions ?? []).reduce((sum, q) => sum + countedMark(q), 0);

// The review's override: null when not a finite number, else raised to 0 and, with a maximum
// above 0, lowered to it.
export function clampOverride(text, max) {
  if (String(text ?? "").trim() === "") return null;
  const value = Number(text);
  if (!Number.isFinite(value)) return null;
  const floor = Math.max(0, value);
  return Number(max) > 0 ? Math.min(floor, Number(max)) : floor;
}

export function shownName(record) {
  return trimmed(record?.sheet?.student_name) || trimmed(record?.student?.full_name) || "";
}
export function shownRoll(record) {
  return trimmed(record?.sheet?.roll_no) || trimmed(record?.student?.roll_no) || "";
}

// The review header's who: name and "Roll r" joined by " · ", or "No name yet".
export function reviewWho(record) {
  const parts = [shownName(record), shownRoll(record) ? `Roll ${shownRoll(record)}` : ""].filter(Boolean);
  return parts.length > 0 ? parts.join(" · ") : "No name yet";
}

export function resultsRow(record, assessment) {
  const sheet = record?.sheet ?? {};
  const max = present(sheet.max_score) ? sheet.max_score : assessment?.max_score;
  return {
    roll: shownRoll(record) || "-",
    name: shownName(record) || NO_NAME,
    status: String(sheet.processing_status ?? "").toUpperCase(),
    teacher: present(sheet.original_total) ? num(sheet.original_total) : "-",
    score: sheet.processing_status === "done" ? `${num(countedTotal(record.questions))} / ${present(max) ? num(max) : "-"}` : "-",
  };
}

// ---- Mark drawing --------------------------------------------------------------------------------

export const STATUS_COLOR = Object.freeze({ correct: "#22c55e", partial: "#eab308", incorrect: "#ef4444", unclear: "#94a3b8" });
const colorOf = (status) => STATUS_COLOR[status] ?? STATUS_COLOR.unclear;

// Draws the marks of one page's questions on a 2D context of the displayed image's size.
export function drawMarks(ctx, questions, pageNo, width, height) {
  ctx.clearRect(0, 0, width, height);
  for (const q of questions ?? []) {
    if ((present(q.page_no) ? Number(q.page_no) : 1) !== pageNo) continue;
    if (!present(q.mark_x) || !present(q.mark_y)) continue;
    const x = Number(q.mark_x) * width;
    const y = Number(q.mark_y) * height;
    const color = colorOf(q.status);
    ctx.strokeStyle = color;
    ctx.lineWidth = 3;
    ctx.lineCap = "round";
    ctx.beginPath();
    if (q.status === "correct") {
      ctx.moveTo(x - 10, y);
      ctx.lineTo(x - 3, y + 8);
      ctx.lineTo(x + 12, y - 10);
    } else if (q.status === "incorrect") {
      ctx.moveTo(x - 8, y - 8);
      ctx.lineTo(x + 8, y + 8);
      ctx.moveTo(x + 8, y - 8);
      ctx.lineTo(x - 8, y + 8);
    } else {
      ctx.arc(x, y, 9, 0, Math.PI * 2);
    }
    ctx.stroke();
    const label = `Q${q.question_no}: ${num(countedMark(q))}/${num(q.max_score ?? 0)}`;
    ctx.font = "bold 12px sans-serif";
    const textWidth = ctx.measureText(label).width;
    ctx.fillStyle = "rgba(0,0,0,0.65)";
    ctx.fillRect(x + 14, y - 8, textWidth + 6, 16);
    ctx.fillStyle = color;
    ctx.textBaseline = "middle";
    ctx.fillText(label, x + 17, y);
  }
}

// ---- Reloads -------------------------------------------------------------------------------------

// A trigger that runs `run` once, `delay` ms after the last of a burst of calls.
export function debounced(run, delay = RELOAD_DELAY_MS, timers = globalThis) {
  let timer = null;
  const trigger = () => {
    if (timer !== null) timers.clearTimeout(timer);
    timer = timers.setTimeout(() => { timer = null; run(); }, delay);
  };
  trigger.cancel = () => {
    if (timer !== null) timers.clearTimeout(timer);
    timer = null;
  };
  return trigger;
}
