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

std::string pluginUri(const char* moduleName) {
  return std::string(kProjectUri) + "lv2/" + moduleName;
}

std::string portSymbol(const std::string& pinName) {
  std::string symbol;
  bool gap = false;
  for (const char c : pinName) {
    const auto byte = static_cast<unsigned char>(c);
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
  if (!pin.defaultValue) return choices.empty() ? 0 : choices.front().value;
  long long number = 0;
  if (kvhost::parseInteger(*pin.defaultValue, number) &&
      number >= std::numeric_limits<int32_t>::min() &&
      number <= std::numeric_limits<int32_t>::max())
    return static_cast<int32_t>(number);
  for (const Lv2Choice& choice : choices)
    if (choice.name == *pin.defaultValue) return choice.value;
  return choices.empty() ? 0 : choices.front().value;
}

}  // namespace

std::vector<Lv2Port> lv2Ports(const KVModuleType& type,
                              const std::vector<kvhost::PinDescription>& descriptions) {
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
      port.enumeration = !port.choices.empty();
      port.defaultValue = defaultOf(pin, port.choices);
      if (port.enumeration) {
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
      continue;
    }
    port.index = static_cast<uint32_t>(ports.size());
    ports.push_back(std::move(port));
  }
  return ports;
}

std::vector<Lv2Port> lv2PortsOf(const KVModuleType& type) {
  KVModule_base* object = type.create(nullptr, 0);
  if (object == nullptr) return {};
  KVModuleDescriptor* descriptor = object->getDescriptor();
  const std::vector<kvhost::PinDescription> pins = kvhost::describePins(descriptor);
  descriptor->dispatcher(descriptor, kvClose, 0, 0, nullptr, 0.0f);
  return pins.empty() ? std::vector<Lv2Port>{} : lv2Ports(type, pins);
}

int32_t controlValue(const Lv2Port& port, float value) noexcept {
  if (std::isnan(value)) return port.defaultValue;
  const double rounded = std::round(static_cast<double>(value));
  const int32_t clamped = rounded <= port.minimum   ? port.minimum
                          : rounded >= port.maximum ? port.maximum
                                                    : static_cast<int32_t>(rounded);
  if (!port.enumeration) return clamped;
  // Between two choices that are not neighbours: the nearer one.
  int32_t best = port.choices.front().value;
  for (const Lv2Choice& choice : port.choices) {
    const auto distance = [clamped](int32_t v) {
      return std::abs(static_cast<int64_t>(v) - static_cast<int64_t>(clamped));
    };
    if (distance(choice.value) < distance(best)) best = choice.value;
  }
  return best;
}

}  // namespace kvlv2
