// Drives the DozezaViv MCP endpoint with the official MCP client SDK and prints what came back as
// one JSON line. Usage:
//   node client.mjs http <url> <token> <scenario>
//   node client.mjs stdio <executable> - <scenario>
// Scenarios: "session" (handshake, prompts, tools), "call" (one tools/call, its result or error),
// "page" (the tool list as answered, then a call of a tool named "anything", its result or error),
// "bench" (prints "ready", then for each line "list" or "ping" read from standard input makes that
// request on the one session and prints its time in milliseconds, until the input ends).
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { InitializeResultSchema } from "@modelcontextprotocol/sdk/types.js";
import { createInterface } from "node:readline";

const [mode, target, token, scenario] = process.argv.slice(2);

function transport() {
  if (mode === "http") {
    return new StreamableHTTPClientTransport(new URL(target), {
      requestInit: { headers: { Authorization: `Bearer ${token}` } },
    });
  }
  return new StdioClientTransport({ command: target, args: ["--mcp-stdio"], env: process.env, stderr: "inherit" });
}

function failure(error) {
  return { code: error.code ?? null, message: String(error.message ?? error) };
}

async function handshake(client, version) {
  const result = await client.request(
    { method: "initialize", params: { protocolVersion: version, capabilities: {}, clientInfo: { name: "t", version: "1" } } },
    InitializeResultSchema,
  );
  return result.protocolVersion;
}

const out = {};
const client = new Client({ name: "dozezaviv-test", version: "1.0.0" });
try {
  await client.connect(transport());
  out.server = client.getServerVersion();
  if (scenario === "session") {
    out.echoed = await handshake(client, "2025-06-18");
    out.unknown = await handshake(client, "1999-01-01");
    out.prompts = (await client.listPrompts()).prompts.map((p) => p.name);
    const prompt = await client.getPrompt({ name: "exams-to-grade" });
    out.promptText = prompt.messages[0].content.text;
    out.tools = (await client.listTools()).tools.map((t) => t.name);
    const called = await client.callTool({ name: "echo", arguments: { text: "hello" } });
    out.called = called.content;
  } else if (scenario === "bench") {
    process.stdout.write("ready\n");
    for await (const line of createInterface({ input: process.stdin })) {
      const started = performance.now();
      if (line === "list") await client.listTools();
      else await client.ping();
      process.stdout.write(`${performance.now() - started}\n`);
    }
  } else if (scenario === "page") {
    out.listed = await client.listTools();
    try {
      out.called = await client.callTool({ name: "anything", arguments: {} });
    } catch (error) {
      out.error = failure(error);
    }
  } else {
    try {
      out.called = (await client.callTool({ name: "echo", arguments: { text: "hello" } }, undefined, { timeout: 120000 })).content;
    } catch (error) {
      out.error = failure(error);
    }
  }
} catch (error) {
  out.failed = failure(error);
} finally {
  await client.close().catch(() => {});
}
process.stdout.write(JSON.stringify(out) + "\n");
