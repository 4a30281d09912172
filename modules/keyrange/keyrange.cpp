#include "keyrange.h"

#include <algorithm>
#include <new>

#include "entry_points.h"
#include "project_url.h"

namespace {

constexpr uint32_t typeMask = 0xF0u;
constexpr uint32_t noteOffType = 0x80u;
constexpr uint32_t noteOnType = 0x90u;

constexpr char moduleName[] = "rv_Keyrange";
constexpr char helpText[] =
    "rv_Keyrange\n"
    "\n"
    "splits input to multiple outputs based on note-number : use for multitimbral stuff\n"
    "\n"
    "NOTE NUMBER (n) vs OUTPUT (x) :\n"
    "\n"
    "if (n < A) {x = 1}\n"
    "if (n >= A && n < B) {x = 2}\n"
    "if (n >= B && n < C) {x = 3}\n"
    "if (n >= C && n < D) {x = 4}\n"
    "if (n >= D) {x = 5}\n"
    "\n" KV_PROJECT_URL;

struct PinRow {
  const char* name;
  int32_t direction;
  int32_t dataType;
  const char* defaultValue;  // set only for the bounds
};

constexpr PinRow pinRows[Module::pinCount] = {
    {"MIDI In", kvPinInput, kvMidi, nullptr}, {"Zone 1", kvPinOutput, kvMidi, nullptr},
    {"Zone 2", kvPinOutput, kvMidi, nullptr}, {"Zone 3", kvPinOutput, kvMidi, nullptr},
    {"Zone 4", kvPinOutput, kvMidi, nullptr}, {"Zone 5", kvPinOutput, kvMidi, nullptr},
    {"A", kvPinInput, kvInteger, "36"},       {"B", kvPinInput, kvInteger, "48"},
    {"C", kvPinInput, kvInteger, "60"},       {"D", kvPinInput, kvInteger, "72"},
};

}  // namespace

Module::Module(KVHostCallback hostCallback, intptr_t hostData) noexcept
    : KVModule_base(hostCallback, hostData) {}

Module::~Module() = default;

void Module::onPinStatusChanged(KVPin&) noexcept {}

void Module::open() noexcept {
  KVModule_base::open();
  setProcessFunction({&KVModule_base::idleProcess, 0, 0, 0});
  // The table is fixed from here on; a zone the host gave no pin stays null.
  for (int32_t zone = 1; zone <= zoneCount; ++zone) zonePins[zone] = findPin(zone);
}

bool Module::describePin(int32_t index, KVPinProperties& properties) noexcept {
  const auto row = static_cast<uint32_t>(index);
  if (row >= static_cast<uint32_t>(pinCount)) return false;
  const PinRow& pin = pinRows[row];
  properties.name = pin.name;
  properties.direction = pin.direction;
  properties.dataType = pin.dataType;
  if (pin.defaultValue != nullptr) {
    int32_t* const bounds[] = {&boundA, &boundB, &boundC, &boundD};
    properties.defaultValue = pin.defaultValue;
    properties.variable = bounds[index - firstBoundPin];
  }
  return true;
}

void Module::handleMidi(int32_t timestamp, MidiMessage message, uint16_t) noexcept {
  // Only note-on and note-off are routed. System messages, every other
  // channel message and words without a status bit (low byte below 0x80) are
  // dropped: the help text speaks of note numbers alone.
  const uint32_t type = message & typeMask;
  if (type != noteOnType && type != noteOffType) return;
  const int32_t zone = zoneOf(static_cast<int32_t>((message >> 8) & 0xFFu));
  // Status, channel and both data bytes go out unchanged; the top byte is cleared.
  if (KVPin* pin = zonePins[zone]) pin->sendMidi(timestamp, message & 0xFFFFFFu);
}

int32_t Module::zoneOf(int32_t note) const noexcept {
  // The five tests of the help text, in order; each one that holds overwrites
  // the zone, so with bounds out of order the last one decides (with
  // ascending bounds exactly one holds, and at least one always does). Zone
  // numbers rise with the tests, so the last test that holds is the one with
  // the highest number: taking the maximum gives the same answer without a
  // branch per test, which keeps notes spread over the zones cheap.
  const int32_t aboveA = note >= boundA;
  const int32_t aboveB = note >= boundB;
  const int32_t aboveC = note >= boundC;
  const int32_t aboveD = note >= boundD;
  int32_t zone = 1 - aboveA;                      // n < A
  zone = std::max(zone, 2 * (aboveA & !aboveB));  // A <= n < B
  zone = std::max(zone, 3 * (aboveB & !aboveC));  // B <= n < C
  zone = std::max(zone, 4 * (aboveC & !aboveD));  // C <= n < D
  zone = std::max(zone, 5 * aboveD);              // n >= D
  return zone;
}

KVModule_base* createModule(KVHostCallback callback, intptr_t hostData) noexcept {
  return new (std::nothrow) Module(callback, hostData);
}

bool describeModule(KVModuleProperties& properties) noexcept {
  properties.name = moduleName;
  properties.identifier = moduleName;
  properties.helpText = helpText;
  return true;
}
