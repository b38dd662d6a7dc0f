// The programs the Python and Node interpreters run to check a proposed text.
// Each reads {"path","before","after","create"} from standard input and prints
// JSON null or the problem {"line","text"} / {"text"}. Neither ever runs the
// texts: Python only compiles them, Node only parses them (a source-text
// module is constructed but never linked or evaluated).
#include "project/proposal/syntax_check.h"

namespace varnu::project {

// Run as python -I -S -B -c PROGRAM: isolated, no site packages, no bytecode.
// The texts are compiled as UTF-8 bytes, as a module; a file that did not
// compile before the edit is not blamed.
const std::string_view kPythonSyntaxChecker = R"py(import json, sys

def problem(text):
    try:
        compile(text.encode("utf-8"), "<candidate>", "exec", dont_inherit=True)
    except SyntaxError as err:
        return {"line": err.lineno or 0, "text": str(err.msg)[:240]}
    return None

request = json.loads(sys.stdin.buffer.read())
found = problem(request["after"])
if found is not None and not request["create"] and problem(request["before"]) is not None:
    found = None
sys.stdout.write(json.dumps(found))
)py";

// Run as node --experimental-vm-modules --no-warnings -e PROGRAM. TypeScript
// is checked only where the runtime strips types itself. .mjs/.mts must parse
// as ECMAScript modules, .cjs/.cts as CommonJS bodies, and the rest as either.
const std::string_view kNodeSyntaxChecker = R"js("use strict";
const vm = require("vm");
const { stripTypeScriptTypes } = require("module");
const CLEAN = "clean";
const chunks = [];
process.stdin.on("data", (chunk) => chunks.push(chunk));
process.stdin.on("end", () => {
  const input = JSON.parse(Buffer.concat(chunks).toString("utf8"));
  const path = String(input.path);
  const ext = path.slice(path.lastIndexOf(".") + 1).toLowerCase();
  const commonJS = ext === "cjs" || ext === "cts";
  const moduleOnly = ext === "mjs" || ext === "mts";
  const cut = (err) =>
    Array.from(String(err && err.message !== undefined ? err.message : err)).slice(0, 240).join("");

  // CLEAN, a problem {text}, or null when there is no verdict.
  function check(text) {
    if (ext.endsWith("ts")) {
      if (typeof stripTypeScriptTypes !== "function") return null;
      try {
        text = stripTypeScriptTypes(text, { mode: "transform" });
      } catch (err) {
        if (err && err.code === "ERR_INVALID_TYPESCRIPT_SYNTAX") {
          return { text: "invalid TypeScript syntax" };
        }
        return null;
      }
    }
    if (!commonJS) {
      if (typeof vm.SourceTextModule !== "function") return null;
      try {
        new vm.SourceTextModule(text);
        return CLEAN;
      } catch (err) {
        if (moduleOnly) return { text: cut(err) };
      }
    }
    let body = text;
    if (body.startsWith("\uFEFF")) body = body.slice(1);
    if (body.startsWith("#!")) {
      const end = body.indexOf("\n");
      body = end < 0 ? "" : body.slice(end);
    }
    try {
      vm.compileFunction(body, ["exports", "require", "module", "__filename", "__dirname"]);
      return CLEAN;
    } catch (err) {
      return { text: cut(err) };
    }
  }

  const verdict = check(String(input.after));
  let found = verdict === CLEAN ? null : verdict;
  if (found && !input.create && check(String(input.before)) !== CLEAN) found = null;
  process.stdout.write(JSON.stringify(found));
});
)js";

}  // namespace varnu::project
