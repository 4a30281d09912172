#!/usr/bin/env bash
# Installs the Debian packages a make target needs, and the Node packages of
# the page's tests as their lock file pins them. Each target asks for its
# groups only, so `make demo` installs a compiler and the libraries of the
# Linux release build, never wine, a browser or emscripten. Idempotent and quick
# when everything is already there.
#
# Usage: scripts/install-deps.sh GROUP...   (no group: every group, as `make test` needs)
#   linux    kvhost, the modules and the LV2 bundle on Linux with g++: all the Linux
#            release build needs, and all `make demo` installs
#   native   the native flavour's development build on top of that: clang with its
#            sanitizer runtimes (the fuzz targets use them too) and GoogleTest
#   cross    the 32-bit Linux and Windows flavours, run under wine and valgrind
#   checks   the live and LV2 hosts the suites drive, formatting,
#            lintian and man for the Debian package's test
#   deb      the Debian package (dpkg-dev's tools, help2man for the manual page)
#   web      the web build (CMake, Ninja, emscripten) and Node
#   page     the page's tests in headless Chromium (Node packages from npm)
#   bench    the benchmarks
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

declare -A group=(
  [linux]="cmake ninja-build make g++ pkg-config python3 libcli11-dev nlohmann-json3-dev
           libjack-jackd2-dev libre2-dev lv2-dev liblilv-dev"
  [native]="clang-14 libclang-rt-14-dev libgtest-dev"
  [cross]="g++-multilib g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686
           wine wine32:i386 valgrind libc6-dbg:i386 libgtest-dev:i386"
  [checks]="clang-format jackd2 sordi lilv-utils jalv x42-plugins ardour
            lintian man-db"
  [deb]="dpkg-dev help2man"
  [web]="cmake ninja-build emscripten nodejs"
  [page]="nodejs chromium"
  [bench]="libbenchmark-dev jackd2 x42-plugins valgrind"
)
wanted=("$@")
if [ "${#wanted[@]}" -eq 0 ]; then wanted=(linux native cross checks web page bench deb); fi

packages=()
for name in "${wanted[@]}"; do
  if [ -z "${group[$name]+set}" ]; then
    echo "install-deps: unknown group '$name' (groups: ${!group[*]})" >&2
    exit 2
  fi
  # shellcheck disable=SC2206 # the lists are words
  packages+=(${group[$name]})
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

need_i386=0
for p in "${packages[@]}"; do
  if [[ "$p" == *:i386 ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then need_i386=1; fi
done

# Node's package manager comes with some Node builds and is Debian's `npm`
# package otherwise; it is installed only where none is on the path.
node_packages=0
for name in "${wanted[@]}"; do [ "$name" = page ] && node_packages=1; done
if [ "$node_packages" -eq 1 ] && ! command -v npm >/dev/null; then packages+=(npm); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "$need_i386" -eq 1 ] || [ "${#missing[@]}" -ne 0 ]; then
  echo "installing: ${missing[*]}"
  if [ "$need_i386" -eq 1 ]; then $SUDO dpkg --add-architecture i386; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# puppeteer-core for the page's tests in Debian's chromium (it downloads no
# browser), from the npm registry exactly as package-lock.json pins it;
# fetched again only when the lock file changes.
if [ "$node_packages" -eq 1 ]; then
  page_tests="$root/tests/web/page"
  lock="$(sha256sum "$page_tests/package-lock.json" | cut -d' ' -f1)"
  if [ "$(cat "$page_tests/node_modules/.kv-lock" 2>/dev/null)" != "$lock" ]; then
    echo "installing the page tests' Node packages (npm ci)"
    npm ci --prefix "$page_tests" --no-audit --no-fund --loglevel=error >/dev/null
    echo "$lock" >"$page_tests/node_modules/.kv-lock"
  fi
fi
