#!/usr/bin/env bash
# Installs every Debian package the build, tests, benchmarks, fuzzers and memcheck need,
# and the Node packages of the browser tests as their lock file pins them.
# Idempotent and quick when everything is already there.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

packages=(
  cmake make g++ clang-14 clang-format libclang-rt-14-dev python3
  g++-multilib
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686
  googletest libbenchmark-dev libcli11-dev nlohmann-json3-dev
  wine wine32:i386
  valgrind libc6-dbg:i386
  pkg-config jackd2 libjack-jackd2-dev libre2-dev
  lv2-dev sordi lilv-utils liblilv-dev jalv x42-plugins ardour
  emscripten nodejs chromium
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

need_i386=0
if ! dpkg --print-foreign-architectures | grep -qx i386; then need_i386=1; fi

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
page_tests="$root/tests/web/page"
lock="$(sha256sum "$page_tests/package-lock.json" | cut -d' ' -f1)"
if [ "$(cat "$page_tests/node_modules/.kv-lock" 2>/dev/null)" != "$lock" ]; then
  echo "installing the page tests' Node packages (npm ci)"
  npm ci --prefix "$page_tests" --no-audit --no-fund --loglevel=error >/dev/null
  echo "$lock" >"$page_tests/node_modules/.kv-lock"
fi
