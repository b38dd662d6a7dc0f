#!/bin/bash
# Times Python's difflib and our line matcher and review diff on the same
# generated inputs, in one run, and prints a table with the ratios.
#
#   tests/perf/matcher_vs_difflib.sh [path/to/matcher_bench]
#
# The default binary is the release build's. The inputs are written to a
# temporary folder: 2,000 x 2,000 lines with scattered changes, two completely
# different 2,000-line texts, and a 24 KiB source file with an edited copy.
# The script also checks that our diff of the 24 KiB file equals the one a
# straightforward Python rendering of the same rules over difflib produces.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bench=${1:-$here/../../build/release/tests/perf/matcher_bench}
python=${PYTHON3:-/usr/bin/python3}
[[ -x $bench ]] || { echo "no benchmark binary at $bench" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/varnu-matcher-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$python" - "$work" <<'PY'
import random, sys
out = sys.argv[1]
rng = random.Random(4711)

def source_lines(n, tag):
    lines = []
    for i in range(n):
        r = rng.random()
        if r < 0.10: lines.append("")
        elif r < 0.18: lines.append("    }")
        elif r < 0.21: lines.append("        return result;")
        else:
            lines.append("        %s_%d = compute(%s_%d, %d);" % (tag, i, tag, rng.randrange(n), rng.randrange(1000)))
    return lines

def scatter(lines, changes):
    lines = list(lines)
    for at in sorted(rng.sample(range(len(lines) - 3), changes), reverse=True):
        kind = rng.randrange(3)
        if kind == 0: lines[at:at + 1] = ["        changed_%d = 0;" % at]
        elif kind == 1: del lines[at:at + rng.randrange(1, 3)]
        else: lines[at:at] = ["        added_%d = %d;" % (at, k) for k in range(rng.randrange(1, 3))]
    return lines

def write(name, lines):
    with open("%s/%s" % (out, name), "w") as f:
        f.write("\n".join(lines) + "\n")

old = source_lines(2000, "v")
write("scattered_old.txt", old)
write("scattered_new.txt", scatter(old, 20))
write("different_old.txt", source_lines(2000, "a"))
# No line of this one occurs in the other.
write("different_new.txt", ["%s  // b%d" % (l, i) for i, l in enumerate(source_lines(2000, "b"))])
big = []
while sum(len(l) + 1 for l in big) < 24576:
    big.append(source_lines(1, "w%d" % len(big))[0])
while sum(len(l) + 1 for l in big) > 24576:
    big.pop()
write("file24k_old.txt", big)
write("file24k_new.txt", scatter(big, 10))
PY

"$python" - "$work" > "$work/difflib.txt" <<'PY'
import difflib, sys, time, timeit
d = sys.argv[1]
def read(name):
    with open("%s/%s" % (d, name)) as f: return f.read()

def split_after_lf(text):
    parts = text.split("\n")
    return [p + "\n" for p in parts[:-1]] + [parts[-1]]

def review_diff(path, before, after):
    a, b = split_after_lf(before), split_after_lf(after)
    p = 0
    while p < len(a) and p < len(b) and a[p] == b[p]: p += 1
    a, b = a[p:], b[p:]
    while a and b and a[-1] == b[-1]: a, b = a[:-1], b[:-1]
    out = ["--- %s\n+++ %s\n" % (path, path)]
    def block(line, removed, added):
        out.append("@@ from line %d @@\n" % line)
        for sign, lines in (("-", removed), ("+", added)):
            for l in lines:
                if not l: continue
                text = l[:-1] if l.endswith("\n") else l
                if text.endswith("\r"): text = text[:-1]
                out.append(sign + text + "\n")
                if not l.endswith("\n"): out.append("\\ No newline at end of file\n")
    if not a and not b: return "".join(out)
    if len(a) * len(b) > 4000000:
        block(p + 1, a, b)
    else:
        for tag, i1, i2, j1, j2 in difflib.SequenceMatcher(None, a, b, autojunk=False).get_opcodes():
            if tag != "equal": block(p + 1 + i1, a[i1:i2], b[j1:j2])
    return "".join(out)

def best(fn):
    t = timeit.Timer(fn, timer=time.process_time)
    n, _ = t.autorange()
    return min(t.repeat(5, n)) / n * 1e6   # microseconds per call

for name in ("scattered", "different"):
    a = read(name + "_old.txt").splitlines()
    b = read(name + "_new.txt").splitlines()
    for junk, label in ((False, "nojunk"), (True, "autojunk")):
        us = best(lambda: difflib.SequenceMatcher(None, a, b, autojunk=junk).get_opcodes())
        print("matchPair/%s_%s %.3f" % (name, label, us))
before, after = read("file24k_old.txt"), read("file24k_new.txt")
print("diffFile %.3f" % best(lambda: review_diff("src/file.py", before, after)))
with open("%s/file24k_difflib.diff" % d, "w") as f:
    f.write(review_diff("src/file.py", before, after))
PY

VARNU_MATCHER_INPUTS=$work "$bench" --benchmark_repetitions=5 --benchmark_min_time=0.2 \
  --benchmark_format=json > "$work/ours.json"

if ! cmp -s "$work/file24k_ours.diff" "$work/file24k_difflib.diff"; then
  echo "the diffs of the 24 KiB file differ:" >&2
  diff "$work/file24k_difflib.diff" "$work/file24k_ours.diff" >&2 || true
  exit 1
fi

"$python" - "$work" <<'PY'
import json, sys
d = sys.argv[1]
theirs = dict(line.split() for line in open("%s/difflib.txt" % d))
ours = {}
for b in json.load(open("%s/ours.json" % d))["benchmarks"]:
    if b.get("run_type") != "iteration": continue
    scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3}[b["time_unit"]]
    name = b["run_name"]
    ours[name] = min(ours.get(name, float("inf")), b["cpu_time"] * scale)
print("%-30s %12s %12s %8s" % ("case", "difflib us", "ours us", "ratio"))
for name, t in theirs.items():
    t = float(t)
    print("%-30s %12.1f %12.1f %7.0fx" % (name, t, ours[name], t / ours[name]))
PY
