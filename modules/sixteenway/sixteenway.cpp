#include "sixteenway.h"

#include <new>

#include "entry_points.h"
#include "project_url.h"

namespace {

constexpr uint32_t systemType = 0xF0u;

constexpr char moduleName[] = "rv_Sixteenway";
constexpr char helpText[] =
    "$(ProjectName).kvm\n"
    "mode :\n"
    "\n"
    "force - all outputs use channel 1\n"
    "keep - outputs use specific channel\n"
    "\n" KV_PROJECT_URL;

constexpr const char* channelNames[Module::channelCount] = {
    "Channel 1",  "Channel 2",  "Channel 3",  "Channel 4",  "Channel 5",  "Channel 6",
    "Channel 7",  "Channel 8",  "Channel 9",  "Channel 10", "Channel 11", "Channel 12",
    "Channel 13", "Channel 14", "Channel 15", "Channel 16",
};

}  // namespace

Module::Module(KVHostCallback hostCallback, intptr_t hostData) noexcept
    : KVModule_base(hostCallback, hostData) {}

Module::~Module() = default;

void Module::onPinStatusChanged(KVPin&) noexcept {}

void Module::open() noexcept {
  KVModule_base::open();
  setProcessFunction({&KVModule_base::idleProcess, 0, 0, 0});
  // The table is fixed from here on; a channel the host gave no pin stays null.
  for (int32_t channel = 0; channel < channelCount; ++channel) {
    channelPins[channel] = findPin(channel + 1);
  }
}

bool Module::describePin(int32_t index, KVPinProperties& properties) noexcept {
  const auto row = static_cast<uint32_t>(index);
  if (row >= static_cast<uint32_t>(pinCount)) return false;
  if (index == inputPin) {
    properties.name = "MIDI In";
    properties.direction = kvPinInput;
    properties.dataType = kvMidi;
  } else if (index == modePin) {
    properties.name = "Mode";
    properties.direction = kvPinInput;
    properties.dataType = kvEnumeration;
    properties.variable = &mode;
    properties.defaultValue = "1";
    properties.choiceList = "Force=1,Keep=2";
  } else {
    properties.name = channelNames[row - 1];
    properties.direction = kvPinOutput;
    properties.dataType = kvMidi;
  }
  return true;
}

void Module::handleMidi(int32_t timestamp, MidiMessage message, uint16_t) noexcept {
  if ((message & systemType) == systemType) return;  // system messages are dropped
  // The output follows the incoming channel nibble in every mode, also for a
  // word without a status bit; only the outgoing word depends on the mode.
  const uint32_t channel = message & 0x0Fu;
  MidiMessage out = message;  // any other mode: exactly as received
  const int32_t setting = mode;
  if (setting == modeForce) {
    out = message & 0xFFFFF0u;  // onto MIDI channel 1, top byte cleared
  } else if (setting == modeKeep) {
    out = message & 0xFFFFFFu;  // own channel, top byte cleared
  }
  if (KVPin* pin = channelPins[channel]) pin->sendMidi(timestamp, out);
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
