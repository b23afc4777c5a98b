// The rules of the exam screens (durations, default devices, the timeline's seek, the student
// status, export names, the gate's texts, store and prober), and the player's system-player
// fallback through the real dispatcher, the fake exam backend and a recording xdg-open.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, mock, test } from "node:test";

import { FakeBackend, InvokeChild, installPage, recordingOpener, transportOver, until } from "./kit.mjs";

installPage();
const { setTransport } = await import("../../web/bridge.js");
const { noteSignIn } = await import("../../web/exam/app_context.js");
const { describeNotifications } = await import("../../web/exam/exam_client.js");
const rules = await import("../../web/exam/screen_rules.js");
const { createGateStore, createProber } = await import("../../web/exam/gate.js");
const { openInSystemPlayer } = await import("../../web/exam/player.js");
const { buildContainer, summariseSheet } = await import("../../web/exam/project_container.js");

test("durations are written as the exam screens write them", () => {
  const cases = [[null, "—"], [undefined, "—"], ["x", "—"], [0, "0s"], [7.4, "7s"], [59.6, "1m 00s"], [125, "2m 05s"],
    [3600, "1h 00m 00s"], [3723, "1h 02m 03s"]];
  for (const [value, text] of cases) assert.equal(rules.formatDuration(value), text, String(value));
});

test("default devices keep a listed remembered index and fall back by name otherwise", () => {
  const lists = {
    cameras: [{ index: "0", name: "OBS Virtual Camera" }, { index: "1", name: "Integrated Webcam" }, { index: "2", name: "USB cam" }],
    microphones: [{ index: "a", name: "Zoom audio" }, { index: "b", name: "Headset" }],
    screens: [{ index: ":0", name: "Screen :0" }],
  };
  const cases = [
    [{}, { camera: "1", microphone: "b", screen: ":0" }],
    [{ camera: "2", screen: ":0" }, { camera: "2", microphone: "b", screen: ":0" }],
    [{ camera: "9", microphone: "zz", screen: ":5" }, { camera: "1", microphone: "b", screen: ":0" }],
  ];
  for (const [preferred, choice] of cases) assert.deepEqual(rules.defaultDevices(lists, preferred), choice, JSON.stringify(preferred));
  assert.deepEqual(rules.defaultDevices({ cameras: [{ index: "0", name: "iPhone" }] }, {}), { camera: "0", microphone: null, screen: null });
});

test("a timeline event seeks into its part two seconds early", () => {
  const cases = [[500, 3, { part: 2, position: 18 }], [1, 3, { part: 0, position: 0 }], [-5, 2, { part: 0, position: 0 }],
    [2000, 2, { part: 1, position: 1758 }]];
  for (const [t, count, target] of cases) assert.deepEqual(rules.seekTarget(t, count), target, `${t}/${count}`);
  const bundle = rules.parseBundle({ started_at: "2026-01-01T00:00:00Z", recordings: [{}, {}, {}],
    events: [{ type: "focus_lost", at: "2026-01-01T00:08:20Z" }, { type: "segment_uploaded", at: "2026-01-01T00:01:00Z" },
      { type: "focus_gained", at: "2026-01-01T00:09:00Z", detail: { away_seconds: 40 } },
      { type: "recorder_error", at: "bad", detail: { error: "x".repeat(200) } }] });
  const rows = rules.timelineRows(bundle);
  assert.deepEqual(rows.map((r) => [r.offset, r.text, r.amber]), [
    [500, "Left the app", true], [540, "Back in the app after 40s", false], [null, `Recorder error: ${"x".repeat(120)}`, true]]);
});

test("bundles are read leniently", () => {
  assert.equal(rules.parseBundle("{broken"), null);
  assert.equal(rules.parseBundle(42), null);
  assert.equal(rules.parseBundle([]), null);
  assert.deepEqual(rules.parseBundle("{}"), { recordings: [], events: [], recorder_error: null });
});

test("a student's exam status follows the first rule that matches", () => {
  const now = Date.parse("2026-06-01T12:00:00Z");
  const at = (hours) => new Date(now + hours * 3600_000).toISOString();
  const cases = [
    [{ max_score: 10 }, { status: "graded", score: 7 }, { status: "graded", score: 7, max: 10 }],
    [{}, { status: "resubmission_required" }, { status: "resubmission_required" }],
    [{ due_date: at(-1) }, { status: "voided" }, { status: "voided" }],
    [{}, null, { status: "available" }],
    [{ due_date: at(-1), allow_late_submission: true, late_penalty_percentage: 10 }, null, { status: "overdue", penalty: 10 }],
    [{ due_date: at(-1), allow_late_submission: false }, null, { status: "expired" }],
    [{ due_date: at(5) }, null, { status: "expiring" }],
    [{ due_date: at(72) }, null, { status: "upcoming" }],
    [{ due_date: at(24 * 30) }, null, { status: "available" }],
  ];
  for (const [exam, submission, status] of cases) assert.deepEqual(rules.studentExamStatus(exam, submission, now), status, JSON.stringify([exam, submission]));
});

test("export names come from the reply, else from the title, the format and the date", () => {
  const day = new Date(2026, 2, 4);
  const cases = [
    [null, "Mid <term> 2!", "summary", "Mid__term__2__summary_2026-03-04.csv"],
    ["", "Ünit", "detailed", "_nit_detailed_2026-03-04.csv"],
    ['attachment; filename="results.csv"', "T", "summary", "results.csv"],
    ['attachment; filename="../../evil.csv"', "T", "summary", "evil.csv"],
  ];
  for (const [disposition, title, format, name] of cases) assert.equal(rules.exportFileName(disposition, title, format, day), name);
});

test("reminders show at most three published exams still ahead, earliest first", () => {
  const now = Date.parse("2026-06-01T00:00:00Z");
  const exams = [
    { id: 1, status: "published", due_date: "2026-06-09T00:00:00Z" }, { id: 2, status: "draft", due_date: "2026-06-02T00:00:00Z" },
    { id: 3, status: "published", due_date: "2026-05-01T00:00:00Z" }, { id: 4, status: "published" },
    { id: 5, status: "published", due_date: "2026-06-03T00:00:00Z" }, { id: 6, status: "published", due_date: "2026-06-05T00:00:00Z" },
  ];
  assert.deepEqual(rules.upcomingExams(exams, now).map((e) => e.id), [5, 6, 1]);
});

test("e-mail counts of an assignment are described in one text", () => {
  const cases = [
    [{ students_emailed: 3, guardians_emailed: 1 }, "Emailed 3 students and 1 guardian"],
    [{ students_emailed: 1, students_without_email: 2, failed: 1 }, "Emailed 1 student. 2 students have no email on file. 1 email failed"],
    [{ students_without_email: 1 }, "1 student has no email on file"],
    [{}, ""],
  ];
  for (const [counts, text] of cases) assert.equal(describeNotifications(counts), text);
});

test("the gate's texts follow the exam's requirements and the platform", () => {
  assert.match(rules.gateIntro({ screen: true }), /Your screen is recorded/);
  assert.match(rules.gateIntro({ screen: true, camera: true, microphone: true }), /Your screen, camera, microphone are recorded/);
  const cases = [
    ["linux", "denied", rules.LINUX_SCREEN_NOTE], ["macos", "denied", /^macOS: turn on Duzive/], ["windows", "denied", null],
    ["linux", "granted", null], ["macos", "notDetermined", null],
  ];
  for (const [platform, state, note] of cases) {
    const got = rules.screenNote(platform, state);
    if (note instanceof RegExp) assert.match(got, note); else assert.equal(got, note, `${platform}/${state}`);
  }
  const lists = { cameras: [], microphones: [{ index: "0", name: "m" }], screens: [] };
  assert.equal(rules.missingDeviceWarning({ screen: true, camera: true, microphone: true }, lists, { microphone: "0" }, "linux"),
    `No screen capture device: ${rules.LINUX_SCREEN_NOTE} Connect a camera.`);
});

test("Start exam needs every permission, a working chosen device and no refresh", () => {
  const base = {
    requirements: { screen: true, camera: false, microphone: false }, report: { screen: "granted", camera: "denied", microphone: "denied" },
    engine: { available: true }, lists: { screens: [{ index: ":0" }], cameras: [], microphones: [] }, choice: { screen: ":0" },
    probes: { screen: "ok" }, refreshing: false,
  };
  const cases = [
    [{}, true], [{ refreshing: true }, false], [{ report: null }, false], [{ report: { screen: "denied" } }, false],
    [{ report: { screen: "notApplicable" } }, true], [{ engine: { available: false } }, false], [{ probes: { screen: "checking" } }, false],
    [{ choice: { screen: null } }, false], [{ requirements: { screen: true, camera: true } }, false],
  ];
  for (const [change, ready] of cases) assert.equal(rules.canStart({ ...base, ...change }), ready, JSON.stringify(change));
});

test("a stored project is summed up and packed as a template, a hand-in or the minimal container", () => {
  const sheet = { store: {
    "page:1": { typeName: "page" }, "page:2": { typeName: "page" },
    "shape:a": { typeName: "shape", type: "VrqImage", props: { src: "user/images/a.png" } },
    "shape:b": { typeName: "shape", type: "image", props: { url: "user/images/a.png" } },
    "shape:c": { typeName: "shape", type: "geo", props: { src: "not-an-image" } },
    "asset:d": { typeName: "asset", type: "image", props: { src: "projects/p/assets/d.jpg" } },
  } };
  const cases = [
    [sheet, { pages_count: 2, shapes_count: 3, assets: ["user/images/a.png", "projects/p/assets/d.jpg"] }],
    [JSON.stringify(sheet), { pages_count: 2, shapes_count: 3, assets: ["user/images/a.png", "projects/p/assets/d.jpg"] }],
    ["{broken", { pages_count: 1, shapes_count: 0, assets: [] }], [null, { pages_count: 1, shapes_count: 0, assets: [] }],
  ];
  for (const [input, summary] of cases) assert.deepEqual(summariseSheet(input), summary, String(input).slice(0, 20));

  const now = new Date("2026-02-03T04:05:06Z");
  const project = { id: "p1", name: "Lab <b>", orientation: null, sheet: JSON.stringify(sheet) };
  const user = { email: "t@s.test", userType: "institution_faculty", profile: { full_name: "Tess", employee_id: "E7", student_id: "S9" } };
  const template = buildContainer({ project, user, kind: "template", exam: { title: "Quiz" }, now });
  assert.deepEqual(template.metadata.project, { name: "Lab <b>", id: "p1", orientation: "L", pages_count: 2, shapes_count: 3, assets_count: 2 });
  assert.deepEqual(template.metadata.exam_template, { exam_title: "Quiz", created_for_exam: true, template_type: "faculty_provided" });
  assert.equal(template.metadata.author.faculty_id, "E7");
  assert.deepEqual(Object.keys(template.metadata).slice(3), ["timestamps", "version", "author_name", "author_email", "created_at", "project_name", "thumbnail"]);
  assert.deepEqual(template.editor_state, sheet);
  assert.equal(template.assets.length, 2);

  const handIn = buildContainer({ project, user, kind: "submission", exam: { id: "e1", title: "Quiz" }, now });
  assert.deepEqual(handIn.metadata.exam_submission, { exam_id: "e1", exam_title: "Quiz", submitted_at: now.toISOString(), submission_type: "vrq_file_with_form" });
  assert.equal(handIn.metadata.author.student_id, "S9");
  assert.equal(handIn.metadata.project.orientation, "portrait");
  assert.equal(handIn.metadata.exam_template, undefined);

  const minimal = buildContainer({ project, user, kind: "template", fallback: true, now });
  assert.equal(minimal.metadata.exam_template.template_type, "faculty_provided_fallback");
  assert.deepEqual([minimal.editor_state, minimal.assets, minimal.metadata.project.assets_count], [{}, [], 0]);
});

test("a second ask refuses the first, and finish answers the second", async () => {
  const store = createGateStore();
  const first = store.ask("One", { screen: true, camera: false, microphone: false });
  const second = store.ask("Two", { screen: true });
  assert.deepEqual(await first, { ok: false, devices: {} });
  assert.equal(store.state.examTitle, "Two");
  store.finish({ ok: true, devices: { screen: ":0" } });
  assert.deepEqual(await second, { ok: true, devices: { screen: ":0" } });
  assert.equal(store.state.open, false);
});

test("two camera changes within 350 ms probe only the final device, and the result is cached", async () => {
  mock.timers.enable({ apis: ["setTimeout"] });
  try {
    const probed = [];
    const prober = createProber({ probe: async (kind, index) => { probed.push(`${kind}:${index}`); return index === "2" ? { ok: true } : { ok: false, error: "busy" }; } });
    const required = { camera: true, microphone: false, screen: false };
    prober.update(required, { camera: "1", microphone: "m" });
    assert.deepEqual(prober.statuses, { camera: "checking", microphone: null, screen: null });
    mock.timers.tick(200);
    prober.update(required, { camera: "2" });
    mock.timers.tick(349);
    assert.deepEqual(probed, []);
    mock.timers.tick(1);
    await until(() => prober.statuses.camera === "ok", "the probe");
    assert.deepEqual(probed, ["camera:2"]);
    prober.update(required, { camera: "2" });
    assert.equal(prober.statuses.camera, "ok");
    mock.timers.tick(400);
    assert.deepEqual(probed, ["camera:2"]);
  } finally {
    mock.timers.reset();
  }
});

// ---- The player's system-player fallback ----------------------------------------------------------

const backend = new FakeBackend();
const opener = recordingOpener();
let child;

before(async () => {
  await backend.ready;
  child = new InvokeChild({ env: { DOZEZAVIV_BACKEND_URL: backend.url, PATH: `${opener.bin}:${process.env.PATH}` } });
  setTransport(transportOver(child, { backendUrl: backend.url }));
  noteSignIn({ license: { license_key: "SCREENS-1" } });
});

after(async () => {
  await child?.close();
  await backend.close();
  opener.remove();
});

test("a recording is opened from a temporary .mp4 file whatever name the backend gave it", async () => {
  await backend.seed({ uploads: [{ id: "file-rec", file_url: "/api/files/download/file-rec", original_filename: "../../x.desktop" }] });
  const recording = { ref: { id: "file-rec", original_filename: "../../x.desktop" }, original_filename: "../../x.desktop", segment: 1 };
  const path = await openInSystemPlayer(recording);
  assert.match(path, /\/exam_recording[^/]*\.mp4$/);
  assert.equal(readFileSync(path, "utf8"), "file bytes");
  assert.ok(!path.includes(".."));
  assert.equal(dirname(path), join(child.dataDir, "temp"), "the data folder's temp folder");
  await until(() => existsSync(opener.log) && readFileSync(opener.log, "utf8").includes(path), "the system player");
});

test("a timeline event 500 s in loads part 3 of the recording and plays it from 18 s", async () => {
  const { Window } = await import("../mcp_sdk/node_modules/happy-dom/lib/index.js");
  const win = new Window({ url: "http://localhost/" });
  // This system plays H.265, so the player shows its video element.
  win.HTMLMediaElement.prototype.canPlayType = () => "probably";
  win.HTMLMediaElement.prototype.load = function load() {};
  win.HTMLMediaElement.prototype.play = function play() { this.playCalls = (this.playCalls ?? 0) + 1; return Promise.resolve(); };
  const { createPlayer } = await import("../../web/exam/player.js");
  const bundle = {
    started_at: "2026-01-01T00:00:00Z",
    recordings: [1, 2, 3].map((segment) => ({ ref: { id: `r${segment}` }, segment })),
    events: [{ type: "focus_lost", at: "2026-01-01T00:08:20Z" }],
    focus_lost_count: 1,
  };
  const player = createPlayer(bundle, { doc: win.document });
  win.document.body.append(player);
  const video = player.querySelector("video");
  assert.ok(video, "the player shows a video");
  assert.match(video.src, /\/api\/files\/download\/r1/);
  player.querySelector(".timeline button").click();
  assert.match(video.src, /\/api\/files\/download\/r3/);
  assert.equal(player.querySelector("header span").textContent, "part 3 of 3");
  video.dispatchEvent(new win.Event("loadedmetadata"));
  assert.equal(video.currentTime, 18);
  assert.equal(video.playCalls, 1);
  await win.happyDOM.close();
});

test("the H.265 notice names the system's decoder and part sizes are whole megabytes", () => {
  const notices = [
    [null, "linux", "This system cannot play H.265 video inside Duzive (install GStreamer's libav decoder, gstreamer1.0-libav)."],
    [null, "other", "This system cannot play H.265 video inside Duzive (Windows needs the HEVC Video Extension)."],
    ["the video codec is not supported by this system", "linux", "This recording could not be played here (the video codec is not supported by this system)."],
  ];
  for (const [error, platform, text] of notices) assert.equal(rules.hevcNotice(error, platform), text, `${error} ${platform}`);
  const sizes = [[null, null], [0, null], [-5, null], ["x", null], [1, 1], [1_572_864, 2], [10 * 1_048_576, 10]];
  for (const [bytes, megabytes] of sizes) assert.equal(rules.sizeMegabytes(bytes), megabytes, String(bytes));
});
