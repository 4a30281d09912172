/*
 * Describes module types as LV2 plugins. lv2PortsOf creates a module only to read its pin
 * descriptions, and lv2Ports lays them out with the pin table. It keeps one MIDI input, every MIDI
 * output, and the integer or enumeration inputs that have a variable as controls. lv2Plugins
 * offers each type with two or more outputs as an outputs form, a channels form when
 * hasChannelsForm allows, and a select form, where oneOutput folds the outputs into one port plus
 * a chooser control. controlValue turns a host's float control value back into the integer the
 * module takes.
 */
#include "lv2_ports.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include "module_base.h"
#include "pin_table.h"
#include "pin_value.h"
#include "text_fields.h"

namespace kvlv2 {

// Only the channels and select forms add a suffix; the outputs form's URI is the prefix and the
// module name alone.
std::string pluginUri(const char* moduleName, Lv2Form form) {
  std::string uri = std::string(kUriPrefix) + moduleName;
  if (form == Lv2Form::channels) uri += ":channels";
  if (form == Lv2Form::select) uri += ":select";
  return uri;
}

std::optional<Lv2Version> lv2Version(long long major, long long minor, long long micro) {
  // Each part outside its field's range is refused, as is 0.0; for 1.2.3 the first value is 2 *
  // (1000 * 1 + 2) = 2004 and the second 3.
  if (major < 0 || major > 999999 || minor < 0 || minor > 999 || micro < 0 || micro > 999 ||
      (major == 0 && minor == 0))
    return std::nullopt;
  // At most 2 * 999,999,999, within an int32.
  return Lv2Version{static_cast<int32_t>(2 * (1000 * major + minor)), static_cast<int32_t>(micro)};
}

// Keeps ASCII letters and digits, lower-cased, and turns each run of other bytes between them into
// one '_'; leading and trailing runs leave nothing, so "-Vel  Out-" gives "vel_out" and "Zone 1"
// gives "zone_1".
std::string portSymbol(const std::string& pinName) {
  std::string symbol;
  bool gap = false;
  for (const char c : pinName) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes of UTF-8 sequences count as gaps even where the locale's isalnum would accept them.
    if (std::isalnum(byte) != 0 && byte < 0x80) {
      if (gap && !symbol.empty()) symbol += '_';
      symbol += static_cast<char>(std::tolower(byte));
      gap = false;
    } else {
      gap = true;
    }
  }
  // A symbol starts with a letter or '_'.
  if (symbol.empty() || std::isdigit(static_cast<unsigned char>(symbol[0])) != 0)
    return std::string(1, '_') + symbol;
  return symbol;
}

namespace {

// The number a default-value text stands for: a whole number, or the name
// of one of the choices.
int32_t defaultOf(const kvhost::PinDescription& pin, const std::vector<Lv2Choice>& choices) {
  // Without a default text, the value is the first choice's value, or 0 for a pin with no choices.
  if (!pin.defaultValue) return choices.empty() ? 0 : choices.front().value;
  long long number = 0;
  // A number outside int32 is not taken as a number and is looked for among the choice names
  // instead.
  if (kvhost::parseInteger(*pin.defaultValue, number) &&
      number >= std::numeric_limits<int32_t>::min() &&
      number <= std::numeric_limits<int32_t>::max())
    return static_cast<int32_t>(number);
  for (const Lv2Choice& choice : choices)
    if (choice.name == *pin.defaultValue) return choice.value;
  // Text that is neither an int32 number nor a choice name falls back as a missing default does.
  return choices.empty() ? 0 : choices.front().value;
}

}  // namespace

namespace {

// The outputs as one family: "Zone" for "Zone 1" to "Zone 5", when every
// output pin is named so, numbered from 1 in order; else "Output".
std::string outputStem(const std::vector<Lv2Port>& ports) {
  std::string stem;
  int32_t number = 0;
  // Each MIDI output must end in a space and its 1-based position among the outputs, with the same
  // text before the space. "Zone 1", "Zone 2" give "Zone"; "Zone 1", "Zone 3" or "Zone 1", "Bus 2"
  // give "Output".
  for (const Lv2Port& port : ports) {
    if (port.kind != Lv2Port::Kind::midiOut) continue;
    ++number;
    const size_t space = port.name.rfind(' ');
    // A space at position 0 would leave an empty stem, so " 1" falls back too.
    if (space == std::string::npos || space == 0 ||
        port.name.substr(space + 1) != std::to_string(number))
      return "Output";
    const std::string own = port.name.substr(0, space);
    if (number == 1) stem = own;
    if (own != stem) return "Output";
  }
  // With no MIDI output at all, the stem is "Output" as well.
  return number == 0 ? "Output" : stem;
}

int32_t outputCount(const std::vector<Lv2Port>& ports) {
  return static_cast<int32_t>(std::count_if(ports.begin(), ports.end(), [](const Lv2Port& port) {
    return port.kind == Lv2Port::Kind::midiOut;
  }));
}

std::string lowerCase(std::string text) {
  // Passed through unsigned char so bytes above 0x7F never reach tolower as negative values.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The channels form: each output on a MIDI channel of its own, so up to 16
// outputs; outputs that are the 16 MIDI channels already would give the
// input back.
bool hasChannelsForm(const std::vector<Lv2Port>& ports) {
  const int32_t outputs = outputCount(ports);
  // Only 2 to 16 outputs qualify, and 16 outputs named "Channel 1" to "Channel 16" are refused.
  return outputs >= 2 && outputs <= 16 && !(outputStem(ports) == "Channel" && outputs == 16);
}

// The ports of the outputs form made into those of a one-output form.
std::vector<Lv2Port> oneOutput(const std::vector<Lv2Port>& all, Lv2Form form) {
  // Non-output ports keep their order. The first MIDI output's place takes "MIDI Out" and, for
  // select, the chooser right after it; every later output is dropped.
  std::vector<Lv2Port> ports;
  bool placed = false;
  for (const Lv2Port& port : all) {
    if (port.kind != Lv2Port::Kind::midiOut) {
      ports.push_back(port);
      continue;
    }
    if (placed) continue;
    placed = true;
    Lv2Port out;
    out.kind = Lv2Port::Kind::midiOut;
    out.name = "MIDI Out";
    out.symbol = "midi_out";
    ports.push_back(out);
    if (form != Lv2Form::select) continue;
    Lv2Port chooser;
    chooser.kind = Lv2Port::Kind::control;
    // The chooser takes the stem as its name and one choice per output, valued 1, 2, ... in order,
    // so its range is 1 to the output count and its default 1.
    chooser.name = outputStem(all);
    chooser.enumeration = true;
    int32_t value = 0;
    for (const Lv2Port& output : all)
      if (output.kind == Lv2Port::Kind::midiOut) chooser.choices.push_back({output.name, ++value});
    chooser.defaultValue = chooser.minimum = 1;
    chooser.maximum = value;
    chooser.symbol = portSymbol(chooser.name);
    // "_output" is appended until no port of the outputs form has the symbol, so a chooser "zone"
    // beside a control "zone" becomes "zone_output".
    while (std::any_of(all.begin(), all.end(),
                       [&](const Lv2Port& p) { return p.symbol == chooser.symbol; }))
      chooser.symbol += "_output";
    ports.push_back(chooser);
  }
  // Renumbered because the dropped outputs left gaps in the indices.
  for (size_t i = 0; i < ports.size(); ++i) ports[i].index = static_cast<uint32_t>(i);
  return ports;
}

}  // namespace

std::vector<Lv2Port> lv2Ports(const KVModuleType& type,
                              const std::vector<kvhost::PinDescription>& descriptions,
                              Lv2Form form) {
  // Positions whose descriptionIndex is negative hold no pin and are skipped; a port's pin is its
  // table position, not its description index.
  const std::vector<kvhost::TablePosition> table =
      kvhost::layoutPinTable(descriptions, static_cast<int32_t>(descriptions.size()));
  std::vector<Lv2Port> ports;
  bool haveInput = false;
  for (size_t position = 0; position < table.size(); ++position) {
    const int32_t d = table[position].descriptionIndex;
    if (d < 0) continue;
    const kvhost::PinDescription& pin = descriptions[static_cast<size_t>(d)];
    Lv2Port port;
    port.name = pin.name;
    port.symbol = portSymbol(pin.name);
    port.pin = static_cast<int32_t>(position);
    port.description = d;
    if (pin.dataType == kvMidi && pin.direction == kvPinInput) {
      // Later MIDI inputs are skipped before taking an index.
      if (haveInput) continue;  // one MIDI input carries everything
      haveInput = true;
      port.kind = Lv2Port::Kind::midiIn;
    } else if (pin.dataType == kvMidi && pin.direction == kvPinOutput) {
      port.kind = Lv2Port::Kind::midiOut;
    } else if ((pin.dataType == kvInteger || pin.dataType == kvEnumeration) &&
               pin.direction == kvPinInput && pin.variable != nullptr) {
      port.kind = Lv2Port::Kind::control;
      if (pin.dataType == kvEnumeration && pin.choiceList) {
        for (const kvhost::Choice& choice : kvhost::parseChoiceList(*pin.choiceList))
          port.choices.push_back({choice.name, choice.value});
      }
      // An enumeration whose choice list is missing or parses to nothing becomes a plain integer
      // control.
      port.enumeration = !port.choices.empty();
      port.defaultValue = defaultOf(pin, port.choices);
      if (port.enumeration) {
        // The range spans the lowest and highest choice values, whatever their order in the list.
        const auto [low, high] = std::minmax_element(
            port.choices.begin(), port.choices.end(),
            [](const Lv2Choice& a, const Lv2Choice& b) { return a.value < b.value; });
        port.minimum = low->value;
        port.maximum = high->value;
      } else if (!type.settingRange(d, port.minimum, port.maximum)) {
        // No range given: the MIDI data range, widened to take the default.
        port.minimum = std::min(0, port.defaultValue);
        port.maximum = std::max(127, port.defaultValue);
      }
    } else {
      // Other pins, such as non-MIDI outputs or inputs without a variable, get no LV2 port.
      continue;
    }
    port.index = static_cast<uint32_t>(ports.size());
    ports.push_back(std::move(port));
  }
  if (form == Lv2Form::outputs) return ports;
  const int32_t outputs = outputCount(ports);
  // The outputs form keeps every output. The others need at least two outputs, and channels also
  // needs hasChannelsForm; otherwise no ports come back.
  if (outputs < 2 || (form == Lv2Form::channels && !hasChannelsForm(ports))) return {};
  return oneOutput(ports, form);
}

std::vector<Lv2Port> lv2PortsOf(const KVModuleType& type, Lv2Form form) {
  // A module is created only to read its descriptions, then closed through its dispatcher with
  // kvClose before the ports are built.
  KVModule_base* object = type.create(nullptr, 0);
  if (object == nullptr) return {};
  KVModuleDescriptor* descriptor = object->getDescriptor();
  const std::vector<kvhost::PinDescription> pins = kvhost::describePins(descriptor);
  descriptor->dispatcher(descriptor, kvClose, 0, 0, nullptr, 0.0f);
  // A module without pins yields no ports, as does one that cannot be created.
  return pins.empty() ? std::vector<Lv2Port>{} : lv2Ports(type, pins, form);
}

std::vector<Lv2Plugin> lv2Plugins() {
  std::vector<Lv2Plugin> plugins;
  for (int32_t i = 0; i < kvModuleTypeCount(); ++i) {
    const KVModuleType& type = *kvModuleTypeAt(i);
    const std::vector<Lv2Port> ports = lv2PortsOf(type);
    const int32_t outputs = outputCount(ports);
    const std::string name = type.name;
    // Types with fewer than two outputs are offered only in the outputs form, under their plain
    // name with an empty description.
    if (outputs < 2) {
      plugins.push_back({i, Lv2Form::outputs, pluginUri(type.name), name, ""});
      continue;
    }
    const std::string stem = outputStem(ports);
    const std::string family = lowerCase(stem);
    std::string first, last;
    for (const Lv2Port& port : ports) {
      if (port.kind != Lv2Port::Kind::midiOut) continue;
      if (first.empty()) first = port.name;
      last = port.name;
    }
    // Quotes the first and last output names, e.g. "Zone 1" to "Zone 5"; the family, the stem
    // lower-cased, makes names such as "(zones on channels)".
    const std::string range = "\"" + first + "\" to \"" + last + "\"";
    plugins.push_back({i, Lv2Form::outputs, pluginUri(type.name),
                       name + " (" + std::to_string(outputs) + " outputs)",
                       range + " on MIDI outputs of their own, for hosts that connect every "
                               "output of a plug-in."});
    if (hasChannelsForm(ports))
      plugins.push_back(
          {i, Lv2Form::channels, pluginUri(type.name, Lv2Form::channels),
           name + " (" + family + "s on channels)",
           range + " on one MIDI output, the messages of " + family + " n on MIDI channel n."});
    // Unlike the channels form, the select form is added for every type with two or more outputs.
    plugins.push_back(
        {i, Lv2Form::select, pluginUri(type.name, Lv2Form::select), name + " (one " + family + ")",
         "One MIDI output carrying the " + family + " the control \"" + stem + "\" chooses."});
  }
  return plugins;
}

int32_t controlValue(const Lv2Port& port, float value) noexcept {
  // A NaN value gives the port's default.
  if (std::isnan(value)) return port.defaultValue;
  const double rounded = std::round(static_cast<double>(value));
  // Rounded half away from zero, then clamped, so 2.5 gives 3 and -40 with minimum 0 gives 0;
  // comparing as double keeps values beyond int32 away from the cast.
  const int32_t clamped = rounded <= port.minimum   ? port.minimum
                          : rounded >= port.maximum ? port.maximum
                                                    : static_cast<int32_t>(rounded);
  if (!port.enumeration) return clamped;
  // Between two choices that are not neighbours: the nearer one.
  int32_t best = port.choices.front().value;
  // Finds the nearest choice. Only a strictly smaller distance replaces the best, so on a tie the
  // earlier choice wins; choices 0, 10, 20 and value 5 give 0.
  for (const Lv2Choice& choice : port.choices) {
    const auto distance = [clamped](int32_t v) {
      // Computed in int64 so the difference of two int32 values cannot overflow.
      return std::abs(static_cast<int64_t>(v) - static_cast<int64_t>(clamped));
    };
    if (distance(choice.value) < distance(best)) best = choice.value;
  }
  return best;
}

}  // namespace kvlv2
