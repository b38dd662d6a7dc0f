#!/usr/bin/env bash
# Process start-up time of `varnu help`, with `git --version` and
# `python3 -c pass` measured in the same run as reference points.
#
#   bench/startup.sh [PATH-TO-VARNU] [extra hyperfine options...]
#
# Default binary: build/release/src/cli/varnu. Results are printed and written
# as Markdown to build/startup.md.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
varnu=${1:-$root/build/release/src/cli/varnu}
[ $# -gt 0 ] && shift
if [ ! -x "$varnu" ]; then
  echo "startup.sh: no varnu binary at $varnu (build the release preset first)" >&2
  exit 1
fi
command -v hyperfine >/dev/null || { echo "startup.sh: hyperfine is not installed" >&2; exit 1; }

# `varnu help` reads no settings, but run it with an empty home so that the
# measurement never depends on the developer's files.
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_CONFIG_HOME=$home/.config

mkdir -p "$root/build"
hyperfine --shell=none --warmup 10 --min-runs 50 \
  --export-markdown "$root/build/startup.md" "$@" \
  --command-name "varnu help" "$varnu help" \
  --command-name "git --version" "git --version" \
  --command-name "python3 -c pass" "python3 -c pass"
