/*
 * Builds the catalog of linked modules as JSON text by hand. For each module in the framework's
 * type table, catalogJson makes a HostedModule to ask for its pins, then renders every pin through
 * appendPin and appendDefault. These helpers parse an enumeration's choice list once and share it
 * between the "default" and "choices" fields. moduleIndex resolves a typed name against the same
 * table order, so its result indexes linkedModules() and catalogJson alike. All strings pass
 * through appendJsonString.
 */
#include "module_catalog.h"

#include "text_fields.h"

#include <cstdio>
#include <vector>

#include "hosted_module.h"
#include "module_registry.h"
#include "pin_value.h"
#include "text_fields.h"

namespace kvweb {
namespace {

// The default as the host writes it when the module opens.
void appendDefault(std::string& out, const kvhost::PinDescription& pin,
                   const std::vector<kvhost::Choice>& choices) {
  kvhost::PinValue value;
  std::string ignored;
  // The default is null when there is no default text, when the pin carries MIDI or audio, or when
  // parsePinValue rejects the text. The parse error is discarded.
  if (!pin.defaultValue || pin.dataType == kvMidi || pin.dataType == kvAudio ||
      !kvhost::parsePinValue(pin, *pin.defaultValue, value, ignored)) {
    out += "null";
    return;
  }
  if (pin.dataType == kvFloatValue) {
    char text[32];
    // %.9g keeps nine significant digits and drops trailing zeros, so a default of 1.5 prints as
    // 1.5.
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value.real));
    out += text;
    return;
  }
  // The first choice whose value matches is named; choices is empty for non-enumeration pins, so
  // they always fall through to the plain integer.
  for (const kvhost::Choice& choice : choices) {
    if (choice.value == value.integer) {
      appendJsonString(out, choice.name);
      return;
    }
  }
  out += std::to_string(value.integer);
}

void appendPin(std::string& out, const KVModuleType& type, const kvhost::PinDescription& pin) {
  // Only enumeration pins with a choice list get parsed choices; for every other pin "choices" is
  // written as null.
  const std::vector<kvhost::Choice> choices = pin.dataType == kvEnumeration && pin.choiceList
                                                  ? kvhost::parseChoiceList(*pin.choiceList)
                                                  : std::vector<kvhost::Choice>{};
  out += "{\"index\":" + std::to_string(pin.descriptionIndex);
  out += ",\"name\":";
  appendJsonString(out, pin.name);
  out += ",\"direction\":\"";
  out += kvhost::pinDirectionName(pin.direction);
  out += "\",\"type\":\"";
  out += kvhost::pinDataTypeName(pin.dataType);
  out += "\",\"default\":";
  appendDefault(out, pin, choices);
  out += ",\"choices\":";
  if (choices.empty()) {
    out += "null";
  } else {
    out += '[';
    for (size_t c = 0; c < choices.size(); ++c) {
      if (c > 0) out += ',';
      out += "{\"name\":";
      appendJsonString(out, choices[c].name);
      out += ",\"value\":" + std::to_string(choices[c].value) + "}";
    }
    out += ']';
  }
  int32_t minimum = 0, maximum = 0;
  // The min and max keys are present only when settingRange reports a range for this description
  // index.
  if (type.settingRange(pin.descriptionIndex, minimum, maximum))
    out += ",\"min\":" + std::to_string(minimum) + ",\"max\":" + std::to_string(maximum);
  out += '}';
}

}  // namespace

const kvhost::ModuleLibrary& linkedModules() {
  // A function-local static is built on the first call and reused by every later one, including
  // catalogJson's per-module calls.
  static const std::unique_ptr<kvhost::ModuleLibrary> library = kvhost::ModuleLibrary::linked(
      "rv-modules.wasm", &kvRegistryModuleProperties, &kvRegistryMakeModule);
  return *library;
}

int32_t moduleIndex(std::string_view name, std::string& nearest) {
  std::vector<std::string> names;
  // Names are collected in table order, so the pointer difference from names.data() below is the
  // module's index in that table.
  for (int32_t i = 0; i < kvModuleTypeCount(); ++i) names.emplace_back(kvModuleTypeAt(i)->name);
  bool ambiguous = false;
  // nearest is cleared first, so a successful lookup leaves it empty.
  nearest.clear();
  if (const std::string* found = kvhost::findName(names, name, ambiguous))
    return static_cast<int32_t>(found - names.data());
  nearest = kvhost::didYouMean(names, name);
  return -1;
}

std::string catalogJson() {
  std::string out = "[";
  for (int32_t i = 0; i < kvModuleTypeCount(); ++i) {
    const KVModuleType& type = *kvModuleTypeAt(i);
    std::string error;
    // A module that HostedModule::make refuses is left out of the array entirely.
    const auto object = kvhost::HostedModule::make(linkedModules(), error, i);
    if (!object) continue;
    // Commas go in only once something follows the opening bracket, so skipped modules never leave
    // a stray comma.
    if (out.size() > 1) out += ',';
    out += "{\"name\":";
    appendJsonString(out, type.name);
    out += ",\"help\":";
    appendJsonString(out, type.helpText != nullptr ? type.helpText : "");
    out += ",\"pins\":[";
    const auto& pins = object->describePins();
    for (size_t p = 0; p < pins.size(); ++p) {
      if (p > 0) out += ',';
      appendPin(out, type, pins[p]);
    }
    out += "]}";
  }
  out += ']';
  return out;
}

void appendJsonString(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    // Comparing the unsigned byte keeps bytes of 0x80 and above, which are negative as char, out
    // of the control-character branch; UTF-8 therefore passes through unchanged.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  out += '"';
}

}  // namespace kvweb
