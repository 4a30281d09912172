#!/usr/bin/env bash
# Formats every tracked C++ file with the project's .clang-format, or with
# --check lists the files that are not formatted and fails when there are any.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.hpp' '*.cc')
if [ "${1:-}" != "--check" ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
unformatted=()
for f in "${files[@]}"; do
  [ -f "$f" ] || continue
  clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || unformatted+=("$f")
done
if [ "${#unformatted[@]}" -ne 0 ]; then
  echo "not formatted with .clang-format (run 'make format'):"
  printf '  %s\n' "${unformatted[@]}"
  exit 1
fi
echo "every C++ file is formatted"
