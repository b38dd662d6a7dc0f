#!/usr/bin/env python3
"""A reference client of `varnu editor --stdio`, driven by a JSON script.

    editor_client.py SCRIPT.json [VARNU]

The script is one object:

    {
      "request": {"action": "edit", "prompt": "rename x", "files": ["app.py"]},
      "decisions": [
        {"on": "review", "send": {"action": "verify", "profile": "python"}},
        {"on": "verification", "send": {"action": "apply"}}
      ]
    }

The request is written as the first line; "server" and "token" come from
VARNU_SERVER and VARNU_TOKEN when the script leaves them out. Every event
line is copied to standard output as it arrives. When an event that waits
for a decision arrives (review, revised, verification, revision-error,
test-evidence, undo-review) and the next decision's "on" names its kind, the
decision is written, with "review" set to the newest review identifier
unless it names one itself; "line" instead of "send" writes that text as it
is. A waiting event that no decision answers closes the input, which ends
a review without any change. The exit status is varnu's.
"""

import json
import os
import subprocess
import sys

WAITING = {"review", "revised", "verification", "revision-error", "test-evidence", "undo-review"}


def main(argv):
    if len(argv) not in (2, 3):
        sys.stderr.write("usage: editor_client.py SCRIPT.json [VARNU]\n")
        return 2
    with open(argv[1], encoding="utf-8") as f:
        script = json.load(f)
    varnu = argv[2] if len(argv) == 3 else "varnu"
    request = dict(script.get("request", {}))
    for key, variable in (("server", "VARNU_SERVER"), ("token", "VARNU_TOKEN")):
        if key not in request and os.environ.get(variable):
            request[key] = os.environ[variable]
    decisions = list(script.get("decisions", []))

    child = subprocess.Popen([varnu, "editor", "--stdio"], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE)
    send(child, json.dumps(request, separators=(",", ":")))
    review = ""
    for raw in child.stdout:
        sys.stdout.buffer.write(raw)
        sys.stdout.buffer.flush()
        event = json.loads(raw)
        review = event.get("review", review)
        kind = event.get("kind")
        if kind not in WAITING or child.stdin.closed:
            continue
        if decisions and decisions[0].get("on") == kind:
            step = decisions.pop(0)
            if "line" in step:
                send(child, step["line"])
            else:
                decision = dict(step.get("send", {}))
                decision.setdefault("review", review)
                send(child, json.dumps(decision, separators=(",", ":")))
        else:
            child.stdin.close()
    return child.wait()


def send(child, line):
    try:
        child.stdin.write(line.encode("utf-8") + b"\n")
        child.stdin.flush()
    except BrokenPipeError:
        pass


if __name__ == "__main__":
    sys.exit(main(sys.argv))
