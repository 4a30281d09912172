// The benchmarks' floor: a module built on the same framework as the
// deliverables that sends every MIDI message unchanged through its one output
// pin. Whatever a deliverable costs beyond this is the cost of its own work.
//
// Built a second time with KV_PASSTHROUGH_COPIES=2, it sends every message
// twice: the floor for a case in which a module answers each event with two
// messages.
#ifndef KV_PASSTHROUGH_COPIES
#define KV_PASSTHROUGH_COPIES 1
#endif
#include "entry_points.h"
#include "module_base.h"
#include "pin_rows.h"

namespace {

class Module final : public KVModule_base {
 public:
  using KVModule_base::KVModule_base;

  ~Module() override = default;

  void onPinStatusChanged(KVPin&) noexcept override {}

  void open() noexcept override {
    KVModule_base::open();
    output = findPin(1);
    setProcessFunction({&idleProcess, 0, 0, 0});
  }

  bool describePin(int32_t index, KVPinProperties& properties) noexcept override {
    return kvDescribePinRow(pinRows, *this, index, properties);
  }

  // Unchanged, all 32 bits, through MIDI Out; nothing when the host's table
  // has no such pin.
  void handleMidi(int32_t timestamp, MidiMessage message, uint16_t) noexcept override {
    if (output == nullptr) return;
    for (int copy = 0; copy < KV_PASSTHROUGH_COPIES; ++copy) output->sendMidi(timestamp, message);
  }

 private:
  static constexpr KVPinRow<Module> pinRows[] = {
      {"MIDI In", kvPinInput, kvMidi},
      {"MIDI Out", kvPinOutput, kvMidi},
  };

  // MIDI Out, looked up once the table exists: the cheapest safe way to
  // reach a pin on this framework, so the floor is not padded.
  KVPin* output = nullptr;
};

}  // namespace

KV_REGISTER_MODULE(Module, "kv_bench_passthrough",
                   "Sends every MIDI message unchanged to MIDI Out.");
