#!/usr/bin/env bash
# `make check-fresh`: what a newcomer meets on a fresh Debian 12. Makes a
# minimal Debian 12 root with Debian's own mmdebstrap (variant minbase: no
# compiler, no make, no Node), puts the committed tree in it, and there does
# what the README says: installs make, then runs `make demo`, which installs
# the packages the demo needs and builds and runs it. Says how long each
# step took and which packages the demo installed. Needs root (mmdebstrap's
# root mode mounts /proc and /dev in the new root) and the Debian mirror.
#
#   KV_FRESH_MIRROR  the mirror (default: http://deb.debian.org/debian)
#   KV_FRESH_KEEP    a folder to leave the root in, instead of removing it
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -ne 0 ]; then
  echo "check-fresh: needs root (run it with sudo)" >&2
  exit 2
fi
if ! command -v mmdebstrap >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends mmdebstrap >/dev/null
fi
mirror="${KV_FRESH_MIRROR:-http://deb.debian.org/debian}"
work="$(mktemp -d "${TMPDIR:-/tmp}/kv-fresh.XXXXXX")"
root="${KV_FRESH_KEEP:-$work/root}"
trap 'rm -rf "$work"' EXIT
git archive --format=tar --prefix=rv-modules/ HEAD >"$work/source.tar"

echo "=== check-fresh: a minimal Debian 12 root (mmdebstrap, minbase)"
started=$(date +%s)
mmdebstrap --quiet --mode=root --variant=minbase bookworm "$root" "deb $mirror bookworm main"
made=$(date +%s)
echo "made in $((made - started)) s"

# The README's steps, as root in the new root: make first, then the demo.
# /proc and /dev are mounted for the build and taken down after it.
mkdir -p "$root/home/musician"
tar -xf "$work/source.tar" -C "$root/home/musician"
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
cleanup() {
  umount -R "$root/dev" 2>/dev/null || umount -l "$root/dev" || true
  umount "$root/proc" 2>/dev/null || true
  [ -n "${KV_FRESH_KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
cp /etc/resolv.conf "$root/etc/resolv.conf"
before="$(chroot "$root" dpkg-query -W -f='${Package}\n' | sort)"
chroot "$root" sh -c 'apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq make >/dev/null'
echo "=== check-fresh: make demo"
demo_started=$(date +%s)
status=0
chroot "$root" sh -c 'cd /home/musician/rv-modules && make demo' >"$work/demo.txt" 2>&1 || status=$?
done_at=$(date +%s)
tail -n 25 "$work/demo.txt"
after="$(chroot "$root" dpkg-query -W -f='${Package}\n' | sort)"
installed="$(comm -13 <(echo "$before") <(echo "$after") | wc -l)"
for unwanted in wine nodejs npm chromium emscripten clang-14; do
  if echo "$after" | grep -qx "$unwanted"; then
    echo "check-fresh: make demo installed $unwanted, which the demo does not need" >&2
    status=1
  fi
done
echo "=== check-fresh: make demo exited $status after $((done_at - demo_started)) s" \
  "($installed packages installed, make among them); the root took $((made - started)) s"
exit "$status"
