// The host side of the module fuzz targets: turns fuzz input into a run of
// host operations on module objects, made and driven through the library's
// two exports and the descriptor's entries only, and checks on every host
// callback what a host relies on. A broken rule aborts with a message, which
// libFuzzer reports as a finding.
#pragma once

#include <cstddef>
#include <cstdint>

#include "boundary.h"

// The timestamp units, from `earliest` to `latest`, that may lie between an
// incoming message and a message it causes.
struct SendDelay {
  uint32_t earliest = 0;
  uint32_t latest = 0;
};

// What differs between the modules' targets.
struct ModuleFuzzRules {
  // rv_Solonote starts a note 5 units late and ends a note no earlier than
  // its note-on; everything else leaves at once.
  SendDelay (*sendDelay)(MidiMessage sent) noexcept;
  // Extra checks on one sent message; returns a text naming the broken rule,
  // or null. May be null.
  const char* (*checkMessage)(MidiMessage sent) noexcept;
  // rv_Solonote: under either priority mode, at most one note number sounds,
  // also across changes of the mode.
  // Names the pin description whose variable holds the mode; null for none.
  const char* monophonicModePin;
};

int runModuleFuzz(const uint8_t* data, size_t size, const ModuleFuzzRules& rules);
