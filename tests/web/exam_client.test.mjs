// The exam client against the fake exam backend and the real commands (temp files, open_file,
// the AI usage report) through a dozezaviv-invoke child; the desktop opener is a recording script.
import assert from "node:assert/strict";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { FakeBackend, InvokeChild, installPage, recordingOpener, transportOver, until } from "./kit.mjs";

installPage();
const { setTransport } = await import("../../web/bridge.js");
const { noteSignIn } = await import("../../web/exam/app_context.js");
const { downloadAddress } = await import("../../web/exam/backend.js");
const client = await import("../../web/exam/exam_client.js");

const backend = new FakeBackend();
const opener = recordingOpener();
let child;

before(async () => {
  await backend.ready;
  child = new InvokeChild({ env: { DOZEZAVIV_BACKEND_URL: backend.url, PATH: `${opener.bin}:${process.env.PATH}` } });
  setTransport(transportOver(child, { backendUrl: backend.url }));
  await backend.seed({ profile: { email: "t@school.test", user_type: "institution_faculty" } });
  noteSignIn({ license: { license_key: "KEY-1" } });
});

after(async () => {
  await child.close();
  await backend.close();
  opener.remove();
});

const file = (name, text = "content") => new File([text], name, { type: "application/octet-stream" });
const requestsTo = async (method, path) => (await backend.requests()).filter((r) => r.method === method && path.test(r.path));

test("creating with two extra files of which one fails gives one attachment and one failed upload", async () => {
  await backend.clear();
  await backend.fail("POST", "/api/upload", 1, 1);
  const result = await client.createExamWithAttachment({
    form: { title: "  Essay  ", max_score: 100 }, additionalFiles: [file("a.pdf"), file("b.pdf")],
  });
  assert.equal(result.failedUploads, 1);
  assert.equal(result.attachmentUrls.length, 1);
  const [created] = await requestsTo("POST", /^\/api\/exams$/);
  const body = JSON.parse(created.body);
  assert.deepEqual(body.attachments, result.attachmentUrls);
  assert.equal(body.title, "Essay");
  assert.equal(body.license_key, "KEY-1");
});

test("a failed group assignment names the exam, which stays created", async () => {
  await backend.fail("POST", "/api/exams/[^/]+/assign-groups", 1);
  const before = (await backend.records()).exams.length;
  await assert.rejects(client.createExamWithAttachment({ form: { title: "Quiz 4" }, groupIds: ["g-1"] }),
    { message: "Exam “Quiz 4” was created but group assignment failed: Internal error" });
  assert.equal((await backend.records()).exams.length, before + 1);
});

test("a resubmission request sends -1 and no files", async () => {
  await backend.seed({ submissions: [{ id: "sub-9", exam_id: "exam-9", status: "submitted" }] });
  await backend.clear();
  await client.requestResubmission("sub-9", "exam-9", "Show your working");
  const [grade] = await requestsTo("POST", /^\/api\/grade-submission$/);
  assert.deepEqual(JSON.parse(grade.body),
    { license_key: "KEY-1", submission_id: "sub-9", score: -1, feedback: "Show your working", feedback_attachments: [] });
  assert.equal((await requestsTo("POST", /^\/api\/upload$/)).length, 0);
});

test("download addresses carry the account key only under the backend", () => {
  const base = "https://exams.example.test/base";
  const cases = [
    { name: "bare id", ref: "f-1", want: `${base}/api/files/download/f-1?license_key=K%201` },
    { name: "reference JSON", ref: JSON.stringify({ id: "f-2", original_filename: "a.pdf" }), want: `${base}/api/files/download/f-2?license_key=K%201` },
    { name: "file_url with a query", ref: { id: "f-3", file_url: `${base}/api/files/download/f-3?v=2` }, want: `${base}/api/files/download/f-3?v=2&license_key=K%201` },
    { name: "a token kept", ref: `${base}/api/files/download/f-4?token=abc`, want: `${base}/api/files/download/f-4?token=abc` },
    { name: "a license_key kept", ref: `${base}/api/files/download/f-5?license_key=OTHER`, want: `${base}/api/files/download/f-5?license_key=OTHER` },
    { name: "relative file_url", ref: { id: "f-6", file_url: "/base/api/files/download/f-6" }, want: `${base}/api/files/download/f-6?license_key=K%201` },
    { name: "another host untouched", ref: "https://cdn.other.test/base/x.pdf", want: "https://cdn.other.test/base/x.pdf" },
    { name: "same host outside the base path", ref: "https://exams.example.test/elsewhere/x.pdf", want: "https://exams.example.test/elsewhere/x.pdf" },
    { name: "another port untouched", ref: "https://exams.example.test:8443/base/x.pdf", want: "https://exams.example.test:8443/base/x.pdf" },
  ];
  for (const c of cases) assert.equal(downloadAddress(c.ref, "K 1", base), c.want, c.name);
});

test("the AI gate follows the exam's policy", () => {
  const tab = (n) => `tab-${n}`;
  const policyCases = [
    { name: "no context", policy: undefined, kind: "cloud", ok: true },
    { name: "switched off", policy: { allowed: false }, kind: "local", reason: "AI is switched off for “Exam A”. Your instructor wants this one done without it." },
    { name: "local only, cloud asked", policy: { allowed: true, model_tier: "local" }, kind: "cloud", reason: "Only local AI models are allowed in “Exam A”. Switch to a local model in the AI panel." },
    { name: "local only, local asked", policy: { allowed: true, model_tier: "local" }, kind: "local", ok: true },
    { name: "cloud only, local asked", policy: { allowed: true, model_tier: "cloud" }, kind: "local", reason: "Only Cloud AI is allowed in “Exam A”. Switch to a cloud model in the AI panel." },
    { name: "policy as JSON text", policy: JSON.stringify({ allowed: false }), kind: "cloud", reason: "AI is switched off for “Exam A”. Your instructor wants this one done without it." },
    { name: "unknown tier means any", policy: { allowed: true, model_tier: "gpu" }, kind: "cloud", ok: true },
  ];
  policyCases.forEach((c, i) => {
    if (c.policy !== undefined) {
      client.setExamFileContext(tab(i), { kind: "student-exam", exam_id: `exam-${i}`, exam_title: "Exam A", ai_policy: c.policy });
    }
    const gate = client.examAiGate(tab(i), c.kind);
    assert.equal(gate.ok, c.reason === undefined, c.name);
    assert.equal(gate.reason, c.reason, c.name);
  });

  // Three typed prompts are allowed; the fourth is refused. Prompts the system sends are not noted.
  client.setExamFileContext("tab-limit", { kind: "student-exam", exam_id: "exam-limit", exam_title: "Exam B",
    ai_policy: { allowed: true, max_interactions: 3 } });
  const typed = [true, true, true, false];
  typed.forEach((allowed, n) => {
    const gate = client.examAiGate("tab-limit", "cloud");
    assert.equal(gate.ok, allowed, `typed prompt ${n + 1}`);
    if (gate.ok) {
      client.examAiGate("tab-limit", "cloud");  // a system prompt: asked, never noted
      client.noteExamPrompt("exam-limit");
    } else {
      assert.equal(gate.reason, "You have used all 3 AI prompts allowed for “Exam B”.");
    }
  });
});

test("an attachment is written to the temp folder and opened; types that run code and broken projects are refused", async () => {
  const tempDir = join(child.dataDir, "temp");
  const refFor = async (name) => {
    const uploaded = await client.uploadFile(file(name, "payload"));
    return JSON.stringify({ id: uploaded.id, original_filename: name });
  };
  const opened = () => (existsSync(opener.log) ? readFileSync(opener.log, "utf8").trim().split("\n") : []);
  const cases = [
    { name: "notes.pdf", ext: "pdf" },
    { name: "../../x.desktop", refused: true },
    { name: "run.sh", refused: true },
    { name: "script.SH", refused: true },
    { name: "project.vrq", refused: "Downloaded file is not a valid VRQ archive" },
    { name: "archive.tar.gz", ext: "gz" },
    { name: "odd.p-df", ext: "" },
  ];
  for (const c of cases) {
    const before = opened().length;
    const filesBefore = existsSync(tempDir) ? readdirSync(tempDir).length : 0;
    const attempt = client.openExamAttachment(await refFor(c.name));
    if (c.refused) {
      const message = c.refused === true ? "This file type cannot be opened here." : c.refused;
      await assert.rejects(attempt, { message }, c.name);
      assert.equal(opened().length, before, c.name);
      assert.equal(existsSync(tempDir) ? readdirSync(tempDir).length : 0, filesBefore, c.name);
      continue;
    }
    const result = await attempt;
    assert.ok(result.path.startsWith(tempDir + "/"), c.name);
    assert.match(result.path.slice(tempDir.length + 1), /^exam_file[^/]*$/, c.name);
    assert.match(result.path, new RegExp(`_\\d+\\.${c.ext}$`), c.name);
    assert.equal(readFileSync(result.path, "utf8"), "payload");
    // The opener is started and not waited for.
    await until(() => opened().at(-1) === result.path, `${c.name} opened`);
  }
  assert.ok(!existsSync(join(child.dataDir, "..", "x.desktop")));
});
