// KVModule<M>: what every module of the usual shape has in common, written
// once. A module derives from KVModule<Module> and gives only what is its own:
//
//   class Module final : public KVModule<Module> {
//    public:
//     using KVModule::KVModule;
//     static const KVPinRow<Module> pinRows[3];     // its pins, in description order
//     void opened() noexcept;                       // optional: binds pins, resets state
//     void handleMidi(int32_t timestamp, MidiMessage message, uint16_t extra) noexcept override;
//    private:
//     int32_t mode = 0;                             // its state and setting variables
//   };
//   KV_REGISTER_MODULE(Module, "name", "help text");
//
// and KVModule supplies the rest: the settings hold their rows' defaults from
// the moment the object is made until the host writes them; a pin-status
// change does nothing; `open` builds the pin table (the base's open),
// installs idleProcess as the process routine and then calls the module's
// `opened()`, where it looks its output pins up with findPin and clears what
// it remembers; `describePin` answers from the rows; and `describeRange`
// gives the rows' ranges to hosts that show settings as controls.
//
// The object is a KVModule_base like any other: the same virtual operations
// in the same slots, the same descriptor, nothing added to its layout. Only
// its event entry differs where the class allows it (final, handleEvent not
// its own): a MIDI event goes straight to M::handleMidi, the function the
// two virtual calls through handleEvent would reach, and any other event
// takes the base's way.
#pragma once

#include <cstdint>
#include <new>
#include <type_traits>

#include "boundary.h"
#include "module_base.h"
#include "pin_rows.h"

template <class M>
class KVModule : public KVModule_base {
 public:
  KVModule(KVHostCallback hostCallback, intptr_t hostData) noexcept
      : KVModule_base(hostCallback, hostData) {}
  ~KVModule() override = default;

  void onPinStatusChanged(KVPin&) noexcept override {}

  void open() noexcept override {
    KVModule_base::open();
    setProcessFunction({&KVModule_base::idleProcess, 0, 0, 0});
    if constexpr (requires(M & module) { module.opened(); }) self().opened();
  }

  bool describePin(int32_t index, KVPinProperties& properties) noexcept override {
    return kvDescribePinRow(M::pinRows, self(), index, properties);
  }

  static bool describeRange(int32_t index, int32_t& minimum, int32_t& maximum) noexcept {
    return kvPinRowRange(M::pinRows, index, minimum, maximum);
  }

  // Makes an object for the registration (KV_REGISTER_MODULE): constructed,
  // then each setting given its row's default. Null when allocation fails.
  static KVModule_base* create(KVHostCallback hostCallback, intptr_t hostData) noexcept {
    M* module = new (std::nothrow) M(hostCallback, hostData);
    if (module == nullptr) return nullptr;
    kvSetPinDefaults(M::pinRows, *module);
    if constexpr (midiGoesStraight()) module->getDescriptor()->event = &midiEventEntry;
    return module;
  }

 private:
  M& self() noexcept { return static_cast<M&>(*this); }

  // Whether M::handleMidi is the one every MIDI event reaches: no class can
  // derive from M to override it, M keeps the base's handleEvent, and the
  // entry may call it.
  static constexpr bool midiGoesStraight() noexcept {
    if constexpr (!std::is_final_v<M> ||
                  !std::is_same_v<decltype(&M::handleEvent),
                                  void (KVModule_base::*)(const KVEvent&) noexcept>) {
      return false;
    } else {
      return requires(M & module) { module.M::handleMidi(0, MidiMessage{0}, uint16_t{0}); };
    }
  }

  // The event entry of such a module: what the base's entry and handleEvent
  // do, with the MIDI event's call made directly.
  static void KV_CALL midiEventEntry(void* object, const KVEvent* event) noexcept {
    if (object == nullptr || event == nullptr) return;
    auto* module = static_cast<KVModule_base*>(object);
    if (event->type == kvEventMidi) {
      static_cast<M*>(module)->M::handleMidi(event->timestamp,
                                             static_cast<MidiMessage>(event->data),
                                             static_cast<uint16_t>(event->extra & 0xFFFF));
      return;
    }
    module->handleEvent(*event);
  }
};
