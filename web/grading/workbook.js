// The results workbook of an assessment: marks per student and question with live totals and
// percentages (each formula with its cached result), the comment on every question, and a sheet
// describing the assessment. In revaluation the examiner's marks stand beside the recheck's and
// the examiner's own totalling is tested. Every text from the store or a model is written as a
// plain text cell, never as a formula.
import { invoke } from "../bridge.js";
import { VENDOR, loadVendorScript } from "../vendor_scripts.js";

const natural = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" }).compare;

const FILLS = Object.freeze({ correct: "FFBBF7D0", partial: "FFFEF08A", incorrect: "FFFECACA", unclear: "FFE2E8F0" });
const CHANGED_FILL = "FFFDE68A";

// Column letters: A..Z, AA, AB, ...
export function columnLetter(n) {
  let letters = "";
  for (let rest = n; rest > 0; rest = Math.floor((rest - 1) / 26)) letters = String.fromCharCode(65 + ((rest - 1) % 26)) + letters;
  return letters;
}

export const sheetName = (text) => String(text).replace(/[[\]:*?/\\]/g, " ").slice(0, 31);
export const resultsFileName = (name) => `${String(name ?? "").replace(/[^A-Za-z0-9]+/g, "_")}_results.xlsx`;

const present = (value) => value !== null && value !== undefined && value !== "";
const mark = (q) => (present(q.teacher_override_score) ? Number(q.teacher_override_score) : Number(q.score ?? 0));
const round = (value, places) => {
  const f = 10 ** places;
  return Math.round((value + Number.EPSILON) * f) / f;
};
// An empty value leaves its cell empty.
const cellValue = (value) => (value === "" ? null : value);
const cellValues = (row) => Object.fromEntries(Object.entries(row).map(([key, value]) => [key, cellValue(value)]));
const quoted = (text) => `"${String(text).replace(/"/g, '""')}"`;

function rollOf(item) {
  return present(item.sheet?.roll_no) ? String(item.sheet.roll_no) : present(item.student?.roll_no) ? String(item.student.roll_no) : "";
}
function nameOf(item) {
  return present(item.sheet?.student_name) ? String(item.sheet.student_name)
    : present(item.student?.full_name) ? String(item.student.full_name) : "";
}

const TEXT = Object.freeze({
  marks: "Marks", comments: "Comments", about: "About", noName: "(no name)",
  evaluated: "Evaluated", rechecked: "Rechecked", failed: "Failed", notEvaluated: "Not evaluated",
  totalNotRead: "Total not read", ok: "OK", doesNotAddUp: "Does not add up", someNotRead: "Some marks not read",
});

// The workbook (an ExcelJS Workbook) of an assessment row and its results items.
export function buildResultsWorkbook(assessment, results, { ExcelJS = globalThis.ExcelJS, now = new Date() } = {}) {
  const reval = assessment.mode === "revaluate";
  const items = [...results].sort((a, b) => natural(rollOf(a), rollOf(b)) || natural(nameOf(a), nameOf(b)));
  const numbers = [...new Set(items.flatMap((item) => (item.questions ?? []).map((q) => String(q.question_no))))].sort(natural);
  const maxOf = new Map(numbers.map((no) => [no, 0]));
  for (const item of items) {
    for (const q of item.questions ?? []) {
      const no = String(q.question_no);
      maxOf.set(no, Math.max(maxOf.get(no), Number(q.max_score ?? 0) || 0));
    }
  }

  const book = new ExcelJS.Workbook();
  const marks = book.addWorksheet(sheetName(TEXT.marks), { views: [{ state: "frozen", xSplit: 2, ySplit: 1 }] });
  const columns = [{ header: "Roll No", key: "roll_no", width: 14 }, { header: "Student", key: "name", width: 28 }];
  for (const no of numbers) {
    if (reval) {
      columns.push({ header: `Q${no} teacher`, key: `t_${no}`, width: 11 }, { header: `Q${no} recheck`, key: `q_${no}`, width: 11 });
    } else {
      columns.push({ header: `Q${no}`, key: `q_${no}`, width: 8 });
    }
  }
  if (reval) {
    columns.push({ header: "Teacher total (on sheet)", key: "given", width: 14 },
      { header: "Teacher marks added up", key: "given_sum", width: 14 }, { header: "Recheck total", key: "total", width: 12 },
      { header: "Difference", key: "diff", width: 11 }, { header: "Totalling", key: "totalling", width: 16 });
  } else {
    columns.push({ header: "Total", key: "total", width: 10 });
  }
  columns.push({ header: "Out of", key: "max", width: 10 }, { header: "%", key: "percent", width: 8 },
    { header: "Status", key: "status", width: 16 }, { header: "Remarks", key: "remarks", width: 60 });
  marks.columns = columns;
  const letter = (key) => columnLetter(marks.getColumn(key).number);
  const header = marks.getRow(1);
  header.font = { bold: true };
  header.alignment = { wrapText: true, vertical: "top" };
  marks.getColumn("remarks").alignment = { wrapText: true, vertical: "top" };
  for (const no of numbers) {
    if (maxOf.get(no) > 0) marks.getCell(1, marks.getColumn(`q_${no}`).number).note = `Out of ${maxOf.get(no)}`;
  }

  items.forEach((item, index) => {
    const r = index + 2;
    const sheet = item.sheet ?? {};
    const done = sheet.processing_status === "done";
    const row = marks.getRow(r);
    const set = (key, value) => { row.getCell(key).value = cellValue(value); };
    set("roll_no", rollOf(item));
    set("name", nameOf(item) || TEXT.noName);
    set("status", done ? (reval ? TEXT.rechecked : TEXT.evaluated) : sheet.processing_status === "error" ? TEXT.failed : TEXT.notEvaluated);
    set("remarks", present(sheet.overall_comment) ? String(sheet.overall_comment) : present(sheet.error_message) ? String(sheet.error_message) : "");
    if (!done) return;
    const questions = item.questions ?? [];
    const max = present(sheet.max_score) ? Number(sheet.max_score) : Number(assessment.max_score ?? 0);
    set("max", max);
    let sum = 0;
    for (const q of questions) {
      const no = String(q.question_no);
      const cell = row.getCell(`q_${no}`);
      cell.value = mark(q);
      sum += mark(q);
      const fill = reval
        ? (present(q.original_score) && Number(q.original_score) !== mark(q) ? CHANGED_FILL : null)
        : FILLS[q.status] ?? null;
      if (fill) cell.fill = { type: "pattern", pattern: "solid", fgColor: { argb: fill } };
      if (reval && present(q.original_score)) row.getCell(`t_${no}`).value = Number(q.original_score);
    }
    const total = row.getCell("total");
    if (numbers.length === 0) total.value = sum;
    else if (reval) total.value = { formula: `SUM(${numbers.map((no) => `${letter(`q_${no}`)}${r}`).join(",")})`, result: sum };
    else total.value = { formula: `SUM(${letter(`q_${numbers[0]}`)}${r}:${letter(`q_${numbers.at(-1)}`)}${r})`, result: sum };
    total.font = { bold: true };
    const maxCell = `${letter("max")}${r}`;
    const totalCell = `${letter("total")}${r}`;
    set("percent", { formula: `IF(${maxCell}>0,ROUND(${totalCell}/${maxCell}*100,1),"")`, result: max > 0 ? round(sum / max * 100, 1) : "" });
    if (!reval) return;
    const given = present(sheet.original_total) ? Number(sheet.original_total) : null;
    set("given", given ?? "");
    const examiner = questions.filter((q) => present(q.original_score)).reduce((s, q) => s + Number(q.original_score), 0);
    set("given_sum", numbers.length === 0 ? examiner
      : { formula: `SUM(${numbers.map((no) => `${letter(`t_${no}`)}${r}`).join(",")})`, result: examiner });
    const givenCell = `${letter("given")}${r}`;
    set("diff", { formula: `IF(${givenCell}="","",${totalCell}-${givenCell})`, result: given === null ? "" : round(sum - given, 2) });
    const allRead = questions.every((q) => present(q.original_score));
    const sumCell = `${letter("given_sum")}${r}`;
    const verdict = given === null ? TEXT.totalNotRead : allRead ? (examiner === given ? TEXT.ok : TEXT.doesNotAddUp) : TEXT.someNotRead;
    set("totalling", {
      formula: `IF(${givenCell}="",${quoted(TEXT.totalNotRead)},IF(${allRead ? "TRUE" : "FALSE"},IF(${sumCell}=${givenCell},`
        + `${quoted(TEXT.ok)},${quoted(TEXT.doesNotAddUp)}),${quoted(TEXT.someNotRead)}))`,
      result: verdict,
    });
  });

  const comments = book.addWorksheet(sheetName(TEXT.comments), { views: [{ state: "frozen", ySplit: 1 }] });
  comments.columns = [
    { header: "Roll No", key: "roll_no", width: 14 }, { header: "Student", key: "name", width: 28 },
    { header: "Question", key: "question", width: 10 },
    ...(reval ? [{ header: "Teacher marks", key: "given", width: 10 }] : []),
    { header: reval ? "Recheck marks" : "Marks", key: "score", width: 10 },
    ...(reval ? [{ header: "Difference", key: "diff", width: 10 }] : []),
    { header: "Out of", key: "max", width: 8 }, { header: "Result", key: "result", width: 16 },
    { header: "Page", key: "page", width: 6 }, { header: "Comment", key: "comment", width: 80 },
    { header: "Changed in review", key: "changed", width: 18 },
  ];
  comments.getRow(1).font = { bold: true };
  comments.getColumn("comment").alignment = { wrapText: true, vertical: "top" };
  for (const item of items) {
    const questions = [...(item.questions ?? [])].sort((a, b) => natural(String(a.question_no), String(b.question_no)));
    for (const q of questions) {
      const hasOriginal = present(q.original_score);
      const overridden = present(q.teacher_override_score) && Number(q.teacher_override_score) !== Number(q.score);
      comments.addRow(cellValues({
        roll_no: rollOf(item), name: nameOf(item) || TEXT.noName, question: String(q.question_no),
        ...(reval ? { given: hasOriginal ? Number(q.original_score) : "", diff: hasOriginal ? round(mark(q) - Number(q.original_score), 2) : "" } : {}),
        score: mark(q), max: Number(q.max_score ?? 0), result: String(q.status ?? ""),
        page: present(q.page_no) ? Number(q.page_no) : "",
        comment: present(q.teacher_override_comment) ? String(q.teacher_override_comment) : present(q.ai_comment) ? String(q.ai_comment) : "",
        changed: overridden ? `Yes (was ${q.score})` : "",
      }));
    }
  }

  const about = book.addWorksheet(sheetName(TEXT.about));
  about.columns = [{ key: "label", width: 22 }, { key: "value", width: 60 }];
  about.getColumn("label").font = { bold: true };
  about.getColumn("value").alignment = { wrapText: true, vertical: "top" };
  const text = (value) => (present(value) ? String(value) : "");
  for (const [label, value] of [
    ["Evaluation", text(assessment.name)],
    ["Type", reval ? "Revaluation of sheets already marked by a teacher" : "Evaluation"],
    ["Subject", text(assessment.subject)],
    ["Student group", text(assessment.group_name)],
    ["Total marks", present(assessment.max_score) ? Number(assessment.max_score) : ""],
    ["Answer sheets", items.length],
    ["Evaluated", items.filter((item) => item.sheet?.processing_status === "done").length],
    ["AI model", text(assessment.ai_model)],
    ["Exported", now.toLocaleString()],
    ["Marking instructions", text(assessment.instructions)],
  ]) about.addRow(cellValues({ label, value }));
  return book;
}

// Builds the workbook of an assessment and hands it to the save dialog; ExcelJS is loaded from the
// app's vendor files unless given.
export async function exportResults(assessment, options = {}) {
  const results = await invoke("ase_get_assessment_results", { assessmentId: assessment.id });
  const ExcelJS = options.ExcelJS ?? await loadVendorScript(VENDOR.exceljs);
  const book = buildResultsWorkbook(assessment, Array.isArray(results) ? results : [], { ...options, ExcelJS });
  const bytes = new Uint8Array(await book.xlsx.writeBuffer());
  return invoke("save_binary_file_with_dialog", {
    bytes: Array.from(bytes), defaultFilename: resultsFileName(assessment.name), filterName: "Excel Workbook", filterExt: "xlsx",
  });
}
