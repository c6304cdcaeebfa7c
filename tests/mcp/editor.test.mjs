// End to end with the MCP TypeScript SDK against the real editor running in a terminal: the
// Streamable HTTP client, the WebSocket client (the lock file's transport) and the stdio client
// through `editor --mcp-stdio` each list the tools, open a file, edit and save it, and propose a
// change that the user accepts with a key press typed into the editor's terminal.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import WebSocket from "ws";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";
import { WebSocketClientTransport } from "@modelcontextprotocol/sdk/client/websocket.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const editorPath = process.env.EDITOR_PROGRAM;
const home = fs.mkdtempSync(path.join(os.tmpdir(), "mcp-editor-home-"));
const work = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), "mcp-editor-work-")));
const env = {
  ...process.env,
  HOME: home,
  USERPROFILE: home,
  LOCALAPPDATA: path.join(home, "local"),
  TERM: "xterm-256color",
};
delete env.EDITOR_MCP_URL;
delete env.EDITOR_MCP_TOKEN;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function until(what, probe, ms = 15000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await probe();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

// The editor in a pseudo-terminal of its own; what is written to `keys` is typed into it.
function startEditor(file) {
  const cmd = `stty rows 30 cols 100; exec ${JSON.stringify(editorPath)} -t ${JSON.stringify(file)}`;
  const child = spawn("script", ["-qfec", cmd, "/dev/null"], {
    cwd: work,
    env,
    stdio: ["pipe", "ignore", "inherit"],
  });
  return child;
}

async function findLock() {
  const dir = path.join(home, ".claude", "ide");
  const name = await until("the lock file", () =>
    fs.existsSync(dir) && fs.readdirSync(dir).find((n) => n.endsWith(".lock")));
  const lock = JSON.parse(fs.readFileSync(path.join(dir, name), "utf8"));
  return { port: Number(name.slice(0, -5)), lock };
}

// A key press: Escape alone first (its own moment, so that it is not read as Alt), then the line.
async function typeCommand(editor, line) {
  editor.stdin.write("\x1b");
  await sleep(150);
  editor.stdin.write(line);
}

// The same scenario on every transport.
async function scenario(client, editor, name) {
  const { tools } = await client.listTools();
  assert.equal(tools.length, 18);
  assert.ok(tools.some((t) => t.name === "openDiff"));
  const call = async (tool, args = {}) => {
    const r = await client.callTool({ name: tool, arguments: args });
    assert.equal(r.isError, false, `${tool}: ${r.content[0]?.text}`);
    return r.content.map((c) => c.text);
  };
  const file = path.join(work, `${name}.txt`);
  fs.writeFileSync(file, "alpha\nbeta\n");
  assert.deepEqual(await call("openFile", { filePath: file }), [`Opened file: ${file}`]);
  assert.deepEqual(await call("editBuffer", { filePath: file, old_string: "beta", new_string: "gamma" }),
    [`Replaced 1 occurrence in ${file} (unsaved; saveDocument writes it)`]);
  assert.deepEqual(await call("readBuffer", { filePath: file }), ["alpha\ngamma\n"]);
  assert.equal(fs.readFileSync(file, "utf8"), "alpha\nbeta\n");
  assert.equal(JSON.parse((await call("saveDocument", { filePath: file }))[0]).success, true);
  assert.equal(fs.readFileSync(file, "utf8"), "alpha\ngamma\n");

  // The proposal waits for the user; its pane has the focus meanwhile.
  const proposal = client.callTool(
    { name: "openDiff", arguments: { new_file_path: file, new_file_contents: "alpha\ndelta\n" } },
    undefined, { timeout: 60000 });
  await until("the proposal pane", async () =>
    JSON.parse((await call("getCurrentSelection"))[0]).success === false);
  await typeCommand(editor, ":accept\r");
  const answer = await proposal;
  assert.equal(answer.isError, false);
  assert.deepEqual(answer.content.map((c) => c.text), ["FILE_SAVED", "alpha\ndelta\n"]);
  assert.equal(fs.readFileSync(file, "utf8"), "alpha\ndelta\n");
}

test("real MCP clients drive the running editor over HTTP, WebSocket and stdio", async (t) => {
  if (spawnSync("script", ["--version"]).error) {
    t.skip("script (util-linux) is needed to give the editor a terminal");
    return;
  }
  const first = path.join(work, "main.c");
  fs.writeFileSync(first, "int main(void) { return 0; }\n");
  const editor = startEditor(first);
  t.after(() => editor.kill("SIGTERM"));
  const { port, lock } = await findLock();
  assert.equal(lock.transport, "ws");
  assert.equal(lock.runningInWindows, false);

  await t.test("Streamable HTTP", async () => {
    const client = new Client({ name: "e2e-http", version: "1.0.0" });
    await client.connect(new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}/mcp`), {
      requestInit: { headers: { Authorization: `Bearer ${lock.authToken}` } },
    }));
    await scenario(client, editor, "http");
    await client.close();
  });

  await t.test("WebSocket, as the lock file says", async () => {
    // Node 20 has no WebSocket of its own: the SDK's transport gets `ws`, carrying the token.
    globalThis.WebSocket = class extends WebSocket {
      constructor(url, protocols) {
        super(url, protocols, { headers: { Authorization: `Bearer ${lock.authToken}` } });
      }
    };
    const client = new Client({ name: "e2e-ws", version: "1.0.0" });
    const notes = [];
    client.fallbackNotificationHandler = async (n) => { notes.push(n); };
    await client.connect(new WebSocketClientTransport(new URL(`ws://127.0.0.1:${port}/`)));
    await scenario(client, editor, "ws");
    const file = path.join(work, "ws.txt");
    await until("a selection notice", () =>
      notes.some((n) => n.method === "selection_changed" && n.params.filePath === file));
    await client.close();
  });

  await t.test("stdio through editor --mcp-stdio", async () => {
    const client = new Client({ name: "e2e-stdio", version: "1.0.0" });
    await client.connect(new StdioClientTransport({
      command: editorPath, args: ["--mcp-stdio"], cwd: work, env, stderr: "inherit",
    }));
    await scenario(client, editor, "stdio");
    await client.close();
  });

  await t.test("the relay forwards whole lines only and exits 0", async () => {
    const relay = spawn(editorPath, ["--mcp-stdio"], { cwd: work, env, stdio: ["pipe", "pipe", "inherit"] });
    let out = "";
    relay.stdout.on("data", (d) => (out += d));
    relay.stdin.write('{"jsonrpc":"2.0","id":1,"method":"ping"}\r\n   \n');
    relay.stdin.end('{"jsonrpc":"2.0","id":2,"method":"ping"}');
    const code = await new Promise((r) => relay.on("exit", r));
    assert.equal(code, 0);
    assert.equal(out, '{"jsonrpc":"2.0","id":1,"result":{}}\n');
  });
});
