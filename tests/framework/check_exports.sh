#!/usr/bin/env bash
# Checks every module library in the given directories:
#   windows: `objdump -p` shows exactly the exports getModuleProperties and
#            makeModule, and only system DLLs among the imports;
#   linux:   `nm -D --defined-only` shows exactly those two functions.
# Usage: check_exports.sh windows|linux <objdump-or-nm> <dir or dir/name-pattern>...
# (a pattern names libraries without their suffix: dir/kvtest_*)
set -u
kind="$1"
tool="$2"
shift 2
case "$kind" in
  windows) suffix='.kvm' ;;
  linux) suffix='.so' ;;
  *) echo "unknown kind '$kind'" >&2; exit 2 ;;
esac
pattern="*$suffix"

# DLLs every Windows installation has; anything else would have to ship with
# the module, and a module ships alone.
is_system_dll() {
  case "${1,,}" in
    kernel32.dll | msvcrt.dll | user32.dll | advapi32.dll | ntdll.dll | api-ms-win-*.dll) return 0 ;;
    *) return 1 ;;
  esac
}

expected=$'getModuleProperties\nmakeModule'
checked=0
failed=0
declare -A imported=()
for place in "$@"; do
  # A directory means every library in it; dir/pattern narrows that down.
  if [ -d "$place" ]; then
    dir="$place"
    name="$pattern"
  else
    dir="$(dirname "$place")"
    name="$(basename "$place")$suffix"
  fi
  [ -d "$dir" ] || continue
  while IFS= read -r -d '' library; do
    checked=$((checked + 1))
    if [ "$kind" = windows ]; then
      if ! dump="$("$tool" -p "$library")"; then
        echo "FAIL $library: $tool cannot read it"; failed=1; continue
      fi
      # The name table lists "[ordinal] name" lines after its header.
      exports="$(awk '/\[Ordinal\/Name Pointer\] Table/ {on=1; next}
                      on && /^[ \t]*\[ *[0-9]+\]/ {print $NF; next}
                      on && NF == 0 {on=0}' <<<"$dump" | sort)"
      dlls="$(awk '/DLL Name:/ {print $3}' <<<"$dump" | sort -u)"
      while IFS= read -r dll; do
        [ -n "$dll" ] || continue
        imported["$dll"]=1
        if ! is_system_dll "$dll"; then
          echo "FAIL $library: imports $dll, which is not a system DLL"; failed=1
        fi
      done <<<"$dlls"
    else
      if ! symbols="$("$tool" -D --defined-only "$library")"; then
        echo "FAIL $library: $tool cannot read it"; failed=1; continue
      fi
      # Functions only ("T"/"W"); the linker's own markers are no exports.
      exports="$(awk '$2 ~ /^[TtWwi]$/ && $3 !~ /^_(init|fini)$/ {print $3}' <<<"$symbols" \
                 | sed 's/@.*//' | sort)"
      others="$(awk '$2 !~ /^[TtWwiAa]$/ && $3 !~ /^_(init|fini|edata|end|_bss_start)$/ {print $2, $3}' \
                <<<"$symbols")"
      if [ -n "$others" ]; then
        echo "FAIL $library: exports data symbols:"; echo "$others" | sed 's/^/  /'; failed=1
      fi
    fi
    if [ "$exports" != "$expected" ]; then
      echo "FAIL $library: exports"
      echo "${exports:-  (nothing)}" | sed 's/^/  /'
      echo "  instead of exactly getModuleProperties and makeModule"
      failed=1
    else
      echo "ok   $library"
    fi
  done < <(find "$dir" -maxdepth 1 -type f -name "$name" -print0 | sort -z)
done
if [ "$checked" -eq 0 ]; then
  echo "FAIL no module library ($pattern) found in: $*"
  exit 1
fi
if [ "$kind" = windows ]; then
  echo "imported DLLs: ${!imported[*]}"
fi
exit "$failed"
