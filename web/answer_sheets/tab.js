// The answer-sheet tab of the exam page, for faculty accounts: a tab button beside the exams, the
// libraries the screens use (KaTeX, qrcode-generator, PapaParse, pdf.js, ExcelJS) loaded once from the
// vendor folder, and the screens mounted on first opening. The student groups come from the
// exam backend's faculty group list.
import { listFacultyGroups } from "../exam/exam_client.js";
import { mountAnswerSheets, setChoosers } from "./screens.js";

const LIBRARIES = [
  ["katex", "/vendor/katex/katex.min.js"],
  ["qrcode", "/vendor/qrcode-generator/qrcode.js"],
  ["Papa", "/vendor/papaparse/papaparse.min.js"],
  ["pdfjsLib", "/vendor/pdf/pdf.js"],
  ["ExcelJS", "/vendor/exceljs/exceljs.min.js"],
];

function loadScript(global, src) {
  if (globalThis[global]) return Promise.resolve();
  return new Promise((resolve) => {
    const script = document.createElement("script");
    script.src = src;
    script.onload = () => resolve();
    script.onerror = () => resolve();  // the screen that needs it reports its absence
    document.head.append(script);
  });
}

export async function addAnswerSheetTab(root = document.body) {
  const style = document.createElement("link");
  style.rel = "stylesheet";
  style.href = "/vendor/katex/katex.min.css";
  document.head.append(style);
  const tab = document.createElement("button");
  tab.type = "button";
  tab.id = "answer-sheets-tab";
  tab.textContent = "Answer sheets";
  const section = document.createElement("section");
  section.id = "answer-sheets";
  section.hidden = true;
  root.querySelector("header")?.after(tab) ?? root.prepend(tab);
  root.append(section);
  let screens = null;
  const open = async () => {
    section.hidden = !section.hidden;
    if (section.hidden) {
      await screens?.closeScan();
      return;
    }
    await Promise.all(LIBRARIES.map(([global, src]) => loadScript(global, src)));
    if (globalThis.pdfjsLib?.GlobalWorkerOptions && !globalThis.pdfjsLib.GlobalWorkerOptions.workerSrc) {
      globalThis.pdfjsLib.GlobalWorkerOptions.workerSrc = "/vendor/pdf/pdf.worker.js";
    }
    screens ??= mountAnswerSheets(section, { listGroups: listFacultyGroups });
  };
  tab.onclick = () => { open().catch((error) => console.error("Answer sheets tab failed", error)); };
  globalThis.answerSheets = { open, setChoosers, get screens() { return screens; } };
  return { tab, section, open };
}
