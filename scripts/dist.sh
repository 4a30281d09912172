#!/usr/bin/env bash
# `make dist`: builds the release binaries (presets windows-x86, whose
# tested build is the release's, dist-linux and wasm: optimised, no
# sanitizers, reproducible; only the shipped targets) and
# writes into dist/
#   rv-modules-<version>-windows-x86.zip      the shipped modules' .kvm and kvhost.exe
#   rv-modules-<version>-linux-x86_64.tar.gz  the shipped modules' .so, kvhost
#                                             and the LV2 bundle rv-modules.lv2/
# each in one folder with README.txt, LICENSE.txt and SHA256SUMS.txt, and
#   rv-modules-<version>-web.zip              the web site of `make web`
#                                             (engine.js, the modules in
#                                             WebAssembly, the page) with
#                                             LICENSE.txt, in one folder,
#   rv-modules_<version>_amd64.deb            the Debian package of the Linux
#                                             binaries (scripts/deb.sh). The
# version is the CMake project version. The same commit gives the same bytes
# in any folder at any time: archive dates are those of the last commit
# (SOURCE_DATE_EPOCH when set).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${JOBS:-2}"
. scripts/source-date.sh

JOBS="$jobs" ./scripts/release-build.sh windows-x86
JOBS="$jobs" ./scripts/release-build.sh dist-linux
echo "=== dist: build the web site"
# The site stays as built until it is staged below, whatever else asks for it.
mkdir -p build
exec 9>build/.wasm.lock
flock 9
KV_WEB_LOCKED=1 ./scripts/web.sh >/dev/null
version="$(cat build/dist-linux/packaging/version.txt)"
# kvhost and the shipped modules: only these leave the build folders.
windows_files=(build/windows-x86/kvhost.exe)
linux_files=(build/dist-linux/kvhost)
while IFS=$'\t' read -r module _; do
  windows_files+=("build/windows-x86/modules/$module.kvm")
  linux_files+=("build/dist-linux/modules/$module.so")
done <build/dist-linux/packaging/modules.txt
linux_files+=(build/dist-linux/lv2/rv-modules.lv2)

# stage FOLDER LINE_ENDING FILES...: a fresh folder with the files (a folder
# among them is copied whole), the texts and the checksums of every file in
# it, subfolders included.
stage() {
  local folder="$1" crlf="$2"
  shift 2
  rm -rf "$folder"
  mkdir -p "$folder"
  cp -R "$@" "$folder/"
  if [ "$crlf" = crlf ]; then
    sed 's/$/\r/' build/dist-linux/packaging/README.txt >"$folder/README.txt"
    sed 's/$/\r/' LICENSE >"$folder/LICENSE.txt"
  else
    cp build/dist-linux/packaging/README.txt "$folder/README.txt"
    cp LICENSE "$folder/LICENSE.txt"
  fi
  chmod 0644 "$folder/README.txt" "$folder/LICENSE.txt"
  local sums
  sums="$(cd "$folder" && find . -type f -printf '%P\n' | LC_ALL=C sort | xargs -d '\n' sha256sum --)"
  printf '%s\n' "$sums" >"$folder/SHA256SUMS.txt"
}

staging=build/dist-stage
windows="$staging/rv-modules-$version-windows-x86"
linux="$staging/rv-modules-$version-linux-x86_64"
stage "$windows" crlf "${windows_files[@]}"
stage "$linux" lf "${linux_files[@]}"
# The site as `make web` writes it (every file a plain one), and the licence.
web="$staging/rv-modules-$version-web"
rm -rf "$web"
mkdir -p "$web"
cp -R build/web/. "$web/"
cp LICENSE "$web/LICENSE.txt"
chmod 0644 "$web/LICENSE.txt"

mkdir -p dist
archives=("rv-modules-$version-windows-x86.zip" "rv-modules-$version-linux-x86_64.tar.gz"
  "rv-modules-$version-web.zip")
(cd dist && rm -f "${archives[@]}")
python3 scripts/dist_archive.py "$windows" "dist/${archives[0]}" "$SOURCE_DATE_EPOCH"
python3 scripts/dist_archive.py "$linux" "dist/${archives[1]}" "$SOURCE_DATE_EPOCH"
python3 scripts/dist_archive.py "$web" "dist/${archives[2]}" "$SOURCE_DATE_EPOCH"
(cd dist && sha256sum "${archives[@]}")
./scripts/deb.sh dist
