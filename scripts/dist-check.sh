#!/usr/bin/env bash
# `make dist-check`: the release is reproducible. Clones the current commit
# twice, into folders at different paths, runs `make dist` in each, one after
# the other, and compares the archives and the Debian package byte for byte.
# Uncommitted changes are not part of the check. The clones are removed
# afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."
commit="$(git rev-parse HEAD)"
work="$(mktemp -d "${TMPDIR:-/tmp}/kv-dist-check.XXXXXX")"
trap 'rm -rf "$work"' EXIT
clones=("$work/first" "$work/second/a/longer/path")
for clone in "${clones[@]}"; do
  echo "=== dist-check: make dist in $clone"
  git clone -q --no-checkout "$PWD" "$clone"
  git -C "$clone" -c advice.detachedHead=false checkout -q "$commit"
  make -C "$clone" --no-print-directory dist
done
status=0
for archive in "${clones[0]}"/dist/*; do
  name="$(basename "$archive")"
  if cmp -s "$archive" "${clones[1]}/dist/$name"; then
    echo "identical: $name ($(sha256sum <"$archive" | cut -d' ' -f1))"
  else
    echo "DIFFERENT: $name"
    status=1
  fi
done
if [ "$(ls "${clones[0]}/dist" | wc -l)" -ne 4 ] || [ "$(ls "${clones[1]}/dist" | wc -l)" -ne 4 ]; then
  echo "DIFFERENT: expected three archives and the Debian package in each dist/"
  status=1
fi
exit "$status"
