// The local route against the fake llama-server started by the real start command through a
// dozezaviv-invoke child: started on demand with the first downloaded model and waited for on
// "/health", then asked one chat completion.
import assert from "node:assert/strict";
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, test } from "node:test";

import { InvokeChild, installPage, transportOver } from "./kit.mjs";

installPage();
const { setTransport } = await import("../../web/bridge.js");
const { PROBLEMS, callVisionModel, ensureModelReady } = await import("../../web/grading/model.js");

const freePort = () => new Promise((done) => {
  const server = createServer().listen(0, "127.0.0.1", () => {
    const { port } = server.address();
    server.close(() => done(port));
  });
});

const dataDir = mkdtempSync(join(tmpdir(), "dz-grading-local-"));
mkdirSync(join(dataDir, "server"));
copyFileSync(process.env.DZ_FAKE_LLAMA_SERVER, join(dataDir, "server", "llama-server"));
const starts = join(dataDir, "starts.jsonl");
const chats = join(dataDir, "chats.jsonl");
const child = new InvokeChild({
  dataDir,
  env: {
    FAKE_SERVER_RECORD: starts, FAKE_SERVER_READY_MS: "2000", FAKE_SERVER_CHAT_RECORD: chats,
    FAKE_SERVER_CHAT_REPLY: "```json\n{\"name\":\"Asha\"}\n```",
  },
});
setTransport(transportOver(child));
after(async () => {
  await child.invoke("stop_llama_server", {}).catch(() => {});
  await child.close();
});

const local = { provider: "llamacpp", model: "tiny" };

test("the local server is started with the first downloaded model and waited for until healthy", async () => {
  const port = await freePort();
  await assert.rejects(ensureModelReady(local, { port }), { message: PROBLEMS.noLocalModel });
  const folder = await child.invoke("get_llama_models_dir", {});
  writeFileSync(join(folder, "tiny.gguf"), "model");
  const began = performance.now();
  await ensureModelReady(local, { port });
  assert.ok(performance.now() - began >= 2000, "returned before the server was healthy");
  const args = JSON.parse(readFileSync(starts, "utf8").trim().split("\n").at(-1));
  assert.ok(args.includes(join(folder, "tiny.gguf")), JSON.stringify(args));
  assert.ok(args.includes("16384") && args.includes(String(port)) && args.includes("127.0.0.1"), JSON.stringify(args));
  const status = await child.invoke("llama_server_status", {});
  assert.equal(status.running, true);
  // Running already: nothing is started again.
  await ensureModelReady(local, { port });
  assert.equal(readFileSync(starts, "utf8").trim().split("\n").length, 1);

  const reply = await callVisionModel(local, "Read the name.", [{ mime: "image/jpeg", base64: "AAAA" }]);
  assert.equal(reply, "```json\n{\"name\":\"Asha\"}\n```");
  const body = JSON.parse(readFileSync(chats, "utf8").trim());
  assert.deepEqual(body, {
    model: "tiny", stream: false, temperature: 0.1,
    messages: [{ role: "user", content: [{ type: "text", text: "Read the name." },
      { type: "image_url", image_url: { url: "data:image/jpeg;base64,AAAA" } }] }],
  });
  const preflight = await fetch(`${status.base_url.replace(/\/v1\/?$/, "")}/v1/chat/completions`, {
    method: "OPTIONS", headers: { Origin: "dozezaviv://localhost", "Access-Control-Request-Method": "POST" },
  });
  assert.equal(preflight.headers.get("access-control-allow-origin"), "dozezaviv://localhost");
});
