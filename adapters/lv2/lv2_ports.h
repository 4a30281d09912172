// The LV2 face of a module: its plug-ins, their URIs and their ports, worked
// out once from the module's pin descriptions, so that the Turtle written at
// build time and the plug-in that runs can never disagree.
//
// A module with several MIDI outputs is offered in up to three forms, since
// most DAWs take only a plug-in's first MIDI output:
//   outputs   one MIDI output port per output pin, for hosts that patch them
//             all (jalv, Carla's JACK modes, Ardour with flexible I/O);
//   channels  one MIDI output port carrying every output, output k's
//             messages on MIDI channel k (up to 16 outputs; left out where
//             the outputs are the MIDI channels already, as rv_Sixteenway's,
//             where it would give the input back);
//   select    one MIDI output port carrying the output an extra control
//             chooses, named after the output pins ("Zone 1" ...).
// A module with one MIDI output has the first form alone.
//
// Ports follow the pins in table order: one atom input for the MIDI input,
// the MIDI output port(s), the select form's chooser, then one control input
// per setting (an integer or a choice). Other pins (audio, floats) have no
// port.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "module_registry.h"
#include "pin_description.h"

namespace kvlv2 {

// Where every plug-in URI of the project starts. Sessions store these URIs:
// they never change once released.
inline constexpr const char* kUriPrefix = "urn:rv-modules:";

enum class Lv2Form { outputs, channels, select };

// "urn:rv-modules:rv_Keyrange", "...:rv_Keyrange:channels", "...:select".
std::string pluginUri(const char* moduleName, Lv2Form form = Lv2Form::outputs);

// The LV2 version of a release MAJOR.MINOR.MICRO: lv2:minorVersion
// 2 * (1000 * MAJOR + MINOR), even (a release, not a development version)
// and above 0 (not experimental), rising with every release;
// lv2:microVersion MICRO. None for a MINOR or MICRO outside 0-999, a MAJOR
// outside 0-999999, or 0.0.x.
struct Lv2Version {
  int32_t minor = 0;
  int32_t micro = 0;
};
std::optional<Lv2Version> lv2Version(long long major, long long minor, long long micro);

struct Lv2Choice {
  std::string name;
  int32_t value = 0;
};

struct Lv2Port {
  enum class Kind { midiIn, midiOut, control } kind = Kind::control;
  uint32_t index = 0;  // the LV2 port index
  std::string symbol;  // the pin name in lower case, other runs of characters as one '_'
  std::string name;    // the pin name
  // The table position of the pin; -1 for the one output port of the
  // channels and select forms, and for the select form's chooser.
  int32_t pin = -1;
  // Its description index (a setting's is written); -1 for the chooser,
  // whose value k (1 to the number of outputs) picks output k.
  int32_t description = -1;
  // A control's values.
  int32_t defaultValue = 0;
  int32_t minimum = 0;
  int32_t maximum = 0;
  bool enumeration = false;
  std::vector<Lv2Choice> choices;  // of an enumeration, as the module lists them
};

// "MIDI In" -> "midi_in", "Zone 1" -> "zone_1".
std::string portSymbol(const std::string& pinName);

// The ports of a module of `type` in `form`, whose descriptions are
// `descriptions` (each description takes one table position; none of the
// modules here excludes or repeats one).
std::vector<Lv2Port> lv2Ports(const KVModuleType& type,
                              const std::vector<kvhost::PinDescription>& descriptions,
                              Lv2Form form = Lv2Form::outputs);

// The ports of `type`, asked of an object made for the purpose (without a
// host callback) and closed again; empty when the object cannot be made or
// describes no pins.
std::vector<Lv2Port> lv2PortsOf(const KVModuleType& type, Lv2Form form = Lv2Form::outputs);

// One plug-in of the bundle: a module in one of its forms.
struct Lv2Plugin {
  int32_t typeIndex = 0;
  Lv2Form form = Lv2Form::outputs;
  std::string uri;
  // What a plug-in list shows: "rv_Keyrange (5 outputs)",
  // "rv_Keyrange (zones on channels)", "rv_Keyrange (one zone)"; a module
  // with one output keeps its own name.
  std::string name;
  // A sentence on the form for the plug-in's comment; empty for a module
  // with one output.
  std::string formNote;
};

// Every plug-in of the binary: each module type in registry order, its
// forms in the order above. The index is the one lv2_descriptor takes.
std::vector<Lv2Plugin> lv2Plugins();

// Rounds a control port's value and clamps it into its range.
int32_t controlValue(const Lv2Port& port, float value) noexcept;

}  // namespace kvlv2
