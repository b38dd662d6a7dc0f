#!/usr/bin/env bash
# Start-up cost of the launcher: `varnu help` started directly and through an
# installed varnu-launcher (which reads the record, hashes the application and
# starts it), and the two programs' sizes.
#
#   bench/launcher.sh [BUILD-FOLDER] [extra hyperfine options...]
#
# Default build folder: build/release. Results are printed and written as
# Markdown to build/launcher.md.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
[ $# -gt 0 ] && shift
varnu=$build/src/cli/varnu
launcher=$build/src/launcher/varnu-launcher
for program in "$varnu" "$launcher"; do
  [ -x "$program" ] || { echo "launcher.sh: no $program (build the release preset first)" >&2; exit 1; }
done
command -v hyperfine >/dev/null || { echo "launcher.sh: hyperfine is not installed" >&2; exit 1; }

# A managed installation laid out as `install` writes it.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work XDG_CONFIG_HOME=$work/.config
version=0.4.81
app_sha=$(sha256sum "$varnu" | cut -d' ' -f1)
launcher_sha=$(sha256sum "$launcher" | cut -d' ' -f1)
product=$work/Install/cli
mkdir -p "$product/versions/$version-$app_sha"
install -m 0700 "$varnu" "$product/versions/$version-$app_sha/varnu"
install -m 0700 "$launcher" "$product/varnu"
printf '{"product":"cli","version":"%s","applicationSha256":"%s","launcherSha256":"%s"}' \
  "$version" "$app_sha" "$launcher_sha" >"$product/current.json"

echo "varnu:          $(stat -c %s "$varnu") bytes"
echo "varnu-launcher: $(stat -c %s "$launcher") bytes"
mkdir -p "$root/build"
hyperfine --shell=none --warmup 10 --min-runs 50 \
  --export-markdown "$root/build/launcher.md" "$@" \
  --command-name "varnu help" "$varnu help" \
  --command-name "launcher: varnu help" "$product/varnu help"
