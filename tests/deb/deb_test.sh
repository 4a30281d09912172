#!/usr/bin/env bash
# The Debian package as a user receives it.
#
#   deb_test.sh DEB PACKAGING_FOLDER
#
# PACKAGING_FOLDER is the release build's packaging/ folder: version.txt,
# modules.txt (the shipped modules), lv2-plugins.txt (the LV2 plug-ins).
#
# For any user: the control fields (name, version, architecture, and
# dependencies on nothing but the C and C++ runtimes and the JACK client
# library), exactly the expected files with their owners and modes, and
# lintian: no error and no warning.
#
# As root, then: installs it with apt as a user does, checks from an empty
# folder with a bare environment that kvhost is on the path, prints the
# version, shows rv_Keyrange and validates the three modules by name from
# /usr/lib/rv-modules, that the default LV2 path lists exactly the bundle's
# plug-ins and that `man kvhost` shows the manual without a warning; removes
# and purges it and checks that nothing of it is left. The package is purged
# whatever happens. Not root, or a machine where the package or any of its
# files is there already: that part is skipped, saying why.
set -uo pipefail
if [ $# -ne 2 ]; then
  sed -n '3,6p' "$0" >&2
  exit 2
fi
deb="$(realpath "$1")"
packaging="$2"
version="$(cat "$packaging/version.txt")"
faults=0
fault() {
  echo "FAULT: $*"
  faults=$((faults + 1))
}
finish() {
  if [ "$faults" -ne 0 ]; then
    echo "the Debian package: $faults fault(s)"
    exit 1
  fi
  echo "the Debian package: $*"
  exit 0
}
[ -f "$deb" ] || { echo "FAULT: $deb missing (scripts/deb.sh makes it)"; exit 1; }
for tool in dpkg-deb lintian lv2ls man; do
  command -v "$tool" >/dev/null ||
    { echo "FAULT: no $tool on this machine (scripts/install-deps.sh installs it)"; exit 1; }
done
status_of() { dpkg-query -W -f='${db:Status-Status}' rv-modules 2>/dev/null; }
installed() { [ -n "$(status_of)" ] && [ "$(status_of)" != not-installed ]; }
scratch="$(mktemp -d "${TMPDIR:-/tmp}/rv-modules-deb.XXXXXX")"
apt_get() {
  DEBIAN_FRONTEND=noninteractive apt-get -y -q -o DPkg::Lock::Timeout=300 "$@" >"$scratch/apt.log" 2>&1 ||
    { cat "$scratch/apt.log"; return 1; }
}
# The package is purged whatever happens, once this test has installed it.
ours_installed=0
cleanup() {
  if [ "$ours_installed" -eq 1 ] && installed; then
    echo "purging rv-modules"
    apt_get purge rv-modules || dpkg --purge rv-modules
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

mapfile -t modules < <(cut -f1 "$packaging/modules.txt")
mapfile -t plugins < <(cut -f1 "$packaging/lv2-plugins.txt" | LC_ALL=C sort)
expected_files=(
  "-rwxr-xr-x ./usr/bin/kvhost"
  "-rw-r--r-- ./usr/lib/lv2/rv-modules.lv2/manifest.ttl"
  "-rw-r--r-- ./usr/lib/lv2/rv-modules.lv2/rv-modules.so"
  "-rw-r--r-- ./usr/share/doc/rv-modules/README.Debian"
  "-rw-r--r-- ./usr/share/doc/rv-modules/README.txt.gz"
  "-rw-r--r-- ./usr/share/doc/rv-modules/changelog.gz"
  "-rw-r--r-- ./usr/share/doc/rv-modules/copyright"
  "-rw-r--r-- ./usr/share/man/man1/kvhost.1.gz"
)
for module in "${modules[@]}"; do expected_files+=("-rw-r--r-- ./usr/lib/rv-modules/$module.so"); done
while IFS=$'\t' read -r _ ttl _; do
  expected_files+=("-rw-r--r-- ./usr/lib/lv2/rv-modules.lv2/$ttl")
done <"$packaging/lv2-plugins.txt"

# --- what it holds ---------------------------------------------------------

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = rv-modules ] || fault "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fault "Version is '$(field Version)', not $version"
[ "$(field Architecture)" = amd64 ] || fault "Architecture is '$(field Architecture)'"
depends="$(field Depends)"
# Every alternative's package name: the runtimes, and libjack as JACK 2 or
# JACK 1 provides it (PipeWire's JACK serves the programs of either).
mapfile -t needed < <(tr ',|' '\n' <<<"$depends" | sed 's/(.*)//; s/ //g' | grep . | sort -u)
allowed=" libc6 libgcc-s1 libstdc++6 libjack-jackd2-0 libjack-0.125 "
for package in "${needed[@]}"; do
  [[ "$allowed" == *" $package "* ]] || fault "depends on $package: $depends"
done
for package in libc6 libstdc++6 libjack-jackd2-0; do
  [[ " ${needed[*]} " == *" $package "* ]] || fault "does not depend on $package: $depends"
done

listing="$(dpkg-deb --contents "$deb")"
files="$(awk '$1 !~ /^d/ {print $1, $6}' <<<"$listing" | LC_ALL=C sort -k2)"
want="$(printf '%s\n' "${expected_files[@]}" | LC_ALL=C sort -k2)"
[ "$files" = "$want" ] || fault "the files are not the expected ones:
$(diff <(echo "$want") <(echo "$files"))"
# No maintainer scripts and no configuration files: what dpkg lists is all
# it installs, and all that removing it must take away.
control="$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||' | grep . | LC_ALL=C sort | tr '\n' ' ')"
[ "$control" = "control md5sums " ] || fault "the control archive holds $control, not control and md5sums"
others="$(awk '$2 != "root/root"' <<<"$listing")"
[ -z "$others" ] || fault "entries not owned by root: $others"

# Lintian: every tag shown, information ones too; an error or a warning fails.
lintian --display-info --fail-on error,warning "$deb" >"$scratch/lintian.log" 2>&1
lint_status=$?
echo "lintian:"
grep -v 'running with root privileges' "$scratch/lintian.log" | sed 's/^/  /'
[ "$lint_status" -eq 0 ] || fault "lintian finds errors or warnings (exit $lint_status)"

# --- installed -------------------------------------------------------------

if [ "$(id -u)" -ne 0 ]; then
  finish "its contents checked; SKIPPED installing it: that needs root (apt install)"
fi
if ! command -v apt-get >/dev/null; then
  finish "its contents checked; SKIPPED installing it: no apt-get on this machine"
fi
if installed; then
  finish "its contents checked; SKIPPED installing it: rv-modules is on this machine" \
    "already ($(status_of)), and the test leaves it alone"
fi
there=()
for entry in "${expected_files[@]}"; do
  path="${entry#* .}"
  [ -e "$path" ] || [ -L "$path" ] && there+=("$path")
done
for path in /usr/lib/rv-modules /usr/lib/lv2/rv-modules.lv2 /usr/share/doc/rv-modules; do
  [ -e "$path" ] && there+=("$path")
done
if [ "${#there[@]}" -ne 0 ]; then
  finish "its contents checked; SKIPPED installing it: the machine has its files already" \
    "(${there[*]}), and the test leaves them alone"
fi

# A bare user's environment in an empty folder: no KVHOST_MODULE_PATH, no
# LV2_PATH, a home of its own (with no ~/.lv2).
mkdir -p "$scratch/home" "$scratch/work"
chmod 0755 "$scratch"
as_user() { (cd "$scratch/work" && env -i PATH=/usr/bin:/bin HOME="$scratch/home" LC_ALL=C.UTF-8 "$@"); }
ours() { as_user lv2ls 2>/dev/null | grep '^urn:rv-modules:' | LC_ALL=C sort; }
if [ -n "$(ours)" ] || [ -n "$(as_user sh -c 'command -v kvhost')" ]; then
  finish "its contents checked; SKIPPED installing it: kvhost or the plug-ins are on this machine" \
    "already ($(as_user sh -c 'command -v kvhost') $(ours | tr '\n' ' '))"
fi

# apt reads the file as its own user: a copy in a folder open to it.
cp "$deb" "$scratch/"
chmod 0644 "$scratch/$(basename "$deb")"
echo "apt install ./$(basename "$deb")"
ours_installed=1
apt_get install --no-install-recommends "$scratch/$(basename "$deb")" || fault "apt install failed"
[ "$(status_of)" = installed ] || finish "not installed"
mapfile -t owned < <(dpkg-query -L rv-modules)

[ "$(as_user sh -c 'command -v kvhost')" = /usr/bin/kvhost ] ||
  fault "kvhost on the path is '$(as_user sh -c 'command -v kvhost')', not /usr/bin/kvhost"
out="$(as_user kvhost --version 2>&1)"
[ "$out" = "kvhost $version" ] || fault "kvhost --version: $out"
out="$(as_user kvhost info rv_Keyrange 2>&1)" || fault "kvhost info rv_Keyrange: exit $?: $out"
grep -qx 'library: *\/usr\/lib\/rv-modules\/rv_Keyrange.so' <<<"$out" ||
  fault "kvhost info rv_Keyrange did not load /usr/lib/rv-modules/rv_Keyrange.so: $out"
out="$(as_user kvhost validate "${modules[@]}" 2>&1)" ||
  fault "kvhost validate ${modules[*]}: exit $?: $out"
listed="$(ours)"
[ "$listed" = "$(printf '%s\n' "${plugins[@]}")" ] ||
  fault "lv2ls lists $(tr '\n' ' ' <<<"$listed"), not ${plugins[*]}"
# Slimmed Debian images tell dpkg to leave out every manual page.
if grep -qs '^path-exclude.*/usr/share/man' /etc/dpkg/dpkg.cfg /etc/dpkg/dpkg.cfg.d/*; then
  echo "SKIPPED man kvhost: dpkg on this machine installs no manual page (path-exclude)"
else
  [ "$(as_user man -w kvhost 2>&1)" = /usr/share/man/man1/kvhost.1.gz ] ||
    fault "man -w kvhost: $(as_user man -w kvhost 2>&1)"
  page="$(as_user env MANPAGER=cat MANWIDTH=80 man --warnings kvhost 2>"$scratch/man.err")" ||
    fault "man kvhost: exit $?: $(cat "$scratch/man.err")"
  [ ! -s "$scratch/man.err" ] || fault "man kvhost warns: $(cat "$scratch/man.err")"
  for text in "KVHOST(1)" "kvhost validate [OPTIONS] [MODULE...]" "/usr/lib/rv-modules/"; do
    grep -qF -- "$text" <<<"$page" || fault "man kvhost does not show '$text'"
  done
fi

# --- removed ---------------------------------------------------------------

left() {  # what of the package is still there: its files, and folders only it had
  local path
  for path in "${owned[@]}"; do
    [ "$path" = /. ] && continue
    if [ -d "$path" ] && [ ! -L "$path" ]; then
      [ -z "$(ls -A "$path")" ] && ! dpkg-query -S "$path" >/dev/null 2>&1 && echo "$path"
    elif [ -e "$path" ] || [ -L "$path" ]; then
      echo "$path"
    fi
  done
}
echo "apt remove rv-modules"
apt_get remove rv-modules || fault "apt remove failed"
[ -z "$(left)" ] || fault "left after apt remove: $(left | tr '\n' ' ')"
# Without configuration files, removing leaves dpkg nothing to purge, and
# apt would not know the name: purged only when dpkg still lists it.
if installed; then
  echo "apt purge rv-modules ($(status_of) after apt remove)"
  apt_get purge rv-modules || fault "apt purge failed"
fi
! installed || fault "dpkg still lists rv-modules after apt purge: $(status_of)"
[ -z "$(ours)" ] || fault "lv2ls lists after apt purge: $(ours | tr '\n' ' ')"
[ -z "$(as_user sh -c 'command -v kvhost')" ] || fault "kvhost still on the path after apt purge"
finish "its contents checked, installed with apt, kvhost, its modules, the plug-ins and" \
  "its manual found, removed and purged without a trace"
