#!/usr/bin/env bash
# The short fuzz run of `make test`: every target for about 10 s, so the
# targets keep building and their seeds keep passing.
exec env FUZZ_SECONDS="${FUZZ_SECONDS:-10}" "$(dirname "$0")/fuzz.sh"
