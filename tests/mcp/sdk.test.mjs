// Drives `zuv-cli mcp` with the official MCP TypeScript SDK client, and checks the line
// protocol's robustness with raw lines written to the server's standard input.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { readFileSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { McpError } from "@modelcontextprotocol/sdk/types.js";

const here = path.dirname(fileURLToPath(import.meta.url));
const buildDir = process.env.ZUV_BUILD_DIR ?? path.join(here, "../../build/release");
const binary = path.join(buildDir, "src/zuv_cli/zuv-cli");
const instructions = readFileSync(path.join(here, "instructions.txt"), "utf8");

let client;
let workDir;

// The whole environment goes to the server explicitly: the transport's default passes only a
// few variables, which would drop the sanitizer options of the instrumented build.
before(async () => {
  workDir = mkdtempSync(path.join(tmpdir(), "zuv-mcp-"));
  client = new Client({ name: "zuv-cli-tests", version: "1.0.0" });
  const transport = new StdioClientTransport({
    command: binary,
    args: ["mcp"],
    env: { ...process.env },
    cwd: workDir,
    stderr: "inherit",
  });
  await client.connect(transport);
});

after(async () => {
  await client?.close();
  if (workDir) rmSync(workDir, { recursive: true, force: true });
});

/// Calls a tool and returns the protocol reply carried in its one text item.
async function callTool(name, args = {}) {
  const result = await client.callTool({ name, arguments: args });
  assert.equal(result.isError, undefined);
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, "text");
  const reply = JSON.parse(result.content[0].text);
  assert.equal(reply.id, "mcp");
  assert.equal(reply.jsonrpc, "2.0");
  return { text: result.content[0].text, reply };
}

test("initialize: server info, tools capability and the instructions", () => {
  assert.deepEqual(client.getServerVersion(), { name: "zuv-cli", version: "1.0.0" });
  assert.deepEqual(client.getServerCapabilities(), { tools: {} });
  assert.equal(client.getInstructions(), instructions);
  assert.equal(Buffer.byteLength(instructions, "utf8"), 2969);
});

test("ping answers an empty result", async () => {
  assert.deepEqual(await client.ping(), {});
});

test("tools/list offers the seven tools in order with their schemas", async () => {
  const { tools } = await client.listTools();
  assert.deepEqual(
    tools.map((t) => t.name),
    ["zuv_capabilities", "zuv_transact", "zuv_query", "zuv_describe_scene", "zuv_snapshot", "zuv_print_pdf", "zuv_line_drawing"],
  );
  for (const t of tools) {
    assert.equal(t.inputSchema.type, "object");
    assert.equal(t.inputSchema.additionalProperties, false);
    assert.ok(t.description.length > 40, t.name);
  }
  const transact = tools[1].inputSchema;
  assert.deepEqual(transact.required, ["commands"]);
  assert.deepEqual(transact.properties.commands.items, {
    type: "object",
    properties: { method: { type: "string" }, as: { type: "string" }, params: { type: "object" } },
    required: ["method"],
  });
  assert.deepEqual(tools[2].inputSchema.required, ["method"]);
  assert.deepEqual(tools[0].inputSchema.properties, {});
  assert.equal(tools[0].inputSchema.required, undefined);
  assert.deepEqual(tools[4].inputSchema.properties.width, { type: "integer", minimum: 16, maximum: 2048 });
  assert.deepEqual(tools[4].inputSchema.properties.view.enum, ["iso", "front", "back", "left", "right", "top", "bottom"]);
  assert.deepEqual(tools[5].inputSchema.properties.paper, {
    description: "letter | legal | tabloid | a5 | a4 | a3 (default a4), or {w_mm, h_mm}",
  });
  assert.deepEqual(tools[6].inputSchema.properties.format.enum, ["svg", "segments"]);
});

test("zuv_capabilities returns the command catalogue as compact text", async () => {
  const { text, reply } = await callTool("zuv_capabilities", { ignored: true });
  assert.ok(text.startsWith('{"id":"mcp","jsonrpc":"2.0","result":'));
  assert.ok(!/\s/.test(text.replace(/"(?:[^"\\]|\\.)*"/g, '""')), "no white space outside strings");
  const names = reply.result.commands.map((c) => c.name);
  assert.equal(names.length, 73);
  assert.ok(!names.includes("zuv.view.camera"));
  assert.deepEqual([...names].sort(), names);
});

test("a transaction edits the document and a query reads it back", async () => {
  const { reply } = await callTool("zuv_transact", {
    label: "tag the model",
    commands: [
      { method: "zuv.attr.set", as: "first", params: { target: "document", ns: "com.example.test", key: "k", value: [1, 2.5, "x"] } },
      { method: "zuv.attr.set", params: { target: "document", ns: "com.example.test", key: "copy", value: { nested: null } } },
    ],
  });
  assert.deepEqual(reply.result, { label: "tag the model", results: [{}, {}] });
  const read = await callTool("zuv_query", { method: "zuv.attr.get", params: { target: "document", ns: "com.example.test" } });
  assert.deepEqual(read.reply.result, { "com.example.test": { copy: { nested: null }, k: [1, 2.5, "x"] } });
  const status = await callTool("zuv_query", { method: "zuv.meta.capabilities" });
  assert.ok(Array.isArray(status.reply.result.commands));
});

test("a draw and an extrude chained with $ref make one solid", async (t) => {
  const { reply } = await callTool("zuv_transact", {
    commands: [
      { method: "zuv.sketch.draw_rect", as: "rect", params: { plane: { ground: true }, corner_a: [0, 0, 0], corner_b: [1, 1, 0] } },
      { method: "zuv.solid.extrude", params: { region: { $ref: "rect#/region_id" }, distance: 0.5 } },
    ],
  });
  if (reply.error?.data?.refusal === "unimplemented") {
    t.skip(`drawing commands are not built yet: ${reply.error.data.explanation}`);
    return;
  }
  assert.equal(reply.result.label, "zuv.sketch.draw_rect");
  assert.equal(reply.result.results.length, 2);
  const scene = await callTool("zuv_describe_scene", { x: 1 });
  assert.ok(scene.reply.result, JSON.stringify(scene.reply));
  assert.ok(JSON.stringify(scene.reply.result).includes(reply.result.results[1].object_id));
});

test("zuv_describe_scene ignores its arguments and answers with a protocol reply", async () => {
  const { reply } = await callTool("zuv_describe_scene", { x: 1 });
  assert.ok(reply.result !== undefined || reply.error?.data?.refusal === "unimplemented", JSON.stringify(reply));
});

test("a refusal travels inside a successful tool result", async () => {
  const { reply } = await callTool("zuv_transact", {
    commands: [{ method: "zuv.attr.set", params: { target: "document", ns: "zuv.library", key: "k", value: 1 } }],
  });
  assert.equal(reply.error.code, -32000);
  assert.equal(reply.error.message, "refused");
  assert.equal(reply.error.data.refusal, "reserved_attr_namespace");
  assert.deepEqual(reply.error.data.detail, { ns: "zuv.library" });
  assert.equal(reply.error.data.failed_index, 0);
  assert.equal(reply.error.data.failed_method, "zuv.attr.set");
});

test("protocol errors of commands are tool results too", async () => {
  const { reply } = await callTool("zuv_transact", { commands: [] });
  assert.equal(reply.error.code, -32602);
});

test("tool errors of the MCP layer are JSON-RPC errors", async () => {
  const cases = [
    [{ name: "zuv_nope", arguments: {} }, 'unknown tool "zuv_nope"'],
    [{ name: "zuv_query", arguments: {} }, 'zuv_query needs a "method"'],
    [{ name: "zuv_query", arguments: { method: "zuv.doc.transact" } },
      'zuv_query only accepts read-only commands; "zuv.doc.transact" is not one (use zuv_transact)'],
    [{ name: "zuv_query", arguments: { method: "zuv.no.such" } },
      'zuv_query only accepts read-only commands; "zuv.no.such" is not one (use zuv_transact)'],
  ];
  for (const [call, message] of cases) {
    await assert.rejects(client.callTool(call), (err) => {
      assert.ok(err instanceof McpError, String(err));
      assert.equal(err.code, -32602);
      assert.ok(err.message.includes(message), err.message);
      return true;
    });
  }
});

/// Runs the server on raw input lines; resolves with its exit code and reply lines.
function runRaw(input) {
  return new Promise((resolve, reject) => {
    const child = spawn(binary, ["mcp"], { env: { ...process.env }, stdio: ["pipe", "pipe", "inherit"] });
    let out = "";
    child.stdout.setEncoding("utf8");
    child.stdout.on("data", (d) => (out += d));
    child.on("error", reject);
    child.on("close", (code, signal) => resolve({ code, signal, lines: out.split("\n").filter((l) => l !== "") }));
    child.stdin.end(input);
  });
}

test("malformed, non-object and huge lines do not stop the server; end of input exits 0", async () => {
  const huge = JSON.stringify({ jsonrpc: "2.0", id: "big", method: "tools/list", params: { pad: "x".repeat(8 << 20) } });
  const input = [
    "",
    "   \t",
    "{oops",
    "[1,2]",
    "42",
    '{"jsonrpc":"2.0","method":"initialize"}',
    '{"jsonrpc":"2.0","id":null,"method":"initialize"}',
    '{"jsonrpc":"2.0","id":7,"method":"notifications/initialized"}',
    '{"jsonrpc":"2.0","id":{"deep":[1]},"method":"nope"}',
    '{"jsonrpc":"2.0","id":3,"method":42}',
    "[".repeat(100000),
    huge,
    '{"jsonrpc":"2.0","id":"a","method":"ping"}\r',
    '{"jsonrpc":"2.0","id":9,"method":"tools/call","params":{}}',
    '{"jsonrpc":"2.0","id":10,"method":"tools/call","params":{"name":"zuv_capabilities"}}',
  ].join("\n");
  const { code, signal, lines } = await runRaw(input);
  assert.equal(signal, null);
  assert.equal(code, 0);
  const replies = lines.map((l) => JSON.parse(l));
  assert.equal(replies.length, 9, lines.map((l) => l.slice(0, 120)).join("\n"));
  assert.equal(replies[0].id, null);
  assert.equal(replies[0].error.code, -32700);
  assert.ok(replies[0].error.message.startsWith("parse error: "));
  assert.equal(replies[1].id, null);
  assert.equal(replies[1].result.protocolVersion, "2024-11-05");
  assert.deepEqual(replies[2], { error: { code: -32601, message: 'unknown method "nope"' }, id: { deep: [1] }, jsonrpc: "2.0" });
  assert.deepEqual(replies[3], { error: { code: -32601, message: 'unknown method ""' }, id: 3, jsonrpc: "2.0" });
  assert.equal(replies[4].error.code, -32700);
  assert.equal(replies[5].id, "big");
  assert.equal(replies[5].result.tools.length, 7);
  assert.deepEqual(replies[6], { id: "a", jsonrpc: "2.0", result: {} });
  assert.deepEqual(replies[7].error, { code: -32602, message: 'tools/call needs a "name"' });
  assert.equal(replies[8].id, 10);
  assert.ok(replies[8].result.content[0].text.startsWith('{"id":"mcp","jsonrpc":"2.0","result":{"commands":['));
});

test("empty input exits 0 without output; a closed output ends with exit 1", async () => {
  const empty = await runRaw("");
  assert.equal(empty.code, 0);
  assert.deepEqual(empty.lines, []);

  const closed = await new Promise((resolve, reject) => {
    const child = spawn(binary, ["mcp"], { env: { ...process.env }, stdio: ["pipe", "pipe", "inherit"] });
    child.on("error", reject);
    child.on("close", (code, signal) => resolve({ code, signal }));
    child.stdout.destroy();
    const line = '{"jsonrpc":"2.0","id":1,"method":"tools/list"}\n';
    child.stdin.on("error", () => {});
    child.stdin.end(line.repeat(50));
  });
  assert.equal(closed.signal, null);
  assert.equal(closed.code, 1);
});
