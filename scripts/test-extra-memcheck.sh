#!/usr/bin/env bash
# Part of `make test`: the linux-x86 tests under valgrind memcheck
# (scripts/memcheck.sh), so a leak or a memory error fails the run.
exec "$(dirname "$0")/memcheck.sh"
