// The modules linked into the web build, as engine.js shows them to a page:
// each module's name, help text and pins, asked of the modules themselves
// through the host library, never written out by hand.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "module_library.h"

namespace kvweb {

// The modules of this binary as one library: index i is the i-th module in
// name order (the framework's table of module types).
const kvhost::ModuleLibrary& linkedModules();

// The index of the module called `name` in linkedModules() (exactly, or but
// for case), or -1 and `nearest` the nearest module's name as didYouMean
// gives it (": did you mean 'rv_Keyrange'?"), or "".
int32_t moduleIndex(std::string_view name, std::string& nearest);

// Every module as a JSON array, in name order:
//   [{"name": "rv_Keyrange", "help": "...", "pins": [PIN, ...]}, ...]
// and each pin, in description order:
//   {"index": 6, "name": "A", "direction": "input" | "output",
//    "type": "midi" | "integer" | "enumeration" | "byte" | "float" | "audio" | "other",
//    "default": 36 | "Highest" | 1.5 | null,
//    "choices": [{"name": "Lowest", "value": 2}, ...] | null,
//    "min": -1, "max": 128}        (min and max only where the module gives a range)
// A setting's default is its default text read as the host reads it: a
// number, or for a choice setting the name of its choice; null for a pin
// without one, or one the host cannot read.
std::string catalogJson();

// `text` as a JSON string, quotes included; control characters escaped.
void appendJsonString(std::string& out, std::string_view text);

}  // namespace kvweb
