// An ACP client built on the client side of the protocol's TypeScript SDK:
// it starts `varnu editor --acp`, runs the steps it is given, answers
// permission requests as the steps say, and prints one JSON report.
//
//   node client.mjs VARNU_BINARY PROJECT_FOLDER STEPS_JSON
//
// A step is {"method": M, "params": P} (a request; "notify": true sends it
// as a notification), where the text "$session" anywhere in P stands for
// the session id of the last session/new or session/load. Options of a step:
//   "permissions": the answers to the permission requests it brings, in
//     order: an optionId, "cancelled" (the outcome a client gives after a
//     cancel), "cancel-turn" (send session/cancel, then answer cancelled),
//     or "close-input" (close the agent's input and never answer);
//   "cancelOnChunk": send session/cancel when the first message chunk of
//     the turn arrives (the server holds the rest of the answer until then).
// The report lists, in the order they came, every response (or error),
// session update and permission request with the answer given, then the
// agent's exit status, its standard error and everything it wrote.
import { spawn } from "node:child_process";
import * as acp from "@agentclientprotocol/sdk";

const [binary, cwd, stepsJson] = process.argv.slice(2);
const steps = JSON.parse(stepsJson);

const agent = spawn(binary, ["editor", "--acp"], { cwd, stdio: ["pipe", "pipe", "pipe"] });
let stderr = "";
let wire = "";
agent.stderr.on("data", (d) => (stderr += d));
const exited = new Promise((resolve) => agent.on("close", (code) => resolve(code)));

// The agent's output, kept whole for the report as the SDK reads it (until
// the SDK closes the connection; the rest is still kept).
let reading = true;
const readable = new ReadableStream({
  start(controller) {
    agent.stdout.on("data", (chunk) => {
      wire += chunk;
      if (reading) controller.enqueue(new Uint8Array(chunk));
    });
    agent.stdout.on("end", () => reading && controller.close());
  },
  cancel() {
    reading = false;
  },
});
const writable = new WritableStream({
  write(chunk) {
    return new Promise((resolve, reject) =>
      agent.stdin.write(chunk, (err) => (err ? reject(err) : resolve())),
    );
  },
  close() {
    agent.stdin.end();
  },
});

const log = [];
let sessionId = null;
let answers = [];
let onChunk = null;
let connection = null;

const withSession = (value) =>
  JSON.parse(JSON.stringify(value ?? {}).replaceAll('"$session"', JSON.stringify(sessionId)));

const app = acp
  .client({ name: "varnu-acp-test" })
  .onNotification("session/update", ({ params }) => {
    log.push({ kind: "update", update: params.update });
    if (params.update.sessionUpdate === "agent_message_chunk" && onChunk) {
      const cancel = onChunk;
      onChunk = null;
      cancel();
    }
  })
  .onRequest("session/request_permission", async ({ params }) => {
    const answer = answers.shift() ?? "cancelled";
    log.push({ kind: "permission", toolCall: params.toolCall, options: params.options, answer });
    if (answer === "close-input") {
      agent.stdin.end();
      return new Promise(() => {});
    }
    if (answer === "cancel-turn") {
      await connection.notify("session/cancel", { sessionId: params.sessionId });
    }
    if (answer === "cancelled" || answer === "cancel-turn") {
      return { outcome: { outcome: "cancelled" } };
    }
    return { outcome: { outcome: "selected", optionId: answer } };
  });

await app.connectWith(acp.ndJsonStream(writable, readable), async (ctx) => {
  connection = ctx;
  for (const step of steps) {
    const params = withSession(step.params);
    if (step.notify) {
      await ctx.notify(step.method, params);
      continue;
    }
    answers = [...(step.permissions ?? [])];
    onChunk = step.cancelOnChunk
      ? () => ctx.notify("session/cancel", { sessionId: params.sessionId })
      : null;
    try {
      const result = await ctx.request(step.method, params);
      if (step.method === "session/new") sessionId = result.sessionId;
      if (step.method === "session/load") sessionId = params.sessionId;
      log.push({ kind: "response", method: step.method, result });
    } catch (e) {
      log.push({ kind: "response", method: step.method, error: { code: e.code, message: e.message } });
    }
  }
});
agent.stdin.end();
const exit = await exited;
process.stdout.write(JSON.stringify({ log, exit, stderr, wire }) + "\n");
