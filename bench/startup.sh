#!/usr/bin/env bash
# Start-up of varnu against git's, in one run: `varnu help` against
# `git --version`, `varnu search` in a small Git project of ten files against
# `git grep -i -F -n` there, and one editor-protocol operation (a
# `validate-notes` request, which needs no server) against `git --version`.
# Rounds alternate the commands (one run of each by default) so that load
# from other work on the machine falls on all of them alike; the ratios are of
# the medians over all rounds.
#
#   bench/startup.sh [PATH-TO-VARNU] [ROUNDS] [RUNS-PER-ROUND]   # default build/release, 21, 1
#
# Results are printed and written as Markdown to build/startup.md.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
varnu=$(readlink -f "${1:-$root/build/release/src/cli/varnu}")
rounds=${2:-21}
runs=${3:-1}
if [ ! -x "$varnu" ]; then
  echo "startup.sh: no varnu binary at $varnu (build the release preset first)" >&2
  exit 1
fi
for tool in hyperfine git python3; do
  command -v "$tool" >/dev/null || { echo "startup.sh: $tool is not installed" >&2; exit 1; }
done

# An empty home, so that nothing depends on the developer's files, and the
# ten-file project with fixed identities and dates.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config
mkdir -p "$HOME" "$work/project" "$work/json"
for i in $(seq 1 10); do
  {
    printf 'package demo%d\n\n' "$i"
    for j in $(seq 1 40); do printf 'func helper%d_%d() int { return %d } // line %d\n' "$i" "$j" "$j" "$j"; done
    printf '// the Needle is here in file %d\n' "$i"
  } >"$work/project/file$i.go"
done
export GIT_AUTHOR_NAME=bench GIT_AUTHOR_EMAIL=bench@invalid GIT_COMMITTER_NAME=bench \
       GIT_COMMITTER_EMAIL=bench@invalid GIT_AUTHOR_DATE=2020-01-01T00:00:00Z \
       GIT_COMMITTER_DATE=2020-01-01T00:00:00Z
git -C "$work/project" init -q -b main
git -C "$work/project" add -A
git -C "$work/project" commit -q -m project
printf '{"action":"validate-notes","notes":"Keep the helpers small."}\n' >"$work/request.json"

cd "$work/project"
"$varnu" search needle >/dev/null
"$varnu" editor --stdio <"$work/request.json" | grep -q '"kind":"notes"' ||
  { echo "startup.sh: the editor request failed" >&2; exit 1; }

for round in $(seq 1 "$rounds"); do
  # No shell between hyperfine and the programs, except that the editor
  # request comes from a file: that pair both run under `sh -c 'exec ... <FILE'`,
  # so the shell's start is on both sides of its ratio.
  hyperfine --shell=none --warmup 1 --runs "$runs" --style none \
    --export-json "$work/json/$round.json" \
    --command-name "varnu help" "$varnu help" \
    --command-name "git --version" "git --version" \
    --command-name "varnu search" "$varnu search needle" \
    --command-name "git grep" "git grep -i -F -n needle" \
    --command-name "varnu editor (validate-notes)" \
      "sh -c 'exec $varnu editor --stdio <$work/request.json'" \
    --command-name "git --version (same shell)" \
      "sh -c 'exec git --version <$work/request.json'" >/dev/null
  [ $((round % 5)) -eq 0 ] && echo "round $round of $rounds done" >&2
done

mkdir -p "$root/build"
python3 - "$work/json" "$root/build/startup.md" <<'EOF'
import json, os, statistics, sys
folder, out = sys.argv[1], sys.argv[2]
times = {}
for name in sorted(os.listdir(folder)):
    for r in json.load(open(os.path.join(folder, name)))["results"]:
        times.setdefault(r["command"], []).extend(r["times"])
med = {k: statistics.median(v) * 1000 for k, v in times.items()}
pairs = [("varnu help", "git --version", 1.5),
         ("varnu search", "git grep", 1.5),
         ("varnu editor (validate-notes)", "git --version (same shell)", None)]
lines = ["| Command | Median [ms] | Runs |", "|:---|---:|---:|"]
lines += [f"| `{k}` | {med[k]:.1f} | {len(times[k])} |" for k in times]
lines += ["", "| Ratio of medians | Value | Goal |", "|:---|---:|---:|"]
for a, b, goal in pairs:
    lines.append(f"| `{a}` / `{b}` | {med[a] / med[b]:.2f} | {'<= ' + str(goal) if goal else ''} |")
text = "\n".join(lines) + "\n"
open(out, "w").write(text)
print(text, end="")
EOF
