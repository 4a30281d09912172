// Module libraries that misbehave on purpose, for the kvhost tests. One
// source, built once per variant:
//   BROKEN_BAD_PIN    sends every note message through a pin the table lacks;
//   BROKEN_CRASH      crashes on a note-on of note 100;
//   BROKEN_HANG       never returns from a process call of 4096 frames;
//   BROKEN_NOISE      prints lines that look like check results on standard
//                     output and standard error, from loading on;
//   BROKEN_NO_MIDI_IN has a number setting where the MIDI input would be.
// Otherwise each is a plain one-in, one-out pass-through.
#include <chrono>
#include <cstdio>
#include <thread>

#include "entry_points.h"
#include "midi.h"
#include "module_base.h"
#include "pin_rows.h"

namespace {

#if defined(BROKEN_NOISE)
void noise(const char* where) {
  std::printf("kvhost check result 1\nstatus failed\ndetail %s\n!detail %s\n", where, where);
  std::fprintf(stderr, "ERROR: %s\n", where);
  std::fflush(stdout);
}
// Runs when the library is loaded, before any export is called.
[[maybe_unused]] const bool loudOnLoading = (noise("loading"), true);
#else
void noise(const char*) {}
#endif

class Module final : public KVModule_base {
 public:
  Module(KVHostCallback hostCallback, intptr_t hostData) noexcept
      : KVModule_base(hostCallback, hostData) {
    kvSetPinDefaults(pinRows, *this);
  }

  void onPinStatusChanged(KVPin&) noexcept override {}

  void open() noexcept override {
    KVModule_base::open();
    noise("open");
    setProcessFunction(KVProcessFunction{&Module::process, 0, 0, 0});
  }

  bool describePin(int32_t index, KVPinProperties& properties) noexcept override {
    return kvDescribePinRow(pinRows, *this, index, properties);
  }

  void handleMidi(int32_t timestamp, MidiMessage message, uint16_t) noexcept override {
#if defined(BROKEN_BAD_PIN)
    if (kvmidi::isNote(message)) {
      callHost(hostSendMidi, 7, static_cast<int32_t>(message), kvTimestampToPointer(timestamp));
      return;
    }
#elif defined(BROKEN_CRASH)
    if (kvmidi::typeOf(message) == kvmidi::noteOn && kvmidi::data1Of(message) == 100u) {
      volatile intptr_t nowhere = 0;
      *reinterpret_cast<volatile int*>(nowhere) = 1;
    }
#endif
    if (kvmidi::typeOf(message) == kvmidi::noteOn && kvmidi::data1Of(message) == 60u)
      noise("note-on C4");
    if (KVPin* pin = findPin(1)) pin->sendMidi(timestamp, message);
  }

 private:
  static void KV_CALL process(void* object, int32_t offset, int32_t frames) noexcept {
#if defined(BROKEN_HANG)
    while (frames == 4096) std::this_thread::sleep_for(std::chrono::seconds(1));
#endif
    idleProcess(object, offset, frames);
  }

#if defined(BROKEN_NO_MIDI_IN)
  int32_t setting = 0;
#endif
  static constexpr KVPinRow<Module> pinRows[] = {
#if defined(BROKEN_NO_MIDI_IN)
    {"In", kvPinInput, kvInteger, kvDefault<3>, nullptr, &Module::setting},
#else
    {"MIDI In", kvPinInput, kvMidi},
#endif
    {"MIDI Out", kvPinOutput, kvMidi},
  };
};

}  // namespace

KV_REGISTER_MODULE(Module, "kvhost_broken", "a module that misbehaves on purpose");
