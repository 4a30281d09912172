#!/usr/bin/env bash
# The bundle as LV2's own tools see it: lv2_validate finds no error in its
# Turtle, lv2ls lists exactly the plug-ins of the build's list, lv2info
# shows each plug-in with the ports its pins give, and writes nothing on
# standard error, and each plug-in's Turtle (read by sordi) gives a release
# version (lv2:minorVersion even and above 0) and a comment that reads as a
# sentence, not a build macro or a bare address.
#   check_bundle.sh LV2_PATH_FOLDER PLUGIN_LIST
# PLUGIN_LIST (packaging/lv2-plugins.txt, written with the bundle) holds a
# line per plug-in: URI, Turtle file, name.
set -u
folder="$(cd "$1" && pwd)" || exit 1  # lilv wants an absolute path
list="$2"
bundle="$folder/rv-modules.lv2"
failed=0

listed="$(cut -f1 "$list" | sort | tr '\n' ' ')"
found="$(LV2_PATH="$folder" lv2ls | sort | tr '\n' ' ')"
if [ "$listed" != "$found" ]; then
  echo "lv2ls: '$found', expected '$listed'"
  failed=1
fi

validation="$(lv2_validate "$bundle"/*.ttl 2>&1)"
summary="$(printf '%s\n' "$validation" | grep '^Found ')"
echo "lv2_validate: $summary"
if ! printf '%s\n' "$summary" | grep -q '^Found 0 errors'; then
  printf '%s\n' "$validation" | tail -n 30
  failed=1
fi

# The binary exports lv2_descriptor alone and needs no sanitizer runtime, so
# any host loads it.
exports="$(nm -D --defined-only "$bundle/rv-modules.so" | awk '{print $3}' | tr '\n' ' ')"
if [ "$exports" != "lv2_descriptor " ]; then
  echo "rv-modules.so exports: $exports"
  failed=1
fi
if ldd "$bundle/rv-modules.so" | grep -q 'libasan\|libubsan'; then
  echo "rv-modules.so needs a sanitizer runtime"
  failed=1
fi

while IFS=$'\t' read -r uri file name; do
  triples="$(sordi "$bundle/$file" 2>/dev/null)"
  minor="$(printf '%s\n' "$triples" | sed -n 's/.*lv2core#minorVersion> "\([0-9]*\)".*/\1/p')"
  if [ -z "$minor" ] || [ "$minor" -eq 0 ] || [ $((minor % 2)) -ne 0 ]; then
    echo "$name: lv2:minorVersion '$minor', not even and above 0"
    failed=1
  fi
  comment="$(printf '%s\n' "$triples" | sed -n 's/.*rdf-schema#comment> "\(.*\)" \.$/\1/p')"
  if ! printf '%s' "$comment" | grep -q '^[A-Z][a-z]* .*\.$' ||
    printf '%s' "$comment" | grep -q '\$(\|://'; then
    echo "$name: rdfs:comment '$comment' is not a sentence of its own"
    failed=1
  fi
done <"$list"

uri_of() {  # the URI of the plug-in of this name
  awk -F'\t' -v name="$1" '$3 == name { print $1 }' "$list"
}

check() {  # plug-in name, then the port symbols it must show in order
  local module="$1"
  shift
  local uri
  uri="$(uri_of "$module")"
  if [ -z "$uri" ]; then
    echo "no plug-in named '$module' in $list"
    failed=1
    return
  fi
  local err out
  err="$(mktemp)"
  out="$(LV2_PATH="$folder" lv2info "$uri" 2>"$err")"
  if [ -s "$err" ]; then
    echo "lv2info $module wrote on standard error:"
    cat "$err"
    failed=1
  fi
  rm -f "$err"
  local symbols
  symbols="$(printf '%s\n' "$out" | sed -n 's/^[[:space:]]*Symbol:[[:space:]]*//p' | tr '\n' ' ')"
  if [ "$symbols" != "$* " ]; then
    echo "lv2info $module: ports '$symbols', expected '$* '"
    failed=1
  else
    echo "lv2info $module: $# ports as expected"
  fi
}
check rv_Solonote midi_in midi_out mode
check "rv_Keyrange (5 outputs)" midi_in zone_1 zone_2 zone_3 zone_4 zone_5 a b c d
check "rv_Keyrange (zones on channels)" midi_in midi_out a b c d
check "rv_Keyrange (one zone)" midi_in midi_out zone a b c d
channels=""
for c in $(seq 1 16); do channels="$channels channel_$c"; done
# shellcheck disable=SC2086
check "rv_Sixteenway (16 outputs)" midi_in $channels mode
check "rv_Sixteenway (one channel)" midi_in midi_out channel mode
exit "$failed"
