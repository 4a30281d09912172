// Module libraries that misbehave without breaking a rule the checks can
// see, for the kvhost validate tests. One source, built three times:
// UNRULY_HANG never returns from a process call of 4096 frames; UNRULY_NOISE
// prints lines on standard output and standard error that look like check
// results; UNRULY_NO_MIDI_IN has a number setting where the MIDI input would
// be. Otherwise each is a plain one-in, one-out pass-through.
#include <chrono>
#include <cstdio>
#include <new>
#include <thread>

#include "entry_points.h"
#include "module_base.h"

namespace {

#if defined(UNRULY_NOISE)
void noise(const char* where) {
  std::printf("kvhost check result 1\nstatus failed\ndetail %s\n!detail %s\n", where, where);
  std::fprintf(stderr, "ERROR: %s\n", where);
  std::fflush(stdout);
}
#else
void noise(const char*) {}
#endif

class Module final : public KVModule_base {
 public:
  using KVModule_base::KVModule_base;

  void onPinStatusChanged(KVPin&) noexcept override {}

  void open() noexcept override {
    KVModule_base::open();
    noise("open");
    setProcessFunction(KVProcessFunction{&Module::process, 0, 0, 0});
  }

  bool describePin(int32_t index, KVPinProperties& properties) noexcept override {
    if (index < 0 || index > 1) return false;
    properties.name = index == 0 ? "In" : "MIDI Out";
    properties.direction = index == 0 ? kvPinInput : kvPinOutput;
    properties.dataType = kvMidi;
#if defined(UNRULY_NO_MIDI_IN)
    if (index == 0) {
      properties.dataType = kvInteger;
      properties.variable = &setting_;
      properties.defaultValue = "3";
    }
#endif
    return true;
  }

  void handleMidi(int32_t timestamp, MidiMessage message, uint16_t) noexcept override {
    if ((message & 0xFFF0u) == 0x3C90u) noise("note-on C4");
    if (KVPin* pin = findPin(1)) pin->sendMidi(timestamp, message);
  }

 private:
  static void KV_CALL process(void* object, int32_t offset, int32_t frames) noexcept {
#if defined(UNRULY_HANG)
    while (frames == 4096) std::this_thread::sleep_for(std::chrono::seconds(1));
#endif
    idleProcess(object, offset, frames);
  }

  int32_t setting_ = 0;
};

}  // namespace

KVModule_base* createModule(KVHostCallback callback, intptr_t hostData) noexcept {
  return new (std::nothrow) Module(callback, hostData);
}

bool describeModule(KVModuleProperties& properties) noexcept {
  noise("describeModule");
  properties.name = properties.identifier = "kvhost_unruly";
  properties.helpText = "a module that misbehaves on purpose";
  return true;
}
