// The LV2 face of a module: its plug-in URI and its ports, worked out once
// from the module's pin descriptions, so that the Turtle written at build
// time and the plug-in that runs can never disagree.
//
// Ports follow the pins in table order: one atom input for the MIDI input,
// one atom output per MIDI output pin and one control input per setting
// (an integer or a choice). Other pins (audio, floats) have no port.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "module_registry.h"
#include "pin_description.h"

namespace kvlv2 {

// The project's URI; a plug-in's URI is this plus "lv2/" and the module name.
inline constexpr const char* kProjectUri = "https://kvmodules.example.org/";
std::string pluginUri(const char* moduleName);

struct Lv2Choice {
  std::string name;
  int32_t value = 0;
};

struct Lv2Port {
  enum class Kind { midiIn, midiOut, control } kind = Kind::control;
  uint32_t index = 0;        // the LV2 port index
  std::string symbol;        // the pin name in lower case, other runs of characters as one '_'
  std::string name;          // the pin name
  int32_t pin = -1;          // the table position of the pin
  int32_t description = -1;  // its description index (a setting's is written)
  // A control's values.
  int32_t defaultValue = 0;
  int32_t minimum = 0;
  int32_t maximum = 0;
  bool enumeration = false;
  std::vector<Lv2Choice> choices;  // of an enumeration, as the module lists them
};

// "MIDI In" -> "midi_in", "Zone 1" -> "zone_1".
std::string portSymbol(const std::string& pinName);

// The ports of a module of `type`, whose descriptions are `descriptions`
// (each description takes one table position; none of the modules here
// excludes or repeats one).
std::vector<Lv2Port> lv2Ports(const KVModuleType& type,
                              const std::vector<kvhost::PinDescription>& descriptions);

// The ports of `type`, asked of an object made for the purpose (without a
// host callback) and closed again; empty when the object cannot be made or
// describes no pins.
std::vector<Lv2Port> lv2PortsOf(const KVModuleType& type);

// Rounds a control port's value and clamps it into its range.
int32_t controlValue(const Lv2Port& port, float value) noexcept;

}  // namespace kvlv2
