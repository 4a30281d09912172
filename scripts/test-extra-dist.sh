#!/usr/bin/env bash
# The release check of `make test`: builds the release archives once
# (`make dist`) and checks what they hold (scripts/check_dist.py).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/dist.sh
python3 scripts/check_dist.py dist build/dist-linux/packaging "$PWD"
