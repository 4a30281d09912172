/*
 * Formats a host call's arguments and a KVEvent as one-line text for traces. callText joins the
 * opcode, its name when known, index, value, the pointer in hex and the float opt; eventText lists
 * an event's fields the same way. The small helpers write each number through snprintf into a
 * fixed buffer.
 */
#include "trace_text.h"

#include <cstdio>

namespace kvhost {
namespace {

// "%g" keeps six significant digits and picks fixed or exponent form: 0.5 prints "0.5", 1e-7
// prints "1e-07".
std::string number(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
  return text;
}

}  // namespace

std::string hexText(intptr_t value) {
  char text[32];
  // Going through uintptr_t prints a negative value as its bits, so -1 on a 64-bit build gives
  // "0xffffffffffffffff".
  std::snprintf(text, sizeof text, "0x%llx",
                static_cast<unsigned long long>(static_cast<uintptr_t>(value)));
  return text;
}

std::string wordText(uint32_t value) {
  char text[16];
  // Eight zero-padded upper-case digits: 255 gives "0x000000FF".
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

std::string hostOpcodeName(int32_t opcode) {
  // Each name carries its leading space and parentheses so callText can append it as is; an
  // unknown opcode adds nothing.
  switch (opcode) {
    case hostSendMidi:
      return " (hostSendMidi)";
    case hostAudioBuffer:
      return " (hostAudioBuffer)";
    case hostIdle:
      return " (hostIdle)";
    case hostPinCount:
      return " (hostPinCount)";
    case hostPostEvent:
      return " (hostPostEvent)";
    case hostProcessFunctionChanged:
      return " (hostProcessFunctionChanged)";
    default:
      return "";
  }
}

std::string callText(int32_t opcode, int32_t index, int32_t value, const void* pointer, float opt) {
  return "opcode " + std::to_string(opcode) + hostOpcodeName(opcode) + ", index " +
         std::to_string(index) + ", value " + std::to_string(value) + ", pointer " +
         hexText(reinterpret_cast<intptr_t>(pointer)) + ", opt " + number(opt);
}

std::string eventText(const KVEvent& event) {
  // Casting through uint32_t first means only the low 32 bits are printed, with no sign extension.
  return "event(timestamp " + std::to_string(event.timestamp) + ", type " +
         std::to_string(event.type) + ", data " +
         hexText(static_cast<intptr_t>(static_cast<uint32_t>(event.data))) + ", extra " +
         std::to_string(event.extra) + ", target " + std::to_string(event.target) + ")";
}

}  // namespace kvhost
