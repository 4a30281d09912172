#!/usr/bin/env bash
# Part of `make test`: fails when a C++ file is not formatted with .clang-format.
exec "$(dirname "$0")/format.sh" --check
