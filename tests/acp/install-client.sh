#!/usr/bin/env bash
# Installs the packages of the ACP test client (package-lock.json beside this
# script) once per machine and prints the folder whose node_modules holds
# them (the last line of standard output).
#
# The folder is $VARNU_NPM_CACHE/<key> (default /var/cache/varnu-npm, or
# ~/.cache/varnu-npm where that cannot be written); the key digests the
# package file and the lockfile, so a changed lockfile installs anew and
# everything else reuses what is there. npm ci installs exactly the locked
# versions, checked against their integrity digests, with no install scripts
# run and nothing asked: it runs unattended on a clean clone.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
key=$(cat "$here/package.json" "$here/package-lock.json" | sha256sum | cut -c1-16)
cache=${VARNU_NPM_CACHE:-/var/cache/varnu-npm}
if ! mkdir -p "$cache" 2>/dev/null || [ ! -w "$cache" ]; then
  cache=${XDG_CACHE_HOME:-$HOME/.cache}/varnu-npm
  mkdir -p "$cache"
fi
dir=$cache/$key

# One install at a time: the tests of several builds may start together.
exec 9>"$cache/.lock"
flock 9
if [ ! -f "$dir/.installed" ]; then
  work=$(mktemp -d "$cache/.install.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  cp "$here/package.json" "$here/package-lock.json" "$work/"
  (cd "$work" && npm_config_update_notifier=false \
    npm ci --no-audit --no-fund --ignore-scripts --loglevel=error </dev/null) >&2
  touch "$work/.installed"
  rm -rf "$dir"
  mv "$work" "$dir"
  trap - EXIT
fi
printf '%s\n' "$dir"
