/*
 * Binds pins to their module and their value, passes their MIDI and status changes on to the
 * module, and keeps a module's pins in one allocation whose count sits in a header just before the
 * first pin. kv_pin_table::create constructs the pins unbound, init binds each one, and destroy
 * reads the header to learn the count and where the allocation starts.
 */
#include "pin.h"

#include <algorithm>
#include <cstddef>
#include <new>

#include "module_base.h"

void KVPin::init(KVModule_base* owner, int32_t position, int32_t type, void* variable) noexcept {
  module = owner;
  index = position;
  dataType = type;
  valueAddress = variable;
  status = 0;
  storage = {};
  // With a variable the value lives there, and storage stays cleared and unused.
  if (variable != nullptr) return;
  switch (type) {
    case kvEnumeration:
      storage.enumeration = 0;
      break;
    case kvByteValue:
      storage.byteValue = 0;
      break;
    case kvFloatValue:
      storage.floatValue = 0.0f;
      break;
    case kvInteger:
      storage.integer = 0;
      break;
    case kvAudio:
      // owner is dereferenced here, so an audio pin without a variable needs a module.
      storage.audioBuffer = owner->callHost(hostAudioBuffer, position);
      break;
    default:
      return;  // midi and unnamed codes: no value at all
  }
  valueAddress = &storage;
}

int32_t KVPin::sendMidi(int32_t timestamp, MidiMessage message) const noexcept {
  if (module == nullptr) return 0;
  return module->sendMidiAt(index, timestamp, message);
}

void KVPin::setStatus(int32_t newStatus) noexcept {
  if (module == nullptr) return;
  status = newStatus;
  module->onPinStatusChanged(*this);
  // The module reads status 1 during onPinStatusChanged, and the pin reads 0 once it returns.
  if (newStatus == 1) status = 0;
}

namespace kv_pin_table {
namespace {

// The count sits in front of the first pin, padded to the pins' alignment.
constexpr std::size_t headerSize = std::max(sizeof(int32_t), alignof(KVPin));

unsigned char* allocationOf(const KVPin* pins) noexcept {
  return const_cast<unsigned char*>(reinterpret_cast<const unsigned char*>(pins)) - headerSize;
}

}  // namespace

KVPin* create(int32_t count) noexcept {
  if (count <= 0 || count > kvMaxPinCount) return nullptr;
  // Where KVPin aligns to 8, the header takes 8 bytes, so three pins need 8 + 3 * sizeof(KVPin)
  // bytes.
  const std::size_t bytes = headerSize + static_cast<std::size_t>(count) * sizeof(KVPin);
  auto* memory = static_cast<unsigned char*>(::operator new(bytes, std::nothrow));
  if (memory == nullptr) return nullptr;
  *reinterpret_cast<int32_t*>(memory) = count;
  auto* pins = reinterpret_cast<KVPin*>(memory + headerSize);
  for (int32_t i = 0; i < count; ++i) new (pins + i) KVPin();
  return pins;
}

int32_t count(const KVPin* pins) noexcept {
  if (pins == nullptr) return 0;
  return *reinterpret_cast<const int32_t*>(allocationOf(pins));
}

void destroy(KVPin* pins) noexcept {
  if (pins == nullptr) return;
  for (int32_t i = count(pins); i-- > 0;) pins[i].~KVPin();
  ::operator delete(allocationOf(pins));
}

}  // namespace kv_pin_table
