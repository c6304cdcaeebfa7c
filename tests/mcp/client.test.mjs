// End to end with the MCP TypeScript SDK: finds the headless editor through its lock file,
// connects over HTTP with the token, initializes, pings, lists the tools and calls each reading
// tool; then sends requests the server must refuse and checks that it keeps serving.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import net from "node:net";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const headless = process.env.MCP_HEADLESS;
const home = fs.mkdtempSync(path.join(os.tmpdir(), "mcp-e2e-"));
const work = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), "mcp-work-")));

function startEditor() {
  const child = spawn(headless, [work], {
    cwd: work,
    env: { ...process.env, USERPROFILE: home, HOME: home, LOCALAPPDATA: path.join(home, "local") },
    stdio: ["pipe", "pipe", "inherit"],
  });
  return new Promise((resolve, reject) => {
    let out = "";
    child.stdout.on("data", (d) => {
      out += d;
      if (out.includes("ready\n")) resolve(child);
    });
    child.on("exit", (code) => reject(new Error(`editor exited with ${code}`)));
  });
}

function findLock() {
  const dir = path.join(home, ".claude", "ide");
  const name = fs.readdirSync(dir).find((n) => n.endsWith(".lock"));
  const lock = JSON.parse(fs.readFileSync(path.join(dir, name), "utf8"));
  return { port: Number(name.slice(0, -5)), lock };
}

// One raw exchange: the bytes in, everything the server wrote until it closed.
function raw(port, bytes, { halfClose = false } = {}) {
  return new Promise((resolve) => {
    const s = net.connect(port, "127.0.0.1", () => {
      s.write(bytes);
      if (halfClose) s.end();
    });
    let got = "";
    s.on("data", (d) => (got += d));
    s.on("close", () => resolve(got));
    s.on("error", () => resolve(got));
  });
}

function statusOf(reply) {
  return reply.split("\r\n")[0];
}

test("an MCP client finds, initializes and reads the running editor", async (t) => {
  const editor = await startEditor();
  t.after(() => editor.stdin.end());
  const { port, lock } = findLock();
  assert.equal(lock.ideName, "Editor");
  assert.deepEqual(lock.workspaceFolders, [work]);
  assert.match(lock.authToken, /^[0-9a-f]{64}$/);
  assert.equal((fs.statSync(path.join(home, ".claude", "ide", `${port}.lock`)).mode & 0o777), 0o600);

  const url = new URL(`http://127.0.0.1:${port}/mcp`);
  const client = new Client({ name: "e2e", version: "1.0.0" });
  const transport = new StreamableHTTPClientTransport(url, {
    requestInit: { headers: { Authorization: `Bearer ${lock.authToken}` } },
  });
  await client.connect(transport);
  assert.equal(client.getServerVersion().name, "editor");
  await client.ping();

  const { tools } = await client.listTools();
  assert.equal(tools.length, 18);
  assert.deepEqual(tools.slice(0, 7).map((x) => x.name), [
    "getWorkspaceFolders", "getOpenEditors", "getCurrentSelection", "getLatestSelection",
    "getDiagnostics", "checkDocumentDirty", "readBuffer",
  ]);
  for (const tool of tools) assert.equal(tool.inputSchema.type, "object");

  const call = async (name, args = {}) => {
    const r = await client.callTool({ name, arguments: args });
    assert.equal(r.isError, false, `${name}: ${r.content[0]?.text}`);
    return r.content[0].text;
  };
  const first = path.join(work, "first.c");
  const second = path.join(work, "second.md");

  const ws = JSON.parse(await call("getWorkspaceFolders"));
  assert.equal(ws.rootPath, work);
  assert.equal(ws.folders[0].name, path.basename(work));

  const open = JSON.parse(await call("getOpenEditors")).tabs;
  assert.deepEqual(open.map((x) => [x.filePath, x.isActive, x.isDirty, x.languageId]), [
    [second, false, true, "plaintext"],
    [first, true, false, "c"],
  ]);

  const sel = JSON.parse(await call("getCurrentSelection"));
  assert.equal(sel.text, "beta \u{1F600}");
  assert.deepEqual(sel.selection, {
    start: { line: 1, character: 0 }, end: { line: 1, character: 7 }, isEmpty: false,
  });
  assert.equal(sel.fileUrl, `file://${first}`);
  assert.equal(JSON.parse(await call("getLatestSelection")).text, "beta \u{1F600}");

  const diags = JSON.parse(await call("getDiagnostics"));
  assert.equal(diags.length, 1);
  assert.equal(diags[0].diagnostics[0].severity, "Warning");
  assert.deepEqual(diags[0].diagnostics[0].range.start, { line: 1, character: 5 });
  assert.deepEqual(diags[0].diagnostics[0].range.end, { line: 1, character: 7 });

  assert.deepEqual(JSON.parse(await call("checkDocumentDirty", { filePath: "second.md" })), {
    success: true, filePath: second, isDirty: true, isUntitled: false,
  });
  assert.equal(await call("readBuffer", { filePath: first, startLine: 2, endLine: 2 }),
    "beta \u{1F600} gamma\n");
  assert.equal(await call("readBuffer", { filePath: `file://${second}` }), "# notes\n\nsecond file\n");
  const missing = await client.callTool({ name: "readBuffer", arguments: { filePath: "none.c" } });
  assert.equal(missing.isError, true);
  assert.equal(missing.content[0].text, `not open in the editor: ${path.join(work, "none.c")}`);

  // Requests that the server refuses, each with its status.
  const ping = '{"jsonrpc":"2.0","id":1,"method":"ping"}';
  const host = `Host: 127.0.0.1:${port}\r\n`;
  const auth = `Authorization: Bearer ${lock.authToken}\r\n`;
  const len = (body) => `Content-Length: ${Buffer.byteLength(body)}\r\n`;
  const wrong = lock.authToken.slice(0, -1) + (lock.authToken.endsWith("0") ? "1" : "0");
  const refused = [
    [`POST /mcp HTTP/1.1\r\n${host}${len(ping)}\r\n${ping}`, "HTTP/1.1 401 Unauthorized"],
    [`POST /mcp HTTP/1.1\r\n${host}Authorization: Bearer ${wrong}\r\n${len(ping)}\r\n${ping}`,
      "HTTP/1.1 401 Unauthorized"],
    [`POST /mcp HTTP/1.1\r\n${host}Origin: http://evil.example\r\n${auth}${len(ping)}\r\n${ping}`,
      "HTTP/1.1 403 Forbidden"],
    [`POST /mcp HTTP/1.1\r\nHost: evil.example:${port}\r\n${auth}${len(ping)}\r\n${ping}`,
      "HTTP/1.1 403 Forbidden"],
    [`POST /mcp HTTP/1.1\r\n${host}${auth}Content-Length: 67108865\r\n\r\n`, "HTTP/1.1 411 Length Required"],
    [`POST /mcp HTTP/1.1\r\n${host}${auth}Content-Length: -1\r\n\r\n`, "HTTP/1.1 411 Length Required"],
    [`POST /mcp HTTP/1.1\r\n${host}${auth}\r\n`, "HTTP/1.1 411 Length Required"],
    [`PUT /mcp HTTP/1.1\r\n${host}${auth}${len(ping)}\r\n${ping}`, "HTTP/1.1 405 Method Not Allowed"],
    [`POST /other HTTP/1.1\r\n${host}${auth}${len(ping)}\r\n${ping}`, "HTTP/1.1 404 Not Found"],
    [`POST /mcp\r\n${host}\r\n`, "HTTP/1.1 400 Bad Request"],
    [`POST /mcp HTTP/1.1\r\n${host}broken header\r\n\r\n`, "HTTP/1.1 400 Bad Request"],
  ];
  for (const [bytes, status] of refused) assert.equal(statusOf(await raw(port, bytes)), status, bytes);
  // Bad JSON and the wrong content type still reach the protocol, which answers a parse error.
  const bad = "{not json";
  const badReply = await raw(port, `POST /mcp HTTP/1.1\r\n${host}${auth}Content-Type: text/html\r\n${len(bad)}\r\n${bad}`);
  assert.equal(statusOf(badReply), "HTTP/1.1 200 OK");
  assert.match(badReply, /"code":-32700/);
  // Truncated heads and bodies get no reply at all.
  assert.equal(await raw(port, `POST /mcp HTTP/1.1\r\n${host}`, { halfClose: true }), "");
  assert.equal(await raw(port, `POST /mcp HTTP/1.1\r\n${host}${auth}Content-Length: 100\r\n\r\n{`, { halfClose: true }), "");
  assert.equal(await raw(port, "X".repeat(20000), { halfClose: true }), "");

  // The editor keeps serving.
  await client.ping();
  assert.equal(await call("readBuffer", { filePath: first, startLine: 1, endLine: 1 }), "alpha\n");
  await client.close();
});
