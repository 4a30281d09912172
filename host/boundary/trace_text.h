// The names and texts of what crosses the boundary, for traces and messages.
#pragma once

#include <cstdint>
#include <string>

#include "boundary.h"

namespace kvhost {

// "0x1f" for an address or a word.
std::string hexText(intptr_t value);
// "0x0000001F": a 32-bit word in eight digits.
std::string wordText(uint32_t value);
// The two sides number their opcodes apart: dispatcher opcode 4 is no
// hostSendMidi. Each name is the one the boundary gives.
// " (kvDescribePin)" for a dispatcher opcode the framework serves, "" for others.
std::string dispatcherOpcodeName(int32_t opcode);
// " (hostSendMidi)" for a host opcode the module may use, "" for others.
std::string hostOpcodeName(int32_t opcode);
// A dispatcher call: "opcode 6 (kvDescribePin), index 0, value 0, pointer 0x7ff..., opt 0"
std::string dispatcherCallText(int32_t opcode, int32_t index, int32_t value, const void* pointer,
                               float opt);
// A host callback call: "opcode 4 (hostSendMidi), index 1, value 4209808, pointer 0x0, opt 0"
std::string hostCallText(int32_t opcode, int32_t index, int32_t value, const void* pointer,
                         float opt);
// "event(timestamp 0, type 2, data 0x643c90, extra 0, target 0)"
std::string eventText(const KVEvent& event);

}  // namespace kvhost
