#!/usr/bin/env bash
# Checks of test_image.sh without the network or an engine: debootstrap,
# mount, chroot and docker are fakes on PATH that do what the script needs
# and log it. A second builder of the same image waits for the first and
# builds nothing; the cache only ever holds whole tarballs; a failed step
# names itself and shows its output; the node image, whose build mounts
# /proc in the chroot, finishes with status 0 on a cold cache.
#   test_image_test.sh PATH/TO/test_image.sh
set -euo pipefail

script=${1:?usage: test_image_test.sh PATH/TO/test_image.sh}
work=$(mktemp -d /tmp/varnu-test-image-test-XXXXXX)
trap 'rm -rf "$work"' EXIT
bin="$work/bin"
mkdir -p "$bin"

fake() { printf '#!/bin/sh\n%s\n' "$2" >"$bin/$1"; chmod 0755 "$bin/$1"; }
# debootstrap ... TARGET MIRROR: a root with what the script checks for.
fake debootstrap 'echo debootstrap >> "$FAKE_LOG"
[ -z "${FAKE_DEBOOTSTRAP_FAIL:-}" ] || { echo "E: $FAKE_DEBOOTSTRAP_FAIL"; exit 1; }
eval "root=\${$(($# - 1))}"
mkdir -p "$root/usr/bin" "$root/usr/local/lib" "$root/proc" "$root/etc" "$root/home"
printf "#!/bin/sh\n" > "$root/usr/bin/timeout"; chmod 0755 "$root/usr/bin/timeout"
sleep 1'
# One mount at a time, as the kernel has it: a second umount fails with 32.
fake mount 'touch "$FAKE_MOUNTED"'
fake umount 'for a; do :; done; [ -e "$FAKE_MOUNTED" ] || { echo "umount: $a: not mounted." >&2; exit 32; }; rm "$FAKE_MOUNTED"'
fake mountpoint '[ -e "$FAKE_MOUNTED" ]'
fake chroot 'echo "chroot $*" >> "$FAKE_LOG"'
fake docker 'echo "docker $*" >> "$FAKE_LOG"; tar -tf "$2" >/dev/null'

export PATH="$bin:$PATH" FAKE_LOG="$work/log" FAKE_MOUNTED="$work/mounted"
export VARNU_TEST_IMAGE_CACHE="$work/cache" TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"

failures=0
check() {  # check DESCRIPTION COMMAND...
  if ! "${@:2}"; then echo "FAILED: $1" >&2; failures=$((failures + 1)); fi
}

# Two builders of one image at once: one build, two imports of a whole tarball.
"$script" python >"$work/first.out" 2>&1 & first=$!
"$script" python >"$work/second.out" 2>&1 & second=$!
for builder in "$first" "$second"; do
  wait "$builder" || { cat "$work"/*.out >&2; check "both builders succeed" false; }
done
check "debootstrap ran once" test "$(grep -c '^debootstrap$' "$work/log")" -eq 1
check "both loaded the image" test "$(grep -c '^docker import ' "$work/log")" -eq 2
check "the cache holds the tarball alone" \
  test "$(cd "$work/cache" && ls | grep -v '\.lock$')" = "$(cd "$work/cache" && ls python-*.tar)"

# The node image mounts /proc in its root; a cold build ends with status 0.
: >"$work/log"
status=0
"$script" node >"$work/node.out" 2>&1 || status=$?
check "the node image builds (status $status): $(cat "$work/node.out")" test "$status" -eq 0
check "npm is installed in the root" grep -q '^chroot .* apt-get install .* npm$' "$work/log"
check "/proc is unmounted" test ! -e "$work/mounted"

# A failing step says which and what it printed; the cache keeps nothing of it.
rm -rf "$work/cache"
status=0
FAKE_DEBOOTSTRAP_FAIL="Couldn't download packages: python3" "$script" python \
  >"$work/failed.out" 2>&1 || status=$?
check "a failed build fails" test "$status" -ne 0
check "the step is named" grep -q '^test_image.sh python: "debootstrap .*" failed with status 1:$' \
  "$work/failed.out"
check "its output is shown" grep -qx "E: Couldn't download packages: python3" "$work/failed.out"
check "no tarball is left" test -z "$(find "$work/cache" -name '*.tar*' ! -name '*.lock')"
check "no work folder is left" test -z "$(ls "$TMPDIR")"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "test_image.sh: all checks passed"
