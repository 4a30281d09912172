#!/usr/bin/env bash
# `make dist`: builds the release binaries (presets dist-windows and
# dist-linux: optimised, no tests, no sanitizers, reproducible) and writes
# into dist/
#   rv-modules-<version>-windows-x86.zip      the shipped modules' .kvm and kvhost.exe
#   rv-modules-<version>-linux-x86_64.tar.gz  the shipped modules' .so and kvhost
# each in one folder with README.txt, LICENSE.txt and SHA256SUMS.txt. The
# version is the CMake project version. The same commit gives the same bytes
# in any folder at any time: archive dates are those of the last commit
# (SOURCE_DATE_EPOCH when set).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${JOBS:-2}"
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH="$(git log -1 --format=%ct 2>/dev/null || echo 1767225600)"
fi
export SOURCE_DATE_EPOCH

for preset in dist-windows dist-linux; do
  echo "=== dist: build $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build "build/$preset" -j"$jobs" --target kv_deliverables >/dev/null
done
version="$(cat build/dist-linux/packaging/version.txt)"
# kvhost and the shipped modules: only these leave the build folders.
windows_files=(build/dist-windows/kvhost.exe)
linux_files=(build/dist-linux/kvhost)
while IFS=$'\t' read -r module _; do
  windows_files+=("build/dist-windows/modules/$module.kvm")
  linux_files+=("build/dist-linux/modules/$module.so")
done <build/dist-linux/packaging/modules.txt

# stage FOLDER LINE_ENDING FILES...: a fresh folder with the files, the
# texts and the checksums.
stage() {
  local folder="$1" crlf="$2"
  shift 2
  rm -rf "$folder"
  mkdir -p "$folder"
  cp "$@" "$folder/"
  if [ "$crlf" = crlf ]; then
    sed 's/$/\r/' build/dist-linux/packaging/README.txt >"$folder/README.txt"
    sed 's/$/\r/' LICENSE >"$folder/LICENSE.txt"
  else
    cp build/dist-linux/packaging/README.txt "$folder/README.txt"
    cp LICENSE "$folder/LICENSE.txt"
  fi
  chmod 0644 "$folder/README.txt" "$folder/LICENSE.txt"
  (cd "$folder" && LC_ALL=C sha256sum -- $(LC_ALL=C ls) >SHA256SUMS.txt)
}

staging=build/dist-stage
windows="$staging/rv-modules-$version-windows-x86"
linux="$staging/rv-modules-$version-linux-x86_64"
stage "$windows" crlf "${windows_files[@]}"
stage "$linux" lf "${linux_files[@]}"

mkdir -p dist
rm -f "dist/rv-modules-$version-windows-x86.zip" "dist/rv-modules-$version-linux-x86_64.tar.gz"
python3 scripts/dist_archive.py "$windows" "dist/rv-modules-$version-windows-x86.zip" "$SOURCE_DATE_EPOCH"
python3 scripts/dist_archive.py "$linux" "dist/rv-modules-$version-linux-x86_64.tar.gz" "$SOURCE_DATE_EPOCH"
(cd dist && sha256sum "rv-modules-$version-windows-x86.zip" "rv-modules-$version-linux-x86_64.tar.gz")
