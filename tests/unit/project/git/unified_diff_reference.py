"""Review diffs made with Python's difflib.unified_diff, for the differential
test of the review diff.

Reads a JSON list of cases {"oldName", "newName", "old", "new"} (whole texts)
from the file named by the first argument and writes a JSON list of answers
{"ok", "diff", "junkMatters"} to the file named by the second:
  - texts are split into lines after CR LF became LF, each line keeping its LF;
  - equal texts give no diff, except the two header lines when one side is
    /dev/null (and nothing when both are);
  - common lines beyond 3 at either end are dropped before comparing, and the
    hunk ranges are shifted back by the lines dropped at the start;
  - a one-line range, which difflib writes as "N", is written "N,1";
  - a line without LF is followed by the no-newline marker;
  - "ok" is false above 4,000,000 compared line pairs or 8,500 bytes of diff;
  - "junkMatters" says whether difflib groups the hunks differently without
    its automatic junk heuristic.
"""

import difflib
import json
import re
import sys

HUNK = re.compile(r"^@@ -(\d+)(?:,(\d+))? \+(\d+)(?:,(\d+))? @@\n$")


def split_lines(text):
    text = text.replace("\r\n", "\n")
    pieces = text.split("\n")
    lines = [p + "\n" for p in pieces[:-1]]
    if pieces[-1]:
        lines.append(pieces[-1])
    return lines


def shifted(start, length, offset):
    length = 1 if length is None else int(length)
    start = int(start)
    if length == 0:
        return "%d,0" % (start + offset)
    return "%d,%d" % (start + offset, length)


def review_diff(old_name, new_name, a, b):
    header = "--- %s\n+++ %s\n" % (old_name, new_name)
    if a == b:
        if "/dev/null" in (old_name, new_name) and (old_name, new_name) != ("/dev/null", "/dev/null"):
            return True, header, False
        return True, "", False
    p = 0
    while p < len(a) and p < len(b) and a[p] == b[p]:
        p += 1
    s = 0
    while s < len(a) - p and s < len(b) - p and a[len(a) - 1 - s] == b[len(b) - 1 - s]:
        s += 1
    f, drop = max(p - 3, 0), max(s - 3, 0)
    a, b = a[f:len(a) - drop], b[f:len(b) - drop]
    if len(a) * len(b) > 4000000:
        return False, "", False
    out = header
    for i, line in enumerate(difflib.unified_diff(a, b, n=3, lineterm="\n")):
        if i < 2:
            continue  # difflib's own header lines
        m = HUNK.match(line)
        if m:
            out += "@@ -%s +%s @@\n" % (shifted(m.group(1), m.group(2), f),
                                        shifted(m.group(3), m.group(4), f))
            continue
        out += line
        if not line.endswith("\n"):
            out += "\n\\ No newline at end of file\n"
    with_junk = list(difflib.SequenceMatcher(None, a, b).get_grouped_opcodes(3))
    without = list(difflib.SequenceMatcher(None, a, b, autojunk=False).get_grouped_opcodes(3))
    if len(out.encode("utf-8")) > 8500:
        return False, "", with_junk != without
    return True, out, with_junk != without


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        cases = json.load(f)
    answers = []
    for c in cases:
        ok, diff, junk = review_diff(c["oldName"], c["newName"],
                                     split_lines(c["old"]), split_lines(c["new"]))
        answers.append({"ok": ok, "diff": diff, "junkMatters": junk})
    with open(sys.argv[2], "w", encoding="utf-8") as f:
        json.dump(answers, f)


if __name__ == "__main__":
    main()
