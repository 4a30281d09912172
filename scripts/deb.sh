#!/usr/bin/env bash
# `make deb`: the Debian package rv-modules_<version>_amd64.deb, in dist/
# (or the folder given), from the release build of the Linux tarball
# (scripts/release-build.sh dist-linux):
#   /usr/bin/kvhost                      and its manual page kvhost(1), made
#                                        by help2man from its --help
#   /usr/lib/rv-modules/<module>.so      where kvhost finds them by name
#   /usr/lib/lv2/rv-modules.lv2/         the LV2 bundle
#   /usr/share/doc/rv-modules/           copyright (machine-readable, from
#                                        LICENSE), changelog.gz (the package
#                                        is native: its Debian changelog),
#                                        README.txt.gz (the release's README)
#                                        and README.Debian
# The control file comes from packaging/debian/ through dpkg-gencontrol,
# the dependencies from dpkg-shlibdeps on the binaries. The same commit gives
# the same bytes in any folder: every date is SOURCE_DATE_EPOCH (the last
# commit's when unset), owners are root, xz compresses in one thread.
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-dist}"
. scripts/source-date.sh
export LC_ALL=C.UTF-8 TZ=UTC
umask 022

./scripts/release-build.sh dist-linux
built=build/dist-linux
version="$(cat "$built/packaging/version.txt")"
changelog_version="$(dpkg-parsechangelog -l packaging/debian/changelog -S Version)"
if [ "$changelog_version" != "$version" ]; then
  echo "deb: packaging/debian/changelog's last entry is $changelog_version, the release $version:" \
    "add an entry for $version (dch -v $version -c packaging/debian/changelog)" >&2
  exit 1
fi
echo "=== deb: rv-modules $version"

# Laid out as dpkg-dev's tools expect: debian/ with the control file and
# the changelog, the package's files in debian/rv-modules/.
stage=build/deb
root="$stage/debian/rv-modules"
rm -rf "$stage"
mkdir -p "$root/DEBIAN" "$root/usr/bin" "$root/usr/lib/rv-modules" "$root/usr/lib/lv2" \
  "$root/usr/share/man/man1" "$root/usr/share/doc/rv-modules"

install -m 0755 "$built/kvhost" "$root/usr/bin/kvhost"
while IFS=$'\t' read -r module _; do
  install -m 0644 "$built/modules/$module.so" "$root/usr/lib/rv-modules/"
done <"$built/packaging/modules.txt"
cp -R "$built/lv2/rv-modules.lv2" "$root/usr/lib/lv2/"
chmod 0644 "$root"/usr/lib/lv2/rv-modules.lv2/*

# kvhost(1): help2man runs the packaged kvhost as "kvhost", so that its usage
# lines name it so; the commands' section is made from their --help.
python3 scripts/kvhost_man_commands.py "$root/usr/bin/kvhost" >"$stage/commands.h2m"
PATH="$PWD/$root/usr/bin:$PATH" help2man --no-info --section=1 \
  --include="$stage/commands.h2m" --include=packaging/debian/kvhost.h2m \
  --output="$stage/kvhost.1" kvhost
gzip -9n <"$stage/kvhost.1" >"$root/usr/share/man/man1/kvhost.1.gz"

doc="$root/usr/share/doc/rv-modules"
gzip -9n <packaging/debian/changelog >"$doc/changelog.gz"
gzip -9n <"$built/packaging/README.txt" >"$doc/README.txt.gz"
cp packaging/debian/README.Debian "$doc/README.Debian"
# The licence of LICENSE as the Expat licence of a machine-readable
# copyright file: its notice line, and its text with blank lines as " .".
{
  echo "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
  echo "Upstream-Name: rv modules"
  echo
  echo "Files: *"
  echo "Copyright: $(sed -n 's/^Copyright (c) //p' LICENSE)"
  echo "License: Expat"
  sed -n '/^Permission/,$p' LICENSE | sed 's/^$/./; s/^/ /'
} >"$doc/copyright"

# The control file: the package's fields from packaging/debian/control, the
# version from its changelog, the libraries the binaries need as dpkg's
# shlibs files name their packages.
cp packaging/debian/control packaging/debian/changelog "$stage/debian/"
(cd "$stage" && dpkg-shlibdeps -Tdebian/substvars debian/rv-modules/usr/bin/kvhost \
  debian/rv-modules/usr/lib/rv-modules/*.so debian/rv-modules/usr/lib/lv2/rv-modules.lv2/*.so &&
  dpkg-gencontrol -prv-modules -Pdebian/rv-modules -Tdebian/substvars)
(cd "$root" && find usr -type f | sort | xargs -d '\n' md5sum) >"$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"
find "$root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

mkdir -p "$out"
deb="$out/rv-modules_${version}_amd64.deb"
rm -f "$deb"
dpkg-deb --root-owner-group -Zxz --threads-max=1 --build "$root" "$deb" >/dev/null
(cd "$out" && sha256sum "$(basename "$deb")")
