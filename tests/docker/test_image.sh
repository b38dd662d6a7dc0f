#!/usr/bin/env bash
# Builds (or takes from the cache) one local test image for the Docker
# verification tests and loads it into the engine at DOCKER_HOST.
#   test_image.sh python|go|node
# Images cannot be pulled here: each is a minimal Debian root made with
# debootstrap, with the interpreter linked where the verification profiles
# expect it, imported under the profile's image name. The root is cached as a
# tarball keyed by the hash of this script, so only the first run on a machine
# pays for debootstrap.
set -eEuo pipefail

kind=${1:?usage: test_image.sh python|go|node}
# trim: what the tests never use, removed to keep the image small (where the
# engine falls back to the vfs storage driver, it copies the whole image for
# every container it creates).
trim=""
later=""
account=""
case "$kind" in
  python) tag="python:3.13-slim"; include="python3" ;;
  go)
    tag="golang:1.26.5-bookworm"; include="golang-go,ca-certificates"
    trim="usr/share/locale usr/share/doc usr/share/man usr/lib/go-1.19/pkg/linux_amd64/cmd
      usr/share/go-1.19/src/cmd usr/lib/go-1.19/pkg/tool/linux_amd64/trace
      usr/lib/go-1.19/pkg/tool/linux_amd64/pprof usr/lib/go-1.19/pkg/tool/linux_amd64/api
      usr/lib/go-1.19/pkg/tool/linux_amd64/objdump usr/lib/go-1.19/pkg/tool/linux_amd64/doc
      usr/lib/go-1.19/pkg/tool/linux_amd64/addr2line usr/lib/go-1.19/pkg/tool/linux_amd64/nm
      usr/lib/go-1.19/pkg/tool/linux_amd64/dist usr/lib/go-1.19/pkg/tool/linux_amd64/fix"
    ;;
  node)
    # npm does not configure inside debootstrap's first stage; it is
    # installed with apt in the finished root.
    tag="node:24-bookworm-slim"; include="nodejs"; later="npm"
    # The image's own user, as the profile's image has it: the npm preparation
    # runs as 1000:1000 and fills a volume mounted on its home, which takes the
    # owner of the image's folder.
    account="node:1000"
    # Besides the documentation: the build, lint and type tools, headers,
    # static libraries and Python that Debian's npm brings along; npm ci and
    # npm test never load them, and every container copies them.
    trim="usr/share/locale usr/share/doc usr/share/man var/cache/apt/pkgcache.bin
      var/cache/apt/srcpkgcache.bin usr/include usr/lib/python3 usr/lib/python3.11
      usr/lib/x86_64-linux-gnu/libcrypto.a usr/lib/x86_64-linux-gnu/libssl.a
      usr/lib/x86_64-linux-gnu/libuv_a.a"
    for module in @types @babel core-js core-js-pure webpack eslint terser caniuse-lite \
      istanbul istanbul-reports istanbul-lib-coverage istanbul-lib-instrument \
      istanbul-lib-report istanbul-lib-source-maps handlebars postcss @webassemblyjs \
      webassemblyjs regenerate-unicode-properties lodash-es typescript; do
      trim="$trim usr/share/nodejs/$module"
    done
    ;;
  *) echo "unknown test image $kind" >&2; exit 2 ;;
esac

cache=${VARNU_TEST_IMAGE_CACHE:-}
if [ -z "$cache" ]; then
  if [ -w /var/cache ] || [ "$(id -u)" -eq 0 ]; then
    cache=/var/cache/varnu-test-images
  else
    cache="${XDG_CACHE_HOME:-$HOME/.cache}/varnu-test-images"
  fi
fi
mkdir -p "$cache"
here=$(cd "$(dirname "$0")" && pwd)
# Bump the version when the way a root is built changes.
shim=/dev/null
[ "$kind" = node ] && shim="$here/node_summary_shim.cjs"
key=$( (printf '%s\n' "v1 $kind $include" ${trim:+"$trim"} ${later:+"$later"} \
  ${account:+"$account"}; cat "$shim") \
  | sha256sum | cut -c1-16)
tarball="$cache/$kind-$key.tar"

# Any command that fails ends the script with the command, its status and
# what it printed, so that the test that needed the image can say why.
trap 'status=$?; echo "test_image.sh $kind: \"$BASH_COMMAND\" failed with status $status" >&2' ERR

# The mirror is the one apt already uses on this machine.
mirror() {
  local uri=""
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    uri=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources)
  fi
  if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
    uri=$(awk '$1 == "deb" && $0 ~ /bookworm/ && $0 !~ /security/ {print $2; exit}' \
      /etc/apt/sources.list)
  fi
  printf '%s\n' "$uri"
}

# Runs a step of the build with its output in a log; a failure shows the log's end.
step() {
  local log="$work/step.log" status=0
  "$@" >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    echo "test_image.sh $kind: \"$*\" failed with status $status:" >&2
    tail -40 "$log" >&2
    exit 1
  fi
}

work=""
root=""
part=""
# On every way out: the chroot's /proc unmounted, the work folder and an
# unfinished tarball removed.
cleanup() {
  if [ -n "$root" ] && mountpoint -q "$root/proc" 2>/dev/null; then umount -l "$root/proc" || true; fi
  if [ -n "$work" ]; then rm -rf "$work"; fi
  if [ -n "$part" ]; then rm -f "$part"; fi
}
trap cleanup EXIT

build_root() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/varnu-test-image-XXXXXX")
  root="$work/root"
  step debootstrap --variant=minbase --include="$include" bookworm "$root" "$(mirror)"
  if [ -n "$later" ]; then
    step mount -t proc proc "$root/proc"
    step env DEBIAN_FRONTEND=noninteractive chroot "$root" apt-get install -y -qq \
      --no-install-recommends $later
    step umount "$root/proc"
  fi
  mkdir -p "$root/usr/local/bin" "$root/usr/local/go/bin"
  case "$kind" in
    python) ln -sf /usr/bin/python3 "$root/usr/local/bin/python" ;;
    go) ln -sf /usr/bin/go "$root/usr/local/go/bin/go" ;;
    node)
      # Debian's Node test runner differs from the one the profile names (file
      # discovery, the final summary event); the shim, loaded only inside this
      # test image, evens them out.
      install -m 0644 "$here/node_summary_shim.cjs" "$root/usr/local/lib/node_summary_shim.cjs"
      cat >"$root/usr/local/bin/node" <<'SH'
#!/bin/sh
exec /usr/bin/node --require /usr/local/lib/node_summary_shim.cjs "$@"
SH
      chmod 0755 "$root/usr/local/bin/node"
      ln -sf /usr/bin/npm "$root/usr/local/bin/npm"
      ;;
  esac
  if [ -n "$account" ]; then
    local user=${account%%:*} id=${account##*:}
    printf '%s:x:%s:%s::/home/%s:/bin/sh\n' "$user" "$id" "$id" "$user" >>"$root/etc/passwd"
    printf '%s:x:%s:\n' "$user" "$id" >>"$root/etc/group"
    install -d -m 0755 -o "$id" -g "$id" "$root/home/$user"
  fi
  test -x "$root/usr/bin/timeout"
  rm -rf "$root/var/cache/apt/archives"/*.deb "$root/var/lib/apt/lists"/*
  for path in $trim; do rm -rf "${root:?}/$path"; done
  # Written under a name of its own and renamed: the cached tarball is
  # always whole, whoever reads it.
  part=$(mktemp "$tarball.XXXXXX.part")
  step tar -C "$root" --numeric-owner -cf "$part" .
  mv -f "$part" "$tarball"
  part=""
}

if [ ! -f "$tarball" ]; then
  # One builder per cached image; a second one waits, then finds the tarball.
  exec 9>"$tarball.lock"
  flock 9
  [ -f "$tarball" ] || build_root
  exec 9>&-
fi
docker import "$tarball" "$tag" >/dev/null
