// The cloud route of the grading model against the fake OpenAI-compatible provider (a
// dz_fake_providers child on loopback): with the account's cloud key from
// get_openrouter_key_secure a POST to the managed provider's "/chat/completions", and with the
// user's own key through the real gateway_chat_once of a dozezaviv-invoke child. The account
// lookups that would reach the maker's backend are scripted.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { after, beforeEach, test } from "node:test";

import { InvokeChild, installPage, transportOver } from "./kit.mjs";

installPage();
const { setTransport } = await import("../../web/bridge.js");
const { callVisionModel, cloudUrl } = await import("../../web/grading/model.js");

const KEY = "sk-managed-cloud-0001";
const REPLY = "```json\n{\"name\":\"Asha\",\"roll_no\":\"7\",\"confidence\":0.9}\n```";
const dir = mkdtempSync(join(tmpdir(), "dz-cloud-route-"));
const record = join(dir, "chats.jsonl");

const provider = spawn(process.env.DZ_FAKE_PROVIDERS, ["--key", KEY, "--reply", REPLY, "--record", record],
  { stdio: ["ignore", "pipe", "inherit"] });
const openaiUrl = await new Promise((resolve) => {
  createInterface({ input: provider.stdout }).on("line", (line) => {
    if (line.startsWith("DOZEZAVIV_GATEWAY_OPENAI_URL=")) resolve(line.split("=")[1]);
  });
});

const child = new InvokeChild();
after(async () => {
  provider.kill("SIGTERM");
  await child.close();
  rmSync(dir, { recursive: true, force: true });
});

// What the scripted account lookups answer.
let cloudKeyAnswer;
let accountKey;
function useTransport() {
  const base = transportOver(child, {
    script: {
      get_system_config: () => ({ license_key: accountKey }),
      get_secure_session_info: () => ({ user_email: "teacher@school.test" }),
      get_user_profile_secure: () => JSON.stringify({ success: true, data: { email: "teacher@school.test" } }),
      get_openrouter_key_secure: () => cloudKeyAnswer,
    },
  });
  setTransport({ ...base, config: Object.freeze({ cloudChatUrl: `${openaiUrl}/` }) });
}
useTransport();

const chats = () => (existsSync(record) ? readFileSync(record, "utf8").trim().split("\n").filter(Boolean).map((line) => JSON.parse(line)) : []);
const cloud = { provider: "openrouter", model: "gpt-fake-vision" };
const image = { mime: "image/jpeg", base64: "AAAA" };

beforeEach(() => {
  rmSync(record, { force: true });
  accountKey = "ACCOUNT-1";
  cloudKeyAnswer = JSON.stringify({ success: true, data: { key: KEY } });
});

test("the managed route posts one chat completion with the account's cloud key to the set address", async () => {
  assert.equal(cloudUrl(), openaiUrl);
  const reply = await callVisionModel(cloud, "Read the name.", [image], 300);
  assert.equal(reply, REPLY.trim());
  assert.deepEqual(chats(), [{
    model: "gpt-fake-vision", max_tokens: 300, temperature: 0.1, stream: false,
    messages: [{ role: "user", content: [{ type: "text", text: "Read the name." },
      { type: "image_url", image_url: { url: "data:image/jpeg;base64,AAAA" } }] }],
  }]);
  const asked = child.calls.filter((call) => call.cmd === "get_openrouter_key_secure").at(-1);
  assert.deepEqual(asked.args, { licenseKey: "ACCOUNT-1", userEmail: "teacher@school.test", deviceFingerprint: null, appId: null });
});

test("the managed route's key answers and refusals", async () => {
  for (const { name, account = "ACCOUNT-1", answer, message } of [
    { name: "key at the top", answer: { key: KEY } },
    { name: "key as bare text", answer: KEY },
    { name: "no key in the answer", answer: JSON.stringify({ success: false }), message: "No cloud access for this account." },
    { name: "nobody signed in", account: "", answer: KEY, message: "Sign in to use cloud models." },
    { name: "a key the provider refuses", answer: { key: "sk-wrong" }, message: /^The model request failed: 401 / },
  ]) {
    accountKey = account;
    cloudKeyAnswer = answer;
    const call = callVisionModel(cloud, "Mark.", [], 100);
    if (message) await assert.rejects(call, { message }, name);
    else assert.equal(await call, REPLY.trim(), name);
  }
});

test("with the user's own key selected, the chat goes through the gateway", async () => {
  await child.invoke("gateway_save_credential", { providerId: "openai", apiKey: KEY, baseUrl: openaiUrl });
  await child.invoke("gateway_select_provider", { providerId: "openai", model: "gpt-fake-vision" });
  const keyAsks = () => child.calls.filter((call) => call.cmd === "get_openrouter_key_secure").length;
  try {
    const asked = keyAsks();
    const reply = await callVisionModel(cloud, "Read the name.", [image], 300);
    assert.equal(reply, REPLY.trim());
    assert.equal(keyAsks(), asked, "the account's cloud key was asked for");
    assert.ok(child.calls.some((call) => call.cmd === "gateway_chat_once" && !call.scripted));
    const [body] = chats();
    assert.equal(body.model, "gpt-fake-vision");
    assert.equal(body.max_tokens, 300);
    assert.equal(body.temperature, 0.1);
    assert.deepEqual(body.messages[0].content[1], { type: "image_url", image_url: { url: "data:image/jpeg;base64,AAAA" } });
  } finally {
    await child.invoke("gateway_delete_credential", { providerId: "openai" });
  }
});
