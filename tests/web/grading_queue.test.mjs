// The grading run on mock timers: the store's commands answered from a table of sheets, the
// model's replies scripted (the cloud route through the own-key relay, the local route through
// Ollama), each taking one second.
import assert from "node:assert/strict";
import { mock, test } from "node:test";

import { installPage } from "./kit.mjs";

installPage();
const { setTransport } = await import("../../web/bridge.js");
const queue = await import("../../web/grading/queue.js");

const START = Date.parse("2026-03-01T09:00:00Z");
const REPLY = JSON.stringify({ questions: [{ question_no: "1", status: "correct", score: 4, max_score: 5 }] });
const stamp = (ms) => new Date(ms).toISOString().replace("T", " ").slice(0, 19);

// A table of sheets behind the commands the run sends; model(sheetTag) answers each model call.
function store(sheets, { model = () => REPLY } = {}) {
  const s = {
    bundles: sheets.map((sheet) => ({
      sheet: { processing_status: "queued", upload_method: "local_picker", updated_at: stamp(START), ...sheet },
      pages: [{ id: `${sheet.id}-p1`, page_no: 1, file_path: `sheets/${sheet.id}.jpg` }],
    })),
    arriving: [], statuses: [], inFlight: 0, maxInFlight: 0, listed: 0, modelCalls: [],
  };
  const byId = (id) => s.bundles.find((b) => b.sheet.id === id).sheet;
  const answer = async (tag) => {
    s.inFlight += 1;
    s.maxInFlight = Math.max(s.maxInFlight, s.inFlight);
    s.modelCalls.push(tag);
    try {
      await new Promise((done) => setTimeout(done, 1000));
      return model(tag);
    } finally {
      s.inFlight -= 1;
    }
  };
  const commands = {
    ase_list_bundles: () => {
      s.listed += 1;
      const listing = structuredClone(s.bundles);
      s.bundles.push(...s.arriving.splice(0));
      return listing;
    },
    ase_get_image_base64: ({ path }) => ["image/jpeg", Buffer.from(path).toString("base64")],
    ase_get_answer_key: () => null,
    ase_set_sheet_processing_status: ({ sheetId, processingStatus, errorMessage }) => {
      Object.assign(byId(sheetId), { processing_status: processingStatus, error_message: errorMessage });
    },
    ase_save_question_results: ({ sheetId }) => { byId(sheetId).processing_status = "done"; },
    ase_update_assessment: ({ status }) => { s.statuses.push(status); },
    gateway_state: () => ({ connected: [{ id: "openai" }], selected: "openai", model: "gpt-vision" }),
    gateway_chat_once: ({ input }) => answer(Buffer.from(input.payload.messages[0].content[1].image_url.url.split(",")[1], "base64").toString())
      .then((content) => ({ choices: [{ message: { content } }] })),
    chat_with_ollama: ({ request }) => answer(Buffer.from(request.messages[0].images[0], "base64").toString()),
  };
  setTransport({
    invoke: (cmd, args) => {
      if (!commands[cmd]) return Promise.reject(`unexpected command ${cmd}`);
      return Promise.resolve().then(() => commands[cmd](args));
    },
  });
  s.status = (id) => byId(id).processing_status;
  return s;
}

const flush = async () => { for (let i = 0; i < 30; i += 1) await new Promise((done) => setImmediate(done)); };

// Runs the mock clock in half-second steps until the promise settles.
async function drive(promise, { onTick = () => {}, limitMs = 120_000 } = {}) {
  let settled = false;
  promise.then(() => { settled = true; }, () => { settled = true; });
  for (let at = 0; at <= limitMs; at += 500) {
    await flush();
    if (settled) return promise;
    await onTick(Date.now() - START);
    mock.timers.tick(500);
  }
  throw new Error("the run did not end");
}

const cloud = { provider: "openrouter", model: "vision-1" };
const local = { provider: "ollama", model: "llava" };
const assessment = { id: "a-1", max_score: 20, subject: "Physics", instructions: "", mode: "evaluate" };
const five = () => ["s1", "s2", "s3", "s4", "s5"].map((id) => ({ id }));

function clock(t) {
  mock.timers.reset();
  mock.timers.enable({ apis: ["setTimeout", "Date"], now: START });
  t.after(() => mock.timers.reset());
}

test("five queued sheets run three at once on the cloud route and one at a time locally", async (t) => {
  for (const [model, most] of [[cloud, 3], [local, 1]]) {
    clock(t);
    const s = store(five());
    await drive(queue.evaluate(assessment, model));
    assert.equal(s.maxInFlight, most, model.provider);
    assert.deepEqual(s.bundles.map((b) => b.sheet.processing_status), Array(5).fill("done"));
    assert.deepEqual(s.statuses, ["processing", "completed"]);
    assert.deepEqual({ ...queue.runState() }, {
      assessmentId: "a-1", phase: "evaluate", isRunning: false, stopRequested: false, done: 5, failed: 0, total: 5,
    });
  }
});

test("a sheet being imported joins the run only once released", async (t) => {
  clock(t);
  const s = store([{ id: "s1" }]);
  // The import starts after the run chose its sheets.
  queue.hold("late");
  s.arriving.push({ sheet: { id: "late", processing_status: "queued", upload_method: "local_picker", updated_at: stamp(START) }, pages: [{ file_path: "late.jpg" }] });
  await drive(queue.evaluate(assessment, local), {
    onTick: (at) => {
      if (at === 1000) assert.equal(s.status("late"), "queued");
      if (at === 6000) {
        assert.deepEqual(s.modelCalls, ["sheets/s1.jpg"]);
        queue.release("late");
      }
    },
  });
  assert.equal(s.status("late"), "done");
  assert.equal(queue.runState().total, 2);
});

test("a phone sheet joins only when its last change is more than 20 seconds old", async (t) => {
  clock(t);
  const s = store([{ id: "s1" }, { id: "fresh", upload_method: "wifi", updated_at: stamp(START - 5000) },
    { id: "settled", upload_method: "wifi", updated_at: stamp(START - 25_000) }]);
  // The first listing chooses s1 only; the phone sheets appear before the refill looks.
  s.arriving.push(...s.bundles.splice(1));
  await drive(queue.evaluate(assessment, local));
  assert.equal(s.status("settled"), "done");
  assert.equal(s.status("fresh"), "queued");
  assert.equal(queue.runState().total, 2);
  assert.deepEqual(s.statuses, ["processing", "ready"]);
});

test("stop lets the two sheets in the model finish and leaves the four held sheets queued", async (t) => {
  clock(t);
  const s = store([{ id: "s1" }, { id: "s2" }]);
  for (const id of ["h1", "h2", "h3", "h4"]) {
    s.arriving.push({ sheet: { id, processing_status: "queued", upload_method: "folder", updated_at: stamp(START) }, pages: [{ file_path: `${id}.jpg` }] });
    queue.hold(id);
  }
  t.after(() => ["h1", "h2", "h3", "h4"].forEach(queue.release));
  await drive(queue.evaluate(assessment, cloud), {
    onTick: (at) => {
      if (at === 500) {
        assert.equal(s.inFlight, 2);
        queue.stop();
        assert.equal(queue.runState().stopRequested, true);
      }
    },
  });
  assert.deepEqual(s.bundles.map((b) => b.sheet.processing_status), ["done", "done", "queued", "queued", "queued", "queued"]);
  assert.deepEqual(s.statuses, ["processing", "ready"]);
  assert.equal(queue.runState().isRunning, false);
  assert.equal(queue.runState().stopRequested, false);
});

test("stop on the cloud route lets the three sheets in the model finish and leaves the pending three queued", async (t) => {
  clock(t);
  const s = store(["s1", "s2", "s3", "s4", "s5", "s6"].map((id) => ({ id })));
  await drive(queue.evaluate(assessment, cloud), {
    onTick: (at) => {
      if (at === 500) queue.stop();
    },
  });
  assert.deepEqual(s.bundles.map((b) => b.sheet.processing_status), ["done", "done", "done", "queued", "queued", "queued"]);
  assert.deepEqual(s.modelCalls, ["sheets/s1.jpg", "sheets/s2.jpg", "sheets/s3.jpg"]);
  assert.deepEqual(s.statuses, ["processing", "ready"]);
});

test("a run where every sheet fails ends ready with each sheet in error", async (t) => {
  clock(t);
  const s = store([{ id: "s1" }, { id: "s2" }, { id: "s3" }], { model: () => "no answer" });
  await drive(queue.evaluate(assessment, cloud));
  for (const b of s.bundles) {
    assert.equal(b.sheet.processing_status, "error");
    assert.equal(b.sheet.error_message, "No JSON object found in model response: no answer");
  }
  assert.deepEqual(s.statuses, ["processing", "ready"]);
  assert.equal(queue.runState().failed, 3);
});

test("a second start while a run is active does nothing", async (t) => {
  clock(t);
  const s = store(five());
  const first = queue.evaluate(assessment, local);
  await flush();
  const listed = s.listed;
  await queue.evaluate({ ...assessment, id: "a-2" }, cloud);
  await queue.preprocess(assessment, cloud);
  assert.equal(s.listed, listed);
  await drive(first);
  assert.equal(s.maxInFlight, 1);
  assert.equal(queue.runState().assessmentId, "a-1");
});

test("run again takes exactly the given sheets that have pages, whatever their state", async (t) => {
  clock(t);
  const s = store([{ id: "s1", processing_status: "done" }, { id: "s2" }, { id: "empty" }]);
  s.bundles[2].pages = [];
  await drive(queue.evaluate(assessment, cloud, ["s1", "empty"]));
  assert.deepEqual(s.modelCalls, ["sheets/s1.jpg"]);
  assert.equal(s.status("s2"), "queued");
});

test("the model check and the grading model of a selection", async () => {
  const { PROBLEMS, gradingModel, modelProblem, workersFor } = await import("../../web/grading/model.js");
  const cases = [
    // model, catalogue inputs, own key active, problem
    [null, undefined, false, PROBLEMS.none],
    [null, undefined, true, null],
    [{ provider: "openrouter", model: "" }, undefined, false, PROBLEMS.none],
    [{ provider: "llamacpp", model: "tiny" }, ["text"], false, PROBLEMS.blindLocal],
    [{ provider: "openrouter", model: "text-only" }, ["text"], false, PROBLEMS.blind],
    [{ provider: "openrouter", model: "text-only" }, ["text"], true, null],
    [{ provider: "ollama", model: "llama3" }, ["text"], false, null],
    [{ provider: "openrouter", model: "vision" }, ["text", "image"], false, null],
    [{ provider: "openrouter", model: "unlisted" }, undefined, false, null],
  ];
  for (const [model, inputModalities, ownKeyActive, problem] of cases) {
    assert.equal(modelProblem(model, { inputModalities, ownKeyActive }), problem, JSON.stringify([model, inputModalities, ownKeyActive]));
  }
  assert.equal(gradingModel({ provider: "llamacpp", model: "/models/Qwen-VL.GGUF" }).model, "Qwen-VL");
  assert.equal(gradingModel({ provider: "openrouter", model: "vendor/vision:online" }).model, "vendor/vision");
  assert.deepEqual([workersFor({ provider: "openrouter" }), workersFor({ provider: "llamacpp" }), workersFor({ provider: "ollama" })], [3, 1, 1]);
});
