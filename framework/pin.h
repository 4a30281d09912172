// KVPin: one position of a module's pin table, and the build rule that binds
// table positions to pin descriptions at open.
#pragma once

#include <cstdint>

#include "boundary.h"

class KVModule_base;

class KVPin {
 public:
  // An unbound pin: no module, no value, index -1. Binding happens in init.
  KVPin() noexcept = default;
  virtual ~KVPin() = default;
  KVPin(const KVPin&) = delete;
  KVPin& operator=(const KVPin&) = delete;

  // Binds this pin to its module at table position `index`. With a variable
  // the value lives there; without one the pin uses its own storage as its
  // data type says (an audio pin asks the host for its buffer).
  void init(KVModule_base* module, int32_t index, int32_t dataType, void* variable) noexcept;

  // Sends a message to the host through this pin (hostSendMidi), all 32 bits
  // as given. An unbound pin sends nothing and answers 0.
  int32_t sendMidi(int32_t timestamp, MidiMessage message) const noexcept;

  // Stores a new status and tells the module; a status of 1 is visible only
  // during that notification and reads 0 afterwards. An unbound pin ignores it.
  void setStatus(int32_t status) noexcept;

  KVModule_base* getModule() const noexcept { return module; }
  bool isBound() const noexcept { return module != nullptr; }
  int32_t getIndex() const noexcept { return index; }
  int32_t getStatus() const noexcept { return status; }
  int32_t getDataType() const noexcept { return dataType; }
  void* getValueAddress() const noexcept { return valueAddress; }

 private:
  void* valueAddress = nullptr;
  KVModule_base* module = nullptr;
  int32_t index = -1;
  int32_t status = 0;
  int32_t dataType = -1;
  union Storage {
    int32_t integer;  // first, so that {} clears all four bytes
    int16_t enumeration;
    int8_t byteValue;
    float floatValue;
    int32_t audioBuffer;
  } storage{};
};

// The pin table: one allocation holding a 32-bit count followed by that many
// pins. A module keeps the address of the first pin.
namespace kv_pin_table {

// Allocates and constructs `count` unbound pins; null when count <= 0, count
// is above kvMaxPinCount (no host has that many pins, and honouring such an
// answer would let it exhaust memory), or memory cannot be had.
KVPin* create(int32_t count) noexcept;

// The count stored in front of the table; 0 for null.
int32_t count(const KVPin* pins) noexcept;

// Destroys the pins from the last to the first and frees the allocation.
void destroy(KVPin* pins) noexcept;

}  // namespace kv_pin_table
