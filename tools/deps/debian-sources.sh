# Debian source packages through a private APT, and the per-machine cache
# the libraries built from them go to, for the scripts that build them
# (static-deps.sh, windows-deps.sh). Sourced; the caller defines `log` and
# `die`. Sourcing sets `cache` (locked: one build at a time per machine, as
# clones and worktrees share it); start_build sets `work`, `buildlog`, `jobs`
# and `started` for fetch and run, and finish_build installs the prefix.
#
# The sources come through apt with a private copy of the machine's APT
# sources turned into deb-src entries, and private state and cache folders:
# the machine's own APT configuration is never touched. The private index is
# refreshed when the machine's package lists are newer than it.

# The cache: $VARNU_DEPS_CACHE, by default /var/cache/varnu-deps, or
# ~/.cache/varnu-deps where that cannot be written.
cache=${VARNU_DEPS_CACHE:-/var/cache/varnu-deps}
if ! mkdir -p "$cache" 2>/dev/null || [ ! -w "$cache" ]; then
  cache=${XDG_CACHE_HOME:-$HOME/.cache}/varnu-deps
  mkdir -p "$cache"
fi
exec 9>"$cache/.lock"
flock 9

# This file's digest, for the callers' cache keys: how sources are fetched
# and patched is part of what they build.
sources_digest=$(sha256sum <"${BASH_SOURCE[0]}" | cut -c1-64)

# A private APT: the machine's deb entries mirrored as deb-src.
apt_root=$cache/apt
mkdir -p "$apt_root/sources.list.d" "$apt_root/state/lists/partial" \
         "$apt_root/cache/archives/partial"
apt_opts=(
  -o "Dir::Etc::SourceList=$apt_root/sources.list"
  -o "Dir::Etc::SourceParts=$apt_root/sources.list.d"
  -o "Dir::State=$apt_root/state"
  -o "Dir::State::status=/var/lib/dpkg/status"
  -o "Dir::Cache=$apt_root/cache"
  -o "APT::Sandbox::User=$(id -un)"
  -o "Debug::NoLocking=1"
)

mirror_sources() {
  local etc=/etc/apt new=$apt_root/sources.new
  rm -rf "$new"; mkdir -p "$new/sources.list.d"
  : >"$new/sources.list"
  # One-line format: each "deb" line becomes a "deb-src" line.
  for f in "$etc/sources.list" "$etc"/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >>"$new/sources.list"
  done
  # deb822 format: each stanza whose Types include deb becomes deb-src only.
  for f in "$etc"/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk '
      function flush() {
        if (stanza != "" && hasdeb) printf "%s\n", stanza
        stanza = ""; hasdeb = 0
      }
      /^[[:space:]]*$/ { flush(); next }
      /^Types:/ {
        n = split($0, t, /[[:space:]]+/)
        for (i = 2; i <= n; i++) if (t[i] == "deb") hasdeb = 1
        stanza = stanza "Types: deb-src\n"; next
      }
      { stanza = stanza $0 "\n" }
      END { flush() }
    ' "$f" >"$new/sources.list.d/$(basename "$f")"
  done
  if ! diff -r -q "$new/sources.list.d" "$apt_root/sources.list.d" >/dev/null 2>&1 ||
     ! cmp -s "$new/sources.list" "$apt_root/sources.list"; then
    rm -rf "$apt_root/sources.list.d"
    mv "$new/sources.list.d" "$apt_root/sources.list.d"
    mv "$new/sources.list" "$apt_root/sources.list"
    rm -f "$apt_root/state/updated"
  fi
  rm -rf "$new"
}

refresh_index() {
  local stamp=$apt_root/state/updated
  # Refresh when never done, or when the machine's lists were updated since
  # (that is when a security update can have arrived).
  if [ -f "$stamp" ] && [ ! /var/lib/apt/lists -nt "$stamp" ] &&
     [ -z "$(find /var/lib/apt/lists -maxdepth 1 -newer "$stamp" -print -quit 2>/dev/null)" ]; then
    return 0
  fi
  log "reading Debian's source package index"
  if apt-get "${apt_opts[@]}" -qq update >"$apt_root/update.log" 2>&1; then
    touch "$stamp"
  elif [ -f "$stamp" ]; then
    log "could not refresh the source index (see $apt_root/update.log); using the previous one"
  else
    cat "$apt_root/update.log" >&2
    die "could not read Debian's source package index"
  fi
}

# The newest version of a source package whose files can be downloaded (some
# mirrors lack the sources of a security update the index lists: then the
# newest before it, said on standard error), without its epoch.
source_version() {
  local name=$1 versions v uri probe
  versions=$(apt-cache "${apt_opts[@]}" showsrc "$name" 2>/dev/null |
             awk '/^Version:/ { print $2 }' | sort -u)
  [ -n "$versions" ] || die "no source package $name in Debian's index"
  # Newest first, in Debian's version order.
  local ordered=()
  for v in $versions; do
    local i=${#ordered[@]}
    ordered+=("$v")
    while [ "$i" -gt 0 ] && dpkg --compare-versions "${ordered[$((i - 1))]}" lt "$v"; do
      ordered[$i]=${ordered[$((i - 1))]}; ordered[$((i - 1))]=$v; i=$((i - 1))
    done
  done
  probe=$(mktemp)
  for v in "${ordered[@]}"; do
    uri=$(apt-get "${apt_opts[@]}" -qq source --print-uris "$name=$v" 2>/dev/null |
          awk '$2 ~ /\.dsc$/ { gsub("\047", "", $1); print $1; exit }')
    [ -n "$uri" ] || continue
    if /usr/lib/apt/apt-helper -qq download-file "$uri" "$probe" >/dev/null 2>&1; then
      rm -f "$probe"
      [ "$v" = "${ordered[0]}" ] ||
        log "the sources of $name ${ordered[0]} cannot be downloaded; using $v"
      printf '%s\n' "$v"
      return 0
    fi
  done
  rm -f "$probe"
  die "no version of the source package $name can be downloaded"
}

# The versions apt would fetch for the source packages NAME..., one per line.
# Asking apt takes most of a second a package: the answer is kept until the
# index or KEY (what else the caller's build depends on) changes.
source_versions() {  # source_versions KEY NAME...
  local key=$1; shift
  local memo
  memo=$apt_root/state/resolved-$(printf '%s\n' "$@" | sha256sum | cut -c1-16)
  local lookup
  lookup="$key $(stat -c %Y "$apt_root/state/updated")"
  if [ -f "$memo" ] && [ "$(head -1 "$memo")" = "$lookup" ]; then
    tail -n +2 "$memo"
    return 0
  fi
  local versions=() name
  for name in "$@"; do
    versions+=("$(source_version "$name")") || return 1
  done
  printf '%s\n' "$lookup" "${versions[@]}" >"$memo"
  printf '%s\n' "${versions[@]}"
}

fetch() {  # fetch NAME VERSION: unpacked, with Debian's patches, in $work/NAME
  (cd "$work" && apt-get "${apt_opts[@]}" -qq source --download-only "$1=$2") >>"$buildlog" 2>&1 ||
    { cat "$buildlog" >&2; die "could not download the source package $1 $2"; }
  dpkg-source -x "$work/$1_${2#*:}.dsc" "$work/$1" >>"$buildlog" 2>&1 ||
    { tail -30 "$buildlog" >&2; die "could not unpack the source package $1 $2"; }
}

start_build() {  # start_build LOG-NAME: a scratch folder (removed on exit), an empty log
  work=$(mktemp -d "$cache/build.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  buildlog=$cache/$1
  : >"$buildlog"
  jobs=$(nproc)
  started=$SECONDS
}

run() {  # run WHAT COMMAND...: the command's output goes to the build log
  if ! "${@:2}" >>"$buildlog" 2>&1; then
    tail -40 "$buildlog" >&2
    die "$1 failed (log: $buildlog)"
  fi
}

finish_build() {  # finish_build BUILT PREFIX: BUILT becomes PREFIX, which is printed
  rm -rf "$2"
  mv "$1" "$2"
  log "built in $((SECONDS - started)) s: $2"
  printf '%s\n' "$2"
}

mirror_sources
refresh_index
