// The rules a host checks on what a module library gives it: the properties
// record, the descriptor, the pin descriptions, the process-function record
// and the pins messages leave through. Each check returns "" when the rule
// holds and otherwise one line naming the broken rule. kvhost validate, the
// fuzz harness and the tests all check through these.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "boundary.h"
#include "pin_description.h"
#include "pin_table.h"

namespace kvhost {

// getModuleProperties(index) returned `result` and turned the record `before`
// into `after`: sdkVersion written for every index and the host's words
// never; index 0 answers 1 with a non-empty name, an identifier equal to it
// and a help text; any other index answers 0 and writes nothing else.
std::string propertiesProblem(int32_t index, int32_t result, const KVModuleProperties& before,
                              const KVModuleProperties& after);

// The magic and version that make a descriptor one.
std::string descriptorHeaderProblem(const KVModuleDescriptor& descriptor);
// A new descriptor: header, the hostData given to makeModule, every entry
// set, the host's words 0.
std::string descriptorProblem(const KVModuleDescriptor& descriptor, intptr_t hostData);

// One description: a name, a direction, a readable choice list for an
// enumeration, and a default the host can read when it has a variable.
std::string descriptionProblem(const PinDescription& pin);
// Every description, and no name twice.
std::string descriptionsProblem(const std::vector<PinDescription>& pins);
// Description `index` was refused (`result`): the answer is 0 and the record
// `before` is left as it was.
std::string refusedDescriptionProblem(int32_t index, int32_t result, const KVPinProperties& before,
                                      const KVPinProperties& after);

// The record dispatcher opcode 13 gave for the object of `descriptor`: {1,
// size of the function record, function, 0}, naming the descriptor's
// current process routine with no adjustment.
std::string processFunctionInfoProblem(const KVProcessFunctionInfo* info,
                                       const KVModuleDescriptor& descriptor);

// A message sent through table position `pin`: inside the table, at a bound
// position, of an output description.
std::string sentPinProblem(const std::vector<TablePosition>& table,
                           const std::vector<PinDescription>& pins, int32_t pin);

}  // namespace kvhost
