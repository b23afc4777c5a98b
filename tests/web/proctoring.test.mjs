// The proctoring driver with the real recorder (ffmpeg's lavfi test sources), the fake exam
// backend and node's mock timers for the 30-second upload timer and the clock of focus changes.
import assert from "node:assert/strict";
import { existsSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, beforeEach, mock, test } from "node:test";

import { FakeBackend, InvokeChild, installPage, transportOver, until } from "./kit.mjs";

installPage();
const { setTransport } = await import("../../web/bridge.js");
const { noteSignIn } = await import("../../web/exam/app_context.js");
const driver = await import("../../web/exam/proctoring.js");

const backend = new FakeBackend();
let child;
// Scripted answers for proctor_status, by session, laid over the real one.
const statusScript = new Map();

const SCREEN_ONLY = { screen: true, camera: false, microphone: false };
const calls = (cmd) => child.calls.filter((c) => c.cmd === cmd);
const events = (kind) => calls("proctor_event").filter((c) => c.args.kind === kind);
const sessionDir = (session) => join(child.dataDir, "exam_recordings", session);
const videos = (session) => (existsSync(sessionDir(session)) ? readdirSync(sessionDir(session)).filter((f) => f.endsWith(".mp4")) : []);

before(async () => {
  await backend.ready;
  child = new InvokeChild({ env: { DOZEZAVIV_BACKEND_URL: backend.url, DOZEZAVIV_PROCTOR_CAPTURE: "lavfi" } });
  setTransport(transportOver(child, {
    backendUrl: backend.url,
    script: {
      async proctor_status(args) {
        const real = await child.invoke("proctor_status", args);
        const script = statusScript.get(args.session);
        return script ? script(real) : real;
      },
    },
  }));
  noteSignIn({ license: { license_key: "PROC-1" } });
});

after(async () => {
  const active = driver.getActiveRecording();
  if (active) await driver.finishExamRecording({ examId: active.examId });
  await child.close();
  await backend.close();
});

beforeEach(() => {
  mock.timers.reset();
  mock.timers.enable({ apis: ["setInterval", "Date"], now: Date.parse("2026-03-01T09:00:00Z") });
});

// Runs the upload timer once and waits for its pass to end.
async function tickUploadTimer() {
  mock.timers.tick(30_000);
  await until(() => !driver.activeState()?.uploading, "the upload pass");
}

test("the same exam starts once, and another exam supersedes it", async () => {
  const startsBefore = calls("proctor_start").length;
  const a1 = await driver.startExamRecording({ id: "exam-a", title: "A" }, {}, SCREEN_ONLY);
  const a2 = await driver.startExamRecording({ id: "exam-a", title: "A" }, {}, SCREEN_ONLY);
  assert.equal(a2.session, a1.session);
  assert.equal(calls("proctor_start").length, startsBefore + 1);

  const b = await driver.startExamRecording({ id: "exam-b", title: "B" }, {}, SCREEN_ONLY);
  assert.notEqual(b.session, a1.session);
  assert.deepEqual(calls("proctor_stop").map((c) => c.args), [{ session: a1.session, reason: "superseded" }]);
  assert.deepEqual(driver.getActiveRecording(), { session: b.session, examId: "exam-b" });
  assert.equal(await driver.startExamRecording({ id: "x" }, {}, { screen: false }), null);
  await driver.finishExamRecording({ examId: "exam-b" });
});

test("leaving the window for 3 and 4 seconds counts two absences of 7 seconds", async () => {
  await driver.startExamRecording({ id: "exam-f", title: "F" }, {}, SCREEN_ONLY);
  for (const seconds of [3, 4]) {
    window.dispatchEvent(new Event("blur"));
    mock.timers.tick(seconds * 1000);
    window.dispatchEvent(new Event("focus"));
  }
  const bundle = await driver.finishExamRecording({ examId: "exam-f" });
  assert.equal(bundle.focus_lost_count, 2);
  assert.equal(bundle.total_focus_lost_seconds, 7);
  assert.deepEqual(events("focus_gained").slice(-2).map((c) => c.args.detail), [{ away_seconds: 3 }, { away_seconds: 4 }]);
});

test("61 seconds of tiny segments give one stall event and one window event", async () => {
  const status = await driver.startExamRecording({ id: "exam-s", title: "S" }, {}, SCREEN_ONLY);
  statusScript.set(status.session, (real) => ({
    ...real, running: true, elapsed_seconds: 61, segments: [{ path: "seg_000.mp4", size: 900, complete: false, uploaded: false }],
  }));
  let windowEvents = 0;
  window.addEventListener("exam-recording-stalled", () => { windowEvents += 1; });
  await tickUploadTimer();
  await tickUploadTimer();
  assert.deepEqual(events("recording_stalled").map((c) => c.args.detail), [{ elapsed: 61, largest_segment_bytes: 900 }]);
  assert.equal(windowEvents, 1);
  statusScript.delete(status.session);
  await driver.finishExamRecording({ examId: "exam-s" });
});

test("an upload that fails and later succeeds leaves one failed segment and the files", async () => {
  const status = await driver.startExamRecording({ id: "exam-u", title: "U" }, {}, SCREEN_ONLY);
  // A finished segment in the session's folder, as the recorder leaves one every few minutes.
  const early = join(sessionDir(status.session), "seg_900.mp4");
  await until(() => videos(status.session).length > 0, "the recorder's first segment");
  writeFileSync(early, Buffer.alloc(4096, 7));
  statusScript.set(status.session, (real) => ({
    ...real, segments: [{ path: early, size: 4096, complete: true, uploaded: false }, ...real.segments],
  }));
  await backend.fail("POST", "/api/upload", 1);
  await tickUploadTimer();
  assert.equal(driver.activeState().failed, 1);
  await tickUploadTimer();
  assert.equal(driver.activeState().uploadedRefs.length, 1);
  statusScript.delete(status.session);

  const bundle = await driver.finishExamRecording({ examId: "exam-u" });
  assert.equal(bundle.failed_segments, 1);
  assert.ok(bundle.recordings.length >= 1);
  assert.equal(calls("proctor_cleanup").filter((c) => c.args.session === status.session).length, 0);
  assert.ok(videos(status.session).length >= 2, "the local files stay");
  assert.deepEqual(events("segment_upload_failed").map((c) => c.args.detail.path), [early]);
});

test("a clean finish uploads the recording, reports the bundle and cleans up", async () => {
  const status = await driver.startExamRecording({ id: "exam-c", title: "C" }, {}, SCREEN_ONLY);
  await until(() => videos(status.session).length > 0, "the recorder's first segment");
  const bundle = await driver.finishExamRecording({ examId: "exam-c", submissionId: "sub-c" });
  assert.equal(bundle.recorder_error, null);
  assert.equal(bundle.failed_segments, 0);
  assert.equal(bundle.recordings.length, 1);
  assert.match(bundle.recordings[0].ref, /"mime_type":"video\/mp4"/);
  assert.ok(bundle.events.some((e) => e.type === "recording_started"));
  await until(() => videos(status.session).length === 0, "the cleanup");
  const uploads = (await backend.requests()).filter((r) => r.path === "/api/upload");
  assert.ok(uploads.at(-1).parts.some((p) => p.filename === "proctoring_exam-c_001.mp4"));
  await until(async () => (await backend.records()).attempt_events.some((e) =>
    e.exam_id === "exam-c" && e.body.events[0]?.type === "bundle_ready"), "the bundle_ready event");
});
