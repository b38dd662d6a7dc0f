#!/usr/bin/env bash
# Times `varnu search` against single-threaded git grep and ripgrep, and
# `varnu context` against the read floor (reading the same files into one
# reused buffer), over a Git repository of the Go 1.19 standard library
# sources made in the build tree. Rounds alternate the commands so that load
# from other work on the machine falls on all of them alike.
#
#   bench/search_vs_peers.sh [BUILD_DIR] [ROUNDS]     # default build/release, 3
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build/release}" && pwd)
rounds=${2:-3}
varnu=$build/src/cli/varnu
floor=$build/bench/read_floor
src=/usr/share/go-1.19/src
corpus=$build/bench-corpus/go
out=$build/search_vs_peers.md

for tool in hyperfine git rg python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
[ -x "$varnu" ] && [ -x "$floor" ] || { echo "build varnu and read_floor in $build first" >&2; exit 1; }
[ -d "$src" ] || { echo "missing $src (golang-1.19-src)" >&2; exit 1; }

# The corpus: the same files and one commit with fixed identities and dates.
if [ ! -d "$corpus/.git" ]; then
  rm -rf "$corpus"
  mkdir -p "$corpus"
  cp -r "$src/." "$corpus"
  export GIT_AUTHOR_NAME=bench GIT_AUTHOR_EMAIL=bench@invalid GIT_COMMITTER_NAME=bench \
         GIT_COMMITTER_EMAIL=bench@invalid GIT_AUTHOR_DATE=2020-01-01T00:00:00Z \
         GIT_COMMITTER_DATE=2020-01-01T00:00:00Z
  git -C "$corpus" init -q -b main
  git -C "$corpus" add -A
  git -C "$corpus" commit -q -m corpus
fi

# The files the scan reads: Git's list without the folders the search path
# filter leaves out and without files above the 512 KiB per-file cap.
list=$build/bench-corpus/scan.list
(cd "$corpus" && git ls-files -z | python3 -c '
import os, sys
skip = {b"dist", b".venv", b".cache", b"target", b"vendor", b"__pycache__", b"node_modules"}
names = [n for n in sys.stdin.buffer.read().split(b"\0") if n]
keep = [n for n in names
        if not any(c.lower() in skip for c in n.split(b"/")) and os.lstat(n).st_size <= 524288]
sys.stdout.buffer.write(b"\0".join(keep))
print(len(keep), "files,", sum(os.lstat(n).st_size for n in keep), "bytes", file=sys.stderr)
') > "$list"

query=zqxjwvb
task='fix the retry delay in the http client transport'
cd "$corpus"
: > "$out"
for round in $(seq "$rounds"); do
  echo "## Round $round" | tee -a "$out"
  hyperfine -N -i --warmup 3 --runs 15 --export-markdown "$build/round.md" \
    "$varnu search $query" \
    "git -c grep.threads=1 grep -i -F -n $query" \
    "rg -i -F -n -j1 $query" \
    "$varnu context '$task'" \
    "$floor . $list"
  cat "$build/round.md" >> "$out"
  echo >> "$out"
done
rm -f "$build/round.md"
echo "Tables written to $out"
