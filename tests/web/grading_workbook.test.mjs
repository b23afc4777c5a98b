// The results workbook built with the fetched ExcelJS, written to a file and read back with
// openpyxl: formulas with their cached results, notes, fills, frozen panes, and texts that stay
// texts.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, test } from "node:test";

import { installPage } from "./kit.mjs";

installPage();
const ExcelJS = createRequire(import.meta.url)("../../third_party/exceljs/exceljs.min.js");
const { setTransport } = await import("../../web/bridge.js");
const { buildResultsWorkbook, columnLetter, exportResults, resultsFileName } = await import("../../web/grading/workbook.js");

// Debian's python3, which has python3-openpyxl, whatever python3 comes first on PATH.
const PYTHON = "/usr/bin/python3";
const dir = mkdtempSync(join(tmpdir(), "dz-workbook-"));
after(() => rmSync(dir, { recursive: true, force: true }));

const READ_BACK = `
import json, sys, openpyxl
def load(data_only):
    return openpyxl.load_workbook(sys.argv[1], data_only=data_only)
formulas, values = load(False), load(True)
out = {}
for ws in formulas.worksheets:
    cached = values[ws.title]
    cells = {}
    for row in ws.iter_rows():
        for c in row:
            if c.value is None and c.comment is None:
                continue
            fill = c.fill.fgColor.rgb if c.fill is not None and c.fill.fill_type == "solid" else None
            cells[c.coordinate] = {"f": c.value if c.data_type == "f" else None, "v": cached[c.coordinate].value,
                                   "t": c.data_type, "note": c.comment.text if c.comment else None, "fill": fill,
                                   "bold": bool(c.font and c.font.b)}
    out[ws.title] = {"freeze": ws.freeze_panes, "cells": cells,
                     "widths": {k: v.width for k, v in ws.column_dimensions.items()}}
print(json.dumps(out, default=str))
`;

let fileNo = 0;
async function readBack(book) {
  fileNo += 1;
  const path = join(dir, `book${fileNo}.xlsx`);
  writeFileSync(path, Buffer.from(await book.xlsx.writeBuffer()));
  return JSON.parse(execFileSync(PYTHON, ["-c", READ_BACK, path], { encoding: "utf8" }));
}

const q = (question_no, score, extra = {}) => ({ question_no, status: "correct", score, max_score: 5, page_no: 1, ai_comment: `c${question_no}`, ...extra });
const done = (sheet, questions) => ({ sheet: { processing_status: "done", max_score: null, ...sheet }, questions, student: null });
const assessment = { id: "a-1", name: "Physics: Test #1", mode: "evaluate", max_score: 20, subject: "Physics", group_name: "10B", ai_model: "vision-1", instructions: "Be fair" };

test("column letters", () => {
  for (const [n, letters] of [[1, "A"], [26, "Z"], [27, "AA"], [28, "AB"], [52, "AZ"], [53, "BA"], [703, "AAA"]]) {
    assert.equal(columnLetter(n), letters);
  }
});

test("the file name keeps letters and digits only", () => {
  for (const [name, file] of [["Physics: Test #1", "Physics_Test_1_results.xlsx"], ["Physics: Unit 3 (A)", "Physics_Unit_3_A__results.xlsx"]]) {
    assert.equal(resultsFileName(name), file);
  }
});

test("marks in natural order with live totals, notes, fills and frozen panes", async () => {
  const results = [
    done({ roll_no: "10", student_name: "Zed" }, [q("q10", 3, { status: "partial" }), q("Q2a", 5)]),
    done({ roll_no: "2", student_name: "=HYPERLINK(\"http://127.0.0.1/\",\"x\")" }, [q("Q2a", 6, { teacher_override_score: 4, max_score: 6, status: "incorrect" })]),
    { sheet: { processing_status: "error", roll_no: null, student_name: null, error_message: "Model failed" }, questions: [q("1", 1, { status: "unclear" })], student: { full_name: "Roster Name", roll_no: "1A" } },
    { sheet: { processing_status: "queued", student_name: "Amy" }, questions: [], student: null },
  ];
  const book = await readBack(buildResultsWorkbook(assessment, results, { ExcelJS, now: new Date("2026-03-01T09:00:00Z") }));
  assert.deepEqual(Object.keys(book), ["Marks", "Comments", "About"]);
  const marks = book.Marks;
  assert.equal(marks.freeze, "C2");
  assert.equal(book.Comments.freeze, "A2");
  const cell = (ref) => marks.cells[ref] ?? {};
  // Columns: Roll No, Student, Q1, Q2a, Qq10, Total, Out of, %, Status, Remarks.
  assert.deepEqual(["A1", "B1", "C1", "D1", "E1", "F1", "G1", "H1", "I1", "J1"].map((r) => cell(r).v),
    ["Roll No", "Student", "Q1", "QQ2a", "Qq10", "Total", "Out of", "%", "Status", "Remarks"]);
  assert.equal(cell("D1").note, "Out of 6");
  assert.equal(cell("A1").bold, true);
  // Rows: no roll first (Amy), then 1A, 2, 10.
  assert.deepEqual(["A2", "A3", "A4", "A5"].map((r) => cell(r).v ?? null), [null, "1A", "2", "10"]);
  assert.deepEqual(["I2", "I3", "I4", "I5"].map((r) => cell(r).v), ["Not evaluated", "Failed", "Evaluated", "Evaluated"]);
  assert.equal(cell("J3").v, "Model failed");
  assert.equal(cell("B3").v, "Roster Name");
  assert.equal(cell("C3").v ?? null, null);
  // The student named like a formula stays a text cell.
  assert.equal(cell("B4").t, "s");
  assert.equal(cell("B4").f, null);
  assert.equal(cell("B4").v, "=HYPERLINK(\"http://127.0.0.1/\",\"x\")");
  assert.deepEqual([cell("D4").v, cell("D4").fill], [4, "FFFECACA"]);
  assert.deepEqual([cell("F4").f, cell("F4").v, cell("F4").bold], ["=SUM(C4:E4)", 4, true]);
  assert.deepEqual([cell("G4").v, cell("H4").f, cell("H4").v], [20, "=IF(G4>0,ROUND(F4/G4*100,1),\"\")", 20]);
  assert.deepEqual([cell("D5").fill, cell("E5").fill, cell("F5").v, cell("H5").v], ["FFBBF7D0", "FFFEF08A", 8, 40]);
  // Comments: every sheet's questions, the error sheet's included, with the review change.
  const comments = Object.values(book.Comments.cells).filter((c) => c.v === "Yes (was 6)");
  assert.equal(comments.length, 1);
  assert.equal(book.Comments.cells.A2.v, "1A");
  const about = book.About.cells;
  assert.deepEqual([about.A1.v, about.B1.v, about.B6.v, about.B7.v, about.A1.bold], ["Evaluation", "Physics: Test #1", 4, 2, true]);
});

test("revaluation tests the examiner's totalling", async () => {
  const reval = { ...assessment, mode: "revaluate" };
  const both = (no, score, original) => q(no, score, original === undefined ? {} : { original_score: original });
  const cases = [
    // sheet's original total, questions, totalling, difference
    [16, [both("1", 8, 8), both("2", 7, 7)], "Does not add up", -1],
    [15, [both("1", 8, 8), both("2", 6, 7)], "OK", -1],
    [15, [both("1", 8, 8), both("2", 7)], "Some marks not read", 0],
    [null, [both("1", 8, 8), both("2", 7, 7)], "Total not read", ""],
  ];
  const results = cases.map(([total, questions], i) => done({ roll_no: String(i + 1), student_name: `S${i}`, original_total: total }, questions));
  const marks = (await readBack(buildResultsWorkbook(reval, results, { ExcelJS }))).Marks.cells;
  // Columns: A B, Q1 teacher C, Q1 recheck D, Q2 teacher E, Q2 recheck F, given G, given_sum H, total I, diff J, totalling K.
  assert.equal(marks.C1.v, "Q1 teacher");
  assert.equal(marks.D1.note, "Out of 5");
  cases.forEach(([total, , totalling, diff], i) => {
    const r = i + 2;
    assert.equal(marks[`K${r}`].v, totalling, `row ${r}`);
    assert.equal(marks[`J${r}`].v ?? "", diff, `row ${r}`);
    assert.equal(marks[`I${r}`].f, `=SUM(D${r},F${r})`);
    assert.equal(marks[`H${r}`].f, `=SUM(C${r},E${r})`);
    assert.equal(marks[`G${r}`]?.v ?? null, total);
  });
  assert.equal(marks.H2.v, 15);
  assert.equal(marks.F3.fill, "FFFDE68A");
  assert.equal(marks.D3.fill, null);
  assert.equal(marks.K2.f, "=IF(G2=\"\",\"Total not read\",IF(TRUE,IF(H2=G2,\"OK\",\"Does not add up\"),\"Some marks not read\"))");
  assert.match(marks.K4.f, /IF\(FALSE,/);
});

test("a done sheet without questions totals a plain 0", async () => {
  const marks = (await readBack(buildResultsWorkbook(assessment, [done({ roll_no: "1" }, [])], { ExcelJS }))).Marks.cells;
  assert.deepEqual([marks.C2.v, marks.C2.f, marks.C2.t], [0, null, "n"]);
});

test("the export hands the workbook to the save dialog under the assessment's name", async () => {
  const sent = [];
  setTransport({
    invoke: async (cmd, args) => {
      sent.push({ cmd, args });
      if (cmd === "ase_get_assessment_results") return [done({ roll_no: "1", student_name: "A" }, [q("1", 5)])];
      if (cmd === "save_binary_file_with_dialog") return "/tmp/saved.xlsx";
      throw new Error(cmd);
    },
  });
  globalThis.ExcelJS = ExcelJS;
  await exportResults(assessment);
  const save = sent.find((s) => s.cmd === "save_binary_file_with_dialog").args;
  assert.deepEqual([save.defaultFilename, save.filterName, save.filterExt], ["Physics_Test_1_results.xlsx", "Excel Workbook", "xlsx"]);
  const path = join(dir, "saved.xlsx");
  writeFileSync(path, Buffer.from(save.bytes));
  const book = JSON.parse(execFileSync(PYTHON, ["-c", READ_BACK, path], { encoding: "utf8" }));
  assert.equal(book.Marks.cells.C2.v, 5);
});
