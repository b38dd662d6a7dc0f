#!/usr/bin/env bash
# Times `varnu search` against single-threaded git grep and ripgrep, and
# `varnu context` against the read floor, over a Git repository of the Debian
# Go 1.19 sources made in the build tree, and prints the three ratios of each
# round. Rounds alternate the commands so that load from other work on the
# machine falls on all of them alike. Then the scale row: the same commands on
# a plain folder of one and of three copies of the sources (far past the
# scan's budgets), with their peak memory.
#
#   bench/search_vs_peers.sh [BUILD_DIR] [ROUNDS] [RUNS]   # default build/release, 2, 10
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build/release}" && pwd)
rounds=${2:-2}
runs=${3:-10}
varnu=$build/src/cli/varnu
floor=$build/bench/read_floor
src=/usr/share/go-1.19
corpus=$build/bench-corpus/go
scale=$build/bench-corpus/scale
out=$build/search_vs_peers.md

# The peers and the corpus come from Debian packages.
need=()
for pair in hyperfine:hyperfine git:git rg:ripgrep python3:python3 /usr/bin/time:time; do
  command -v "${pair%%:*}" >/dev/null || need+=("${pair#*:}")
done
[ -d "$src/src" ] || need+=(golang-1.19-src)
if [ ${#need[@]} -gt 0 ]; then
  echo "installing ${need[*]}" >&2
  sudo=; [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq && $sudo apt-get install -y -qq "${need[@]}" >/dev/null
fi
[ -x "$varnu" ] && [ -x "$floor" ] || { echo "build varnu and read_floor in $build first" >&2; exit 1; }

# The corpus: every file of the sources, one commit with fixed identities and dates.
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
# The scale trees: plain folders (a Git list of three copies is over Git's
# 512 KiB output cap, which the scan reports as an error at once).
for n in 1 3; do
  if [ ! -d "$scale/x$n" ]; then
    mkdir -p "$scale/x$n"
    for i in $(seq "$n"); do cp -r "$src" "$scale/x$n/copy$i"; done
  fi
done
echo "corpus: $(git -C "$corpus" ls-files | wc -l) files; scale: $(find "$scale/x3" -type f | wc -l) files" >&2

query=QuickSort
task='fix the retry delay in roundTrip when the Transport reuses an idle connection that the server closed'
cmds=(
  "$varnu search $query"
  "git -c grep.threads=1 grep -i -F -n $query"
  "rg -i -F -n -j1 $query"
  "$varnu context '$task'"
  "$floor ."
)
ratios() {  # hyperfine JSON -> the three ratios of mean times
  python3 - "$1" <<'EOF'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
for key in ("mean", "min"):
    m = [r[key] for r in results]
    print(f"{key:>4}: search / git grep -j1 {m[0]/m[1]:.2f} (goal <= 0.8), "
          f"search / rg -j1 {m[0]/m[2]:.2f} (goal <= 1.0), "
          f"context / read floor {m[3]/m[4]:.2f} (goal <= 2.0)")
EOF
}

cd "$corpus"
: > "$out"
for round in $(seq "$rounds"); do
  echo "## Round $round" | tee -a "$out"
  hyperfine -N -i --warmup 3 --runs "$runs" --export-markdown "$build/round.md" \
    --export-json "$build/round.json" "${cmds[@]}" >/dev/null
  cat "$build/round.md" >> "$out"
  echo | tee -a "$out"
  ratios "$build/round.json" | tee -a "$out"
  echo >> "$out"
done

echo "## Scale (plain folders, one and three copies)" | tee -a "$out"
# They lie inside this repository's work tree: stop Git's search for one
# above them, so that the scan walks them in folder mode.
export GIT_CEILING_DIRECTORIES=$scale
echo "| Command | Mean | Peak memory |" | tee -a "$out"
echo "|:---|---:|---:|" | tee -a "$out"
for what in search context; do
  for n in 1 3; do
    cd "$scale/x$n"
    if [ "$what" = search ]; then c="$varnu search $query"; else c="$varnu context '$task'"; fi
    hyperfine -N -i --warmup 2 --runs "$runs" --command-name "$what, $n × the sources" \
      --export-json "$build/one.json" "$c" >/dev/null
    mem=$(eval "/usr/bin/time -f %M $c" 2>&1 >/dev/null | tail -1)
    python3 - "$build/one.json" "$mem" <<'EOF' | tee -a "$out"
import json, sys
r = json.load(open(sys.argv[1]))["results"][0]
print(f"| {r['command']} | {r['mean']*1000:.1f} ± {r['stddev']*1000:.1f} ms | {int(sys.argv[2])/1024:.1f} MB |")
EOF
  done
done
unset GIT_CEILING_DIRECTORIES
cd "$corpus"
for what in search context; do
  if [ "$what" = search ]; then c="$varnu search $query"; else c="$varnu context '$task'"; fi
  mem=$(eval "/usr/bin/time -f %M $c" 2>&1 >/dev/null | tail -1)
  python3 -c "import sys; print(f'| $what, Git corpus | (rounds above) | {int(sys.argv[1])/1024:.1f} MB |')" "$mem" |
    tee -a "$out"
done
rm -f "$build/round.md" "$build/round.json" "$build/one.json"
echo "Tables written to $out"
