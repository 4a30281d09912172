// Module libraries that break the rules on purpose, for the kvhost validate
// tests. One source, built twice: BROKEN_BAD_PIN sends every note message
// through a pin the table does not have; BROKEN_CRASH crashes on a note-on of
// note 100. Otherwise each is a plain one-in, one-out pass-through.
#include <new>

#include "entry_points.h"
#include "module_base.h"

namespace {

class Module final : public KVModule_base {
 public:
  using KVModule_base::KVModule_base;

  void onPinStatusChanged(KVPin&) noexcept override {}

  void open() noexcept override {
    KVModule_base::open();
    setProcessFunction(KVProcessFunction{&KVModule_base::idleProcess, 0, 0, 0});
  }

  bool describePin(int32_t index, KVPinProperties& properties) noexcept override {
    if (index < 0 || index > 1) return false;
    properties.name = index == 0 ? "MIDI In" : "MIDI Out";
    properties.direction = index == 0 ? kvPinInput : kvPinOutput;
    properties.dataType = kvMidi;
    return true;
  }

  void handleMidi(int32_t timestamp, MidiMessage message, uint16_t) noexcept override {
    const uint32_t type = message & 0xF0u;
#if defined(BROKEN_BAD_PIN)
    if (type == 0x80u || type == 0x90u) {
      callHost(hostSendMidi, 7, static_cast<int32_t>(message), kvTimestampToPointer(timestamp));
      return;
    }
#elif defined(BROKEN_CRASH)
    if (type == 0x90u && ((message >> 8) & 0xFFu) == 100u) {
      volatile intptr_t nowhere = 0;
      *reinterpret_cast<volatile int*>(nowhere) = 1;
    }
#endif
    if (KVPin* pin = findPin(1)) pin->sendMidi(timestamp, message);
  }
};

}  // namespace

KVModule_base* createModule(KVHostCallback callback, intptr_t hostData) noexcept {
  return new (std::nothrow) Module(callback, hostData);
}

bool describeModule(KVModuleProperties& properties) noexcept {
  properties.name = properties.identifier = "kvhost_broken";
  properties.helpText = "a module that breaks the rules on purpose";
  return true;
}
