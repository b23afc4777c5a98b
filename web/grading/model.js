// The grading model and the three routes to it: the cloud provider (through the gateway when the
// user's own key is active, else the managed provider with the account's cloud key), the local
// LLM server (started on demand and waited for), and a local Ollama server. Every call is one
// non-streamed chat completion with one user message and temperature 0.1.
import { invoke, pageConfig } from "../bridge.js";
import { currentAccountKey, currentUser } from "../exam/app_context.js";
import { MAX_TOKENS } from "./prompts.js";

export const VISION_TIMEOUT_MS = 600_000;
export const HEALTH_POLL_MS = 1500;
export const HEALTH_LIMIT_MS = 180_000;
const TEMPERATURE = 0.1;
const DEFAULT_CLOUD_URL = "https://openrouter.ai/api/v1";

export const PROBLEMS = Object.freeze({
  none: "Pick an AI model first.",
  blindLocal: "This local model cannot read images. Pick a local model made for images, an Ollama vision model, or a cloud model.",
  blind: "This model cannot read images. Pick one that accepts images.",
  noLocalModel: "No local model is downloaded yet. Download one from the AI chat window, or pick a cloud model.",
  notLoaded: "The local AI did not finish loading the model. Try a smaller model, or start it from the AI chat window.",
});

// The user's own provider key, when one is connected, selected and has a model chosen:
// {providerId, model}; else null. Reads the gateway's state (a failure counts as none).
export async function ownKey() {
  let state;
  try {
    state = await invoke("gateway_state");
  } catch {
    return null;
  }
  const selected = state?.selected;
  const connected = Array.isArray(state?.connected) && state.connected.some((row) => row?.id === selected);
  return connected && typeof state?.model === "string" && state.model ? { providerId: selected, model: state.model } : null;
}

// The grading model of a chat-model selection {provider, model, modelPath?} as the grading calls
// use it: a local model file's name without folder and ".gguf", a cloud id without ":online".
export function gradingModel(selection) {
  if (!selection?.provider || !selection?.model) return selection?.provider ? { ...selection, model: "" } : null;
  let model = String(selection.model);
  if (selection.provider === "llamacpp") model = model.split(/[\\/]/).pop().replace(/\.gguf$/i, "");
  if (selection.provider === "openrouter") model = model.replace(/:online$/, "");
  return { ...selection, model };
}

// The problem that stops model work, or null. `inputModalities` is the catalogue entry's list of
// accepted inputs (absent: any); an Ollama model and the own-key route are never judged blind.
export function modelProblem(model, { inputModalities, ownKeyActive = false } = {}) {
  const ownKeyRoute = ownKeyActive && (!model?.provider || model.provider === "openrouter");
  if (!model?.model && !ownKeyRoute) return PROBLEMS.none;
  if (model?.provider === "ollama" || ownKeyRoute) return null;
  if (Array.isArray(inputModalities) && inputModalities.length > 0 && !inputModalities.includes("image")) {
    return model.provider === "llamacpp" ? PROBLEMS.blindLocal : PROBLEMS.blind;
  }
  return null;
}

export const workersFor = (model) => (model?.provider === "openrouter" ? 3 : 1);

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

async function healthy(base) {
  try {
    const reply = await fetch(`${base}/health`);
    return reply.ok;
  } catch {
    return false;
  }
}

// Makes sure the local LLM server answers before model work; does nothing for other providers.
// The server listens on 127.0.0.1:8080 (`port` lets a test choose another).
export async function ensureModelReady(model, { port = 8080 } = {}) {
  if (model?.provider !== "llamacpp") return;
  try {
    if ((await invoke("llama_server_status"))?.running) return;
  } catch {
    // An unanswered status counts as not running.
  }
  let path = model.modelPath ?? null;
  if (!path) {
    let files = [];
    try {
      files = await invoke("list_llama_models");
    } catch {
      files = [];
    }
    const list = Array.isArray(files) ? files : [];
    path = (list.find((file) => file?.vision) ?? list[0])?.path ?? null;
  }
  if (!path) throw new Error(PROBLEMS.noLocalModel);
  const started = await invoke("start_llama_server", {
    modelPath: path, host: "127.0.0.1", port, ctxSize: 16384, nGpuLayers: -1, backend: "auto", extraArgs: [],
  });
  const base = String(started?.base_url ?? "http://127.0.0.1:8080/v1").replace(/\/v1\/?$/, "");
  const end = Date.now() + HEALTH_LIMIT_MS;
  for (;;) {
    if (await healthy(base)) return;
    if (Date.now() >= end) throw new Error(PROBLEMS.notLoaded);
    await sleep(HEALTH_POLL_MS);
  }
}

// The local LLM server's address: its status's base_url, else the saved host and port, else the default.
export async function localServerUrl() {
  try {
    const status = await invoke("llama_server_status");
    if (typeof status?.base_url === "string" && status.base_url) return status.base_url.replace(/\/+$/, "");
  } catch {
    // Falls through to the saved settings.
  }
  try {
    const config = JSON.parse(await invoke("get_llama_config"));
    return `http://${config?.host ?? "127.0.0.1"}:${config?.port ?? 8080}/v1`;
  } catch {
    return "http://127.0.0.1:8080/v1";
  }
}

const contentParts = (prompt, images) => [
  { type: "text", text: prompt },
  ...images.map((image) => ({ type: "image_url", image_url: { url: `data:${image.mime};base64,${image.base64}` } })),
];

let onceCounter = 0;

function replyText(reply) {
  let value = reply;
  if (typeof value === "string") {
    try {
      value = JSON.parse(value);
    } catch {
      return value;
    }
  }
  const content = value?.choices?.[0]?.message?.content;
  if (typeof content !== "string") throw new Error("The model answered with no text.");
  return content.trim();
}

function cloudKeyFrom(answer) {
  let value = answer;
  if (typeof value === "string") {
    try {
      value = JSON.parse(value);
    } catch {
      return value.trim();
    }
  }
  const data = value?.data && typeof value.data === "object" ? value.data : value;
  const key = data?.key ?? data?.api_key ?? data?.apiKey;
  if (typeof key !== "string" || !key) throw new Error("No cloud access for this account.");
  return key;
}

// The managed provider's base address: the page's setting, else the provider's own.
export function cloudUrl() {
  const value = pageConfig().cloudChatUrl;
  return (typeof value === "string" && value ? value : DEFAULT_CLOUD_URL).replace(/\/+$/, "");
}

// One chat completion on the cloud route: {model, messages, maxTokens, temperature, timeoutMs}.
export async function cloudChatOnce({ model, messages, maxTokens, temperature, timeoutMs }) {
  const own = await ownKey();
  if (own) {
    onceCounter += 1;
    const reply = await invoke("gateway_chat_once", {
      input: {
        request_id: `gw-once-${Date.now()}-${onceCounter}`, provider_id: own.providerId, model: own.model,
        payload: { messages, max_tokens: maxTokens, temperature },
      },
    });
    return replyText(reply);
  }
  const user = await currentUser();
  const accountKey = user.accountKey ?? await currentAccountKey();
  if (!accountKey) throw new Error("Sign in to use cloud models.");
  const key = cloudKeyFrom(await invoke("get_openrouter_key_secure", {
    licenseKey: accountKey, userEmail: user.email ?? "", deviceFingerprint: null, appId: null,
  }));
  const timer = new AbortController();
  const clock = setTimeout(() => timer.abort(), timeoutMs);
  let reply;
  try {
    reply = await fetch(`${cloudUrl()}/chat/completions`, {
      method: "POST",
      headers: { "Content-Type": "application/json", Authorization: `Bearer ${key}` },
      body: JSON.stringify({ model, messages, max_tokens: maxTokens, temperature, stream: false }),
      signal: timer.signal,
    });
  } catch (error) {
    throw new Error(timer.signal.aborted ? "The model took too long to answer." : `Could not reach the model: ${error.message}`);
  } finally {
    clearTimeout(clock);
  }
  const body = await reply.text();
  if (!reply.ok) throw new Error(`The model request failed: ${reply.status} ${body}`);
  return replyText(body);
}

// The reply text of one vision question: prompt and images {mime, base64} in order.
export async function callVisionModel(model, prompt, images, maxTokens = MAX_TOKENS.fallback) {
  if (model.provider === "openrouter") {
    return cloudChatOnce({
      model: model.model, messages: [{ role: "user", content: contentParts(prompt, images) }],
      maxTokens, temperature: TEMPERATURE, timeoutMs: VISION_TIMEOUT_MS,
    });
  }
  if (model.provider === "llamacpp") {
    // No time limit: marking on a CPU can take long.
    const reply = await fetch(`${await localServerUrl()}/chat/completions`, {
      method: "POST",
      headers: { "Content-Type": "application/json", Authorization: "Bearer local" },
      body: JSON.stringify({
        model: model.model, messages: [{ role: "user", content: contentParts(prompt, images) }],
        stream: false, temperature: TEMPERATURE,
      }),
    });
    const body = await reply.text();
    if (!reply.ok) throw new Error(`Vision model request failed: ${reply.status} ${body}`);
    let content;
    try {
      content = JSON.parse(body)?.choices?.[0]?.message?.content;
    } catch {
      content = undefined;
    }
    if (typeof content !== "string") throw new Error("Vision model response missing message content");
    return content;
  }
  const message = { role: "user", content: prompt };
  if (images.length > 0) message.images = images.map((image) => image.base64);
  return invoke("chat_with_ollama", {
    request: { model: model.model, messages: [message], stream: false, options: { temperature: TEMPERATURE } },
  });
}
