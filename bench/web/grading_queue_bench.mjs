// The grading run's own cost per sheet: `evaluate` over 100 queued three-page sheets on the local
// route (one worker), on a real store through the same dozezaviv-invoke child, with a model that
// answers at once, against its anchor: the same commands with the same arguments called back to
// back through the same child. Sheets are put back in the queue between rounds, outside the timed
// part; the rounds alternate and the figure is the ratio of the medians, each per sheet. The
// program's path comes from DOZEZAVIV_INVOKE_TOOL, as scripts/bench sets it.
import { InvokeChild, installPage, transportOver } from "../../tests/web/kit.mjs";

const ROUNDS = Number(process.env.DZ_BENCH_WEB_ROUNDS ?? 15);
const SHEETS = 100;
const PAGES = 3;
const REPLY = JSON.stringify({
  questions: [{ question_no: "1", status: "correct", score: 4, max_score: 5, page_no: 1, mark_x: 0.5, mark_y: 0.5 }],
  total_score: 4, max_score: 5, overall_comment: "Good",
});
// A 1×1 JPEG: the page reads stay small, so the figure is the run's own work and the round trips.
const JPEG = "/9j/4AAQSkZJRgABAQEASABIAAD/2wBDAP//////////////////////////////////////////////////////////////////////////////////////2wBDAf//////////////////////////////////////////////////////////////////////////////////////wAARCAABAAEDASIAAhEBAxEB/8QAFAABAAAAAAAAAAAAAAAAAAAAA//EABQQAQAAAAAAAAAAAAAAAAAAAAD/xAAUAQEAAAAAAAAAAAAAAAAAAAAA/8QAFBEBAAAAAAAAAAAAAAAAAAAAAP/aAAwDAQACEQMRAD8AP//Z";

installPage();
const { invoke, setTransport } = await import("../../web/bridge.js");
const queue = await import("../../web/grading/queue.js");

const child = new InvokeChild();
setTransport(transportOver(child, { script: { chat_with_ollama: () => REPLY } }));

const model = { provider: "ollama", model: "llava" };
const assessment = await child.invoke("ase_create_assessment", {
  name: "Bench", subject: "Physics", maxScore: 5, aiProvider: "ollama", aiModel: "llava", mode: "evaluate",
});
const sheetIds = [];
for (let i = 0; i < SHEETS; i += 1) {
  const sheet = await child.invoke("ase_create_bundle", { assessmentId: assessment.id, label: `s${i}.jpg`, uploadMethod: "local_picker" });
  const sheetId = sheet.id ?? sheet.sheet?.id;
  for (let page = 0; page < PAGES; page += 1) await child.invoke("ase_add_bundle_page_base64", { sheetId, data: JPEG });
  sheetIds.push(sheetId);
}

async function requeue() {
  await Promise.all(sheetIds.map((sheetId) =>
    child.invoke("ase_set_sheet_processing_status", { sheetId, processingStatus: "queued", errorMessage: null })));
}

async function checkAllDone() {
  const bundles = await child.invoke("ase_list_bundles", { assessmentId: assessment.id });
  if (!bundles.every((b) => b.sheet.processing_status === "done")) throw new Error("a round did not mark every sheet");
}

const run = () => queue.evaluate(assessment, model);

// The same commands as the run sends, made back to back with arguments made beforehand.
const results = JSON.parse(REPLY).questions;
async function anchor() {
  const listed = await invoke("ase_list_bundles", { assessmentId: assessment.id });
  await invoke("ase_get_answer_key", { assessmentId: assessment.id });
  await invoke("ase_update_assessment", { id: assessment.id, aiProvider: "ollama", aiModel: "llava", status: "processing" });
  for (const bundle of listed) {
    const sheetId = bundle.sheet.id;
    await invoke("ase_set_sheet_processing_status", { sheetId, processingStatus: "grading", errorMessage: null });
    const images = await Promise.all(bundle.pages.map((page) => invoke("ase_get_image_base64", { path: page.file_path })));
    await invoke("chat_with_ollama", {
      request: { model: "llava", messages: [{ role: "user", content: "prompt", images: images.map(([, data]) => data) }], stream: false },
    });
    await invoke("ase_save_question_results", {
      sheetId, results, totalScore: 4, maxScore: 5, overallComment: "Good", originalTotal: null,
    });
  }
  await invoke("ase_list_bundles", { assessmentId: assessment.id });
  await invoke("ase_update_assessment", { id: assessment.id, status: "completed" });
}

const timed = async (work) => {
  await requeue();
  const start = performance.now();
  await work();
  const perSheet = (performance.now() - start) / SHEETS;
  await checkAllDone();
  return perSheet;
};
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

await timed(run);
await timed(anchor);
const figures = [];
const anchors = [];
for (let i = 0; i < ROUNDS; i += 1) {
  figures.push(await timed(run));
  anchors.push(await timed(anchor));
}
await child.close();
const figure = median(figures);
const anchorTime = median(anchors);
console.log(`BM_GradingQueuePerSheet            median ${(figure * 1000).toFixed(1)} us per sheet over ${ROUNDS} rounds`);
console.log(`BM_SameCommandsBackToBack          median ${(anchorTime * 1000).toFixed(1)} us per sheet over ${ROUNDS} rounds`);
console.log(`ratio BM_GradingQueuePerSheet = ${(figure / anchorTime).toFixed(2)} x BM_SameCommandsBackToBack`);
