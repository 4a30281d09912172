#!/usr/bin/env bash
# The Debian package in `make test`: makes it from the release build that
# the release check (scripts/test-extra-dist.sh) built just before
# (scripts/deb.sh), then checks it, and as root installs, uses, removes and
# purges it (tests/deb/deb_test.sh; without root only the first part runs).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deb.sh dist
version="$(cat build/dist-linux/packaging/version.txt)"
bash tests/deb/deb_test.sh "dist/rv-modules_${version}_amd64.deb" build/dist-linux/packaging
