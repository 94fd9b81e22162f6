// Drives `zuv-cli mcp --live` with the official MCP TypeScript SDK client against the stand-in
// application, and checks that its edits land in the document other live clients see.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const here = path.dirname(fileURLToPath(import.meta.url));
const buildDir = process.env.ZUV_BUILD_DIR ?? path.join(here, "../../build/release");
const binary = path.join(buildDir, "src/zuv_cli/zuv-cli");
const standin = path.join(buildDir, "tests/zuv-live-standin");
const instructions = readFileSync(path.join(here, "instructions.txt"), "utf8");

let client;
let app;
let workDir;
let env;

/// Starts the stand-in in the test's own runtime folder and waits for its "ready" line.
function startStandin() {
  return new Promise((resolve, reject) => {
    const child = spawn(standin, ["--idle", "120"], { env, stdio: ["ignore", "pipe", "inherit"] });
    let out = "";
    child.stdout.on("data", (chunk) => {
      out += chunk;
      if (out.includes("\n")) resolve(child);
    });
    child.on("error", reject);
    child.on("exit", (code) => reject(new Error(`stand-in exited with ${code}`)));
  });
}

before(async () => {
  workDir = mkdtempSync(path.join(tmpdir(), "zuv-mcp-live-"));
  env = { ...process.env, ZUV_RUNTIME_DIR: workDir };
  delete env.ZUV_APP;
  app = await startStandin();
  client = new Client({ name: "zuv-cli-live-tests", version: "1.0.0" });
  const transport = new StdioClientTransport({
    command: binary,
    args: ["mcp", "--live"],
    env,
    cwd: workDir,
    stderr: "inherit",
  });
  await client.connect(transport);
});

after(async () => {
  await client?.close();
  app?.removeAllListeners("exit");
  app?.kill("SIGTERM");
  if (workDir) rmSync(workDir, { recursive: true, force: true });
});

async function callTool(name, args = {}) {
  const result = await client.callTool({ name, arguments: args });
  assert.equal(result.isError, undefined);
  assert.equal(result.content.length, 1);
  return JSON.parse(result.content[0].text);
}

test("live instructions end with the paragraph about the user's open document", () => {
  const text = client.getInstructions();
  assert.ok(text.startsWith(instructions));
  assert.ok(text.endsWith("zuv.view.zoom_extents so they can see it.\n"));
  assert.equal(Buffer.byteLength(text, "utf8"), 2969 + 415);
});

test("an edit through the tools is in the application's document for every client", async () => {
  const built = await callTool("zuv_transact", {
    commands: [
      { method: "zuv.sketch.draw_rect", as: "r", params: { plane: { ground: true }, corner_a: [0, 0, 0], corner_b: [2, 1, 0] } },
      { method: "zuv.solid.extrude", params: { region: { $ref: "r#/region_id" }, distance: 0.5 } },
    ],
  });
  assert.equal(built.error, undefined, JSON.stringify(built));
  const scene = await callTool("zuv_describe_scene");
  assert.equal(scene.result.document.objects, 1);

  // Another client of the same application sees the solid.
  const out = execFileSync(binary, ["dispatch", "zuv.query.scene", "--live"], { env, encoding: "utf8" });
  assert.equal(JSON.parse(out).result.document.objects, 1);
});

test("a save with a path is written by the tool from the application's bytes", async () => {
  const target = path.join(workDir, "saved.zuv");
  const reply = await callTool("zuv_transact", { commands: [{ method: "zuv.doc.save", params: { path: target } }] });
  assert.deepEqual(reply, { id: "mcp", jsonrpc: "2.0", result: { saved: target } });
  assert.ok(existsSync(target));
  const reread = execFileSync(binary, ["dispatch", "zuv.query.scene", "--file", target], { encoding: "utf8" });
  assert.equal(JSON.parse(reread).result.document.objects, 1);
});

test("a refusal of the application travels inside the tool result", async () => {
  const reply = await callTool("zuv_transact", {
    commands: [{ method: "zuv.entity.delete", params: { id: "obj_999" } }],
  });
  assert.equal(reply.error.code, -32000);
  assert.equal(reply.id, "mcp");
});
