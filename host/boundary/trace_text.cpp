/*
 * Builds the text that traces and messages show for boundary calls. callText joins the opcode
 * number, the name found on the matching side (dispatcher or host), the integer arguments, the
 * pointer in hex and the float in %g form. eventText does the same for one KVEvent's fields.
 */
#include "trace_text.h"

#include <cstdio>

namespace kvhost {
namespace {

std::string number(float value) {
  char text[32];
  // %g keeps floats short: 44100 prints "44100", 0.5 prints "0.5" and 0 prints "0".
  std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
  return text;
}

std::string callText(int32_t opcode, const std::string& name, int32_t index, int32_t value,
                     const void* pointer, float opt) {
  // The name carries its own leading space and parentheses, or is empty, so an unnamed opcode
  // reads "opcode 99, index …".
  return "opcode " + std::to_string(opcode) + name + ", index " + std::to_string(index) +
         ", value " + std::to_string(value) + ", pointer " +
         hexText(reinterpret_cast<intptr_t>(pointer)) + ", opt " + number(opt);
}

}  // namespace

std::string hexText(intptr_t value) {
  char text[32];
  // Going through uintptr_t prints a negative value as its unsigned bit pattern: -1 gives all f
  // digits in the pointer's width.
  std::snprintf(text, sizeof text, "0x%llx",
                static_cast<unsigned long long>(static_cast<uintptr_t>(value)));
  return text;
}

std::string wordText(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

std::string dispatcherOpcodeName(int32_t opcode) {
  switch (opcode) {
    case kvOpen:
      return " (kvOpen)";
    case kvClose:
      return " (kvClose)";
    case kvSetSampleRate:
      return " (kvSetSampleRate)";
    case kvSetBlockSize:
      return " (kvSetBlockSize)";
    case kvDescribePin:
      return " (kvDescribePin)";
    case kvOpcode8:
      return " (kvOpcode8)";
    case kvOpcode12:
      return " (kvOpcode12)";
    case kvProcessFunctionInfo:
      return " (kvProcessFunctionInfo)";
    default:
      return "";
  }
}

std::string hostOpcodeName(int32_t opcode) {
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

std::string dispatcherCallText(int32_t opcode, int32_t index, int32_t value, const void* pointer,
                               float opt) {
  return callText(opcode, dispatcherOpcodeName(opcode), index, value, pointer, opt);
}

std::string hostCallText(int32_t opcode, int32_t index, int32_t value, const void* pointer,
                         float opt) {
  return callText(opcode, hostOpcodeName(opcode), index, value, pointer, opt);
}

std::string eventText(const KVEvent& event) {
  // data is narrowed to uint32_t first, so a negative word prints as at most eight hex digits, not
  // a sign-extended 64-bit value.
  return "event(timestamp " + std::to_string(event.timestamp) + ", type " +
         std::to_string(event.type) + ", data " +
         hexText(static_cast<intptr_t>(static_cast<uint32_t>(event.data))) + ", extra " +
         std::to_string(event.extra) + ", target " + std::to_string(event.target) + ")";
}

}  // namespace kvhost
