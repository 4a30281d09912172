/*
 * Hosts one module from a loaded library and stands between it and the host's callers. make
 * obtains the descriptor and registers this object as the host data that callback reads back;
 * dispatch, sendEvent and process then call into the module. Pin descriptions are read once and
 * cached; the table, default values and --set values are built from them. Calls from the module
 * arrive through callback and answer. Without a sink they are recorded in sent_, posted_ and
 * hostCalls_. With a sink they go to the sink and to a fixed ring of posted events without
 * allocating. Posted events reach the module only when deliverPostedEvents is called.
 */
#include "reference_host.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace kvhost {
namespace {

// No module describes more pins than this; a module that keeps answering is
// cut off here instead of looping for ever.
constexpr int32_t maxDescriptions = 4096;
// The largest table a module builds; larger counts give it no table at all.
constexpr int32_t maxPins = 1 << 16;
// The largest sample buffer the host hands out, in samples.
constexpr int32_t maxBlockSize = 1 << 20;

// The cast through uintptr_t prints a negative value as its full unsigned bit pattern rather than
// with a minus sign.
std::string hex(intptr_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx",
                static_cast<unsigned long long>(static_cast<uintptr_t>(value)));
  return text;
}

// %g keeps trace values short: 44100 prints as "44100" and 0.5 as "0.5".
std::string number(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
  return text;
}

// Gives the trace a readable suffix; an unknown opcode shows only its number.
const char* hostOpcodeName(int32_t opcode) {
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
         hex(reinterpret_cast<intptr_t>(pointer)) + ", opt " + number(opt);
}

// Data is printed as its 32-bit pattern, so data -1 shows as 0xffffffff.
std::string eventText(const KVEvent& event) {
  return "event(timestamp " + std::to_string(event.timestamp) + ", type " +
         std::to_string(event.type) + ", data " +
         hex(static_cast<intptr_t>(static_cast<uint32_t>(event.data))) + ", extra " +
         std::to_string(event.extra) + ", target " + std::to_string(event.target) + ")";
}

// A whole decimal integer, optionally signed; false for anything else.
bool parseInteger(const std::string& text, long long& result) {
  // strtoll alone would skip leading spaces and would accept text such as "  5" or a trailing "x".
  // Requiring a digit first (after an optional sign) and the end pointer at the text's end rejects
  // these. Overflow sets ERANGE, so "9223372036854775808" fails.
  if (text.empty() || text.size() > 20) return false;
  const char* begin = text.c_str();
  if (!(std::isdigit(static_cast<unsigned char>(*begin)) ||
        ((*begin == '-' || *begin == '+') && text.size() > 1 &&
         std::isdigit(static_cast<unsigned char>(begin[1])))))
    return false;
  char* end = nullptr;
  errno = 0;
  result = std::strtoll(begin, &end, 10);
  return errno == 0 && end == begin + text.size();
}

bool parseFloat(const std::string& text, float& result) {
  // strtof skips leading spaces, so they are rejected here. isfinite also rejects "inf" and "nan",
  // and an overflow such as "1e999" fails on ERANGE.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return false;
  char* end = nullptr;
  errno = 0;
  result = std::strtof(text.c_str(), &end);
  return errno == 0 && end == text.c_str() + text.size() && std::isfinite(result);
}

bool sameNameIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// A value for a pin variable, parsed from text by the pin's data type.
struct PinValue {
  // Only one field is read, chosen by the pin's data type.
  int32_t integer = 0;
  float real = 0.0f;
};

bool parsePinValue(const PinDescription& pin, const std::string& text, PinValue& value,
                   std::string& error) {
  if (pin.dataType == kvFloatValue) {
    if (!parseFloat(text, value.real)) {
      error = "'" + text + "' is not a number";
      return false;
    }
    return true;
  }
  long long parsed = 0;
  if (!parseInteger(text, parsed)) {
    // Only non-numeric text is looked up among the choices. An exact name wins before a
    // case-insensitive one, so names that differ only in case stay reachable. Integer text skips
    // the list and is only range-checked as int32.
    if (pin.dataType == kvEnumeration && pin.choiceList) {
      const std::vector<Choice> choices = parseChoiceList(*pin.choiceList);
      auto match = std::find_if(choices.begin(), choices.end(),
                                [&](const Choice& c) { return c.name == text; });
      if (match == choices.end())
        match = std::find_if(choices.begin(), choices.end(),
                             [&](const Choice& c) { return sameNameIgnoringCase(c.name, text); });
      if (match != choices.end()) {
        value.integer = match->value;
        return true;
      }
      std::string names;
      for (const Choice& choice : choices) names += (names.empty() ? "" : ", ") + choice.name;
      error = "'" + text + "' is not a choice of " + pin.name + " (" + names + ")";
      return false;
    }
    float real = 0.0f;
    // This tells "2.5" ("not a whole number") apart from "abc" ("not a number").
    error = "'" + text + "' is not a " + (parseFloat(text, real) ? "whole number" : "number");
    return false;
  }
  // Byte pins take -128..127 and every other integer type takes the int32 range, so "200" fails on
  // a byte pin.
  const long long low = pin.dataType == kvByteValue ? std::numeric_limits<int8_t>::min()
                                                    : std::numeric_limits<int32_t>::min();
  const long long high = pin.dataType == kvByteValue ? std::numeric_limits<int8_t>::max()
                                                     : std::numeric_limits<int32_t>::max();
  if (parsed < low || parsed > high) {
    error = "'" + text + "' is out of range for " + pin.name + " (" + std::to_string(low) + ".." +
            std::to_string(high) + ")";
    return false;
  }
  value.integer = static_cast<int32_t>(parsed);
  return true;
}

// Writes into the module's variable in the width of the pin's data type:
// int8 for byteValue, float for floatValue, int32 for everything else.
void writePinValue(const PinDescription& pin, const PinValue& value) {
  // memcpy writes exactly the width of the type into the module's untyped variable, without
  // assuming any alignment.
  if (pin.variable == nullptr) return;
  switch (pin.dataType) {
    case kvByteValue: {
      const auto byte = static_cast<int8_t>(value.integer);
      std::memcpy(pin.variable, &byte, sizeof byte);
      break;
    }
    case kvFloatValue:
      std::memcpy(pin.variable, &value.real, sizeof value.real);
      break;
    default:
      std::memcpy(pin.variable, &value.integer, sizeof value.integer);
      break;
  }
}

bool isExcluded(const PinDescription& pin) {
  return (pin.flags & kvNoPinObject) != 0 && (pin.flags & kvKeepPinObject) == 0;
}

}  // namespace

// Only index 0 of the library is read. Missing strings become empty.
bool readModuleInfo(const ModuleLibrary& library, ModuleInfo& info, std::string& error) {
  KVModuleProperties properties{};
  if (library.getModuleProperties()(0, &properties) != 1) {
    error = "'" + library.path() + "' describes no module at index 0";
    return false;
  }
  info.name = properties.name != nullptr ? properties.name : "";
  info.identifier = properties.identifier != nullptr ? properties.identifier : "";
  info.helpText = properties.helpText != nullptr ? properties.helpText : "";
  return true;
}

// Comma-separated name=value pairs, split at the last '=', so "a=b=2" gives name "a=b" with value
// 2. A pair with no '=', an empty name, or a value that is not a whole int32 is skipped. Values
// must have no spaces, so "Low = 0" is dropped. Because of the <= bound, the empty piece after a
// trailing comma is visited and skipped.
std::vector<Choice> parseChoiceList(const std::string& list) {
  std::vector<Choice> choices;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    const std::string pair = list.substr(start, end - start);
    const size_t equals = pair.rfind('=');
    long long value = 0;
    if (equals != std::string::npos && equals > 0 && parseInteger(pair.substr(equals + 1), value) &&
        value >= std::numeric_limits<int32_t>::min() &&
        value <= std::numeric_limits<int32_t>::max())
      choices.push_back({pair.substr(0, equals), static_cast<int32_t>(value)});
    start = end + 1;
  }
  return choices;
}

// The same rule the module's open follows: descriptions fill the table in
// order, skipping those flagged noPinObject without keepPinObject, until the
// table is full; then a last description flagged autoDuplicate (and not
// excluded) fills the rest with copies.
std::vector<TablePosition> layoutPinTable(const std::vector<PinDescription>& descriptions,
                                          int32_t pinCount) {
  std::vector<TablePosition> table;
  // A count of zero or less, or one above maxPins, gives an empty table. Example: A, B (excluded),
  // C (autoDuplicate) with count 5 gives A, C, then three copies of C.
  if (pinCount <= 0 || pinCount > maxPins) return table;
  table.resize(static_cast<size_t>(pinCount));
  size_t made = 0;
  for (size_t i = 0; i < descriptions.size() && made < table.size(); ++i) {
    if (isExcluded(descriptions[i])) continue;
    table[made++].descriptionIndex = static_cast<int32_t>(i);
  }
  if (made < table.size() && !descriptions.empty()) {
    const PinDescription& last = descriptions.back();
    if (!isExcluded(last) && (last.flags & kvAutoDuplicate) != 0) {
      for (; made < table.size(); ++made)
        table[made] = {static_cast<int32_t>(descriptions.size() - 1), true};
    }
  }
  return table;
}

std::unique_ptr<HostedModule> HostedModule::make(const ModuleLibrary& library, std::string& error,
                                                 int32_t index, int32_t kind) {
  // The object's address is the host data that callback casts back. The heap allocation keeps that
  // address fixed for the module's lifetime.
  std::unique_ptr<HostedModule> hosted(new HostedModule());
  const auto hostData = reinterpret_cast<intptr_t>(hosted.get());
  KVModuleDescriptor* descriptor = library.makeModule()(index, kind, &callback, hostData);
  // This line is pushed directly, not through record, so it is in the trace whether or not tracing
  // is on.
  hosted->trace_.push_back("host -> module makeModule(index " + std::to_string(index) + ", kind " +
                           std::to_string(kind) + ", hostData " + hex(hostData) +
                           ") = " + hex(reinterpret_cast<intptr_t>(descriptor)));
  if (descriptor == nullptr) {
    error = "'" + library.path() + "' made no module object for index " + std::to_string(index) +
            ", kind " + std::to_string(kind);
    return nullptr;
  }
  if (descriptor->magic != kvDescriptorMagic || descriptor->version != kvDescriptorVersion) {
    // A descriptor that is not one cannot be trusted to close; it is left alone.
    error = "'" + library.path() + "' returned a descriptor with magic " +
            hex(static_cast<intptr_t>(static_cast<uint32_t>(descriptor->magic))) + " and version " +
            std::to_string(descriptor->version);
    return nullptr;
  }
  hosted->descriptor_ = descriptor;
  hosted->process_ = descriptor->process;
  return hosted;
}

HostedModule::~HostedModule() {
  if (!isClosed()) close();
}

void HostedModule::record(const std::string& line) {
  if (tracing_) trace_.push_back(line);
}

int32_t HostedModule::dispatch(int32_t opcode, int32_t index, int32_t value, void* pointer,
                               float opt) {
  // A closed module gets no call, and the result is 0.
  if (isClosed()) return 0;
  // The dispatcher may call back and add module -> host lines. The result is therefore appended to
  // this call's own line, not to the last line.
  const size_t line = trace_.size();
  if (tracing_)
    record("host -> module dispatcher(" + callText(opcode, index, value, pointer, opt) + ")");
  KVModuleDescriptor* descriptor = descriptor_;
  const int32_t result = descriptor->dispatcher(descriptor, opcode, index, value, pointer, opt);
  if (tracing_ && line < trace_.size()) trace_[line] += " = " + std::to_string(result);
  // After close, the descriptor and process pointers are dropped so that nothing calls into the
  // module again.
  if (opcode == kvClose) {
    descriptor_ = nullptr;
    process_ = nullptr;
  }
  return result;
}

const std::vector<PinDescription>& HostedModule::describePins() {
  // Descriptions are read once. If the module is closed at the first call, the cache stays empty.
  if (descriptions_) return *descriptions_;
  descriptions_.emplace();
  for (int32_t i = 0; i < maxDescriptions && !isClosed(); ++i) {
    KVPinProperties properties;
    // Zeroed properties make any field the module leaves unset read as null or zero. The loop ends
    // at the first 0 answer or at maxDescriptions.
    std::memset(&properties, 0, sizeof properties);
    if (dispatch(kvDescribePin, i, 0, &properties) == 0) break;
    PinDescription pin;
    pin.descriptionIndex = i;
    pin.name = properties.name != nullptr ? properties.name : "";
    pin.direction = properties.direction;
    pin.dataType = properties.dataType;
    if (properties.defaultValue != nullptr) pin.defaultValue = properties.defaultValue;
    if (properties.choiceList != nullptr) pin.choiceList = properties.choiceList;
    pin.flags = properties.flags;
    pin.variable = properties.variable;
    descriptions_->push_back(std::move(pin));
  }
  return *descriptions_;
}

void HostedModule::open(std::optional<int32_t> pinCount) {
  if (isClosed()) return;
  const std::vector<PinDescription>& descriptions = describePins();
  // pinCount_ is set before kvOpen, so a hostPinCount call during open already gets it. It
  // defaults to the number of descriptions.
  pinCount_ = pinCount.value_or(static_cast<int32_t>(descriptions.size()));
  dispatch(kvOpen);
  table_ = layoutPinTable(descriptions, pinCount_);
  writeDefaults();
}

// Every described input pin with a variable and a default-value text gets
// that value, whether or not the table gives it a position.
void HostedModule::writeDefaults() {
  if (!descriptions_ || isClosed()) return;
  for (const PinDescription& pin : *descriptions_) {
    if (pin.direction != kvPinInput || pin.variable == nullptr || !pin.defaultValue) continue;
    if (pin.dataType == kvMidi || pin.dataType == kvAudio) continue;
    PinValue value;
    std::string ignored;
    // A default that fails to parse is skipped silently.
    if (parsePinValue(pin, *pin.defaultValue, value, ignored)) writePinValue(pin, value);
  }
}

// The setting a --set names: a description's name, or its index as decimal
// text. Null and `error` set when there is none or it has no variable.
static const PinDescription* findSetting(const std::vector<PinDescription>& descriptions,
                                         const std::string& pin, std::string& error) {
  // An exact name match wins over an index, so a pin named "2" is found before description 2.
  // Signed text is never taken as an index.
  const PinDescription* target = nullptr;
  for (const PinDescription& description : descriptions)
    if (description.name == pin) {
      target = &description;
      break;
    }
  long long index = 0;
  if (target == nullptr && !pin.empty() && pin.front() != '-' && pin.front() != '+' &&
      parseInteger(pin, index) && index >= 0 && index < static_cast<long long>(descriptions.size()))
    target = &descriptions[static_cast<size_t>(index)];
  if (target == nullptr) {
    error = "unknown pin '" + pin + "'";
    return nullptr;
  }
  if (target->variable == nullptr) {
    error = "pin '" + target->name + "' has no variable";
    return nullptr;
  }
  return target;
}

bool HostedModule::setPinValue(const std::string& pin, const std::string& value,
                               std::string& error) {
  const PinDescription* target = findSetting(describePins(), pin, error);
  if (target == nullptr) return false;
  PinValue parsed;
  if (!parsePinValue(*target, value, parsed, error)) return false;
  writePinValue(*target, parsed);
  return true;
}

// This parses like setPinValue but writes nothing; it returns the description index and a raw
// int32 for later use. A float value must be whole and below 2147483520 in magnitude, the largest
// float under 2^31, so the cast is defined; "3.0" gives 3 and "3.5" fails.
bool HostedModule::resolvePinValue(const std::string& pin, const std::string& value,
                                   int32_t& descriptionIndex, int32_t& raw, std::string& error) {
  const PinDescription* target = findSetting(describePins(), pin, error);
  if (target == nullptr) return false;
  PinValue parsed;
  if (!parsePinValue(*target, value, parsed, error)) return false;
  if (target->dataType == kvFloatValue) {
    if (!(std::trunc(parsed.real) == parsed.real && std::fabs(parsed.real) < 2147483520.0f)) {
      error = "'" + value + "' is not a whole number";
      return false;
    }
    parsed.integer = static_cast<int32_t>(parsed.real);
  }
  descriptionIndex = target->descriptionIndex;
  raw = parsed.integer;
  return true;
}

bool HostedModule::setPinValue(int32_t descriptionIndex, int32_t value) {
  const std::vector<PinDescription>& descriptions = describePins();
  if (descriptionIndex < 0 || static_cast<size_t>(descriptionIndex) >= descriptions.size())
    return false;
  const PinDescription& pin = descriptions[static_cast<size_t>(descriptionIndex)];
  if (pin.variable == nullptr) return false;
  // The value is passed both as an integer and as a float, so it fits any data type. A byte pin
  // keeps only the low 8 bits.
  writePinValue(pin, PinValue{value, static_cast<float>(value)});
  return true;
}

void HostedModule::setSampleRate(float rate) {
  sampleRate_ = rate;
  dispatch(kvSetSampleRate, 0, 0, nullptr, rate);
}

void HostedModule::setBlockSize(int32_t size) {
  // The stored size sets the length of each audio buffer when that buffer is first made; later
  // changes do not resize existing buffers.
  blockSize_ = size;
  dispatch(kvSetBlockSize, 0, size);
}

void HostedModule::sendEvent(const KVEvent& event) {
  if (isClosed()) return;
  if (tracing_) record("host -> module " + eventText(event));
  // Events go straight to the module's event function, not to the dispatcher, and no result is
  // recorded.
  descriptor_->event(descriptor_->object, &event);
}

void HostedModule::sendMidi(int32_t timestamp, MidiMessage message, int32_t extra) {
  sendEvent(KVEvent{timestamp, kvEventMidi, static_cast<int32_t>(message), extra, 0, 0});
}

void HostedModule::sendPinStatus(int32_t pinPosition, int32_t status, int32_t timestamp) {
  sendEvent(KVEvent{timestamp, kvEventPinStatus, status, 0, pinPosition, 0});
}

// The offset is always 0. process_ follows hostProcessFunctionChanged.
void HostedModule::process(int32_t sampleFrames) {
  if (isClosed() || process_ == nullptr) return;
  if (tracing_)
    record("host -> module process(offset 0, frames " + std::to_string(sampleFrames) + ")");
  process_(descriptor_->object, 0, sampleFrames);
}

size_t HostedModule::deliverPostedEvents() {
  if (sink_ != nullptr) {
    // The same rule from the fixed ring: only what is queued now.
    const size_t queued = realTimePostedCount_;
    size_t delivered = 0;
    while (delivered < queued && realTimePostedCount_ > 0 && !isClosed()) {
      const KVEvent event = realTimePosted_[realTimePostedFirst_];
      // A ring of realTimePostQueue slots: the first slot advances modulo the size as each event
      // is taken.
      realTimePostedFirst_ = (realTimePostedFirst_ + 1) % realTimePostQueue;
      --realTimePostedCount_;
      sendEvent(event);
      ++delivered;
    }
    return delivered;
  }
  // Only what is queued now: events posted while delivering wait for the
  // next round, so a module that keeps posting cannot hold the host.
  const size_t queued = posted_.size();
  size_t delivered = 0;
  while (delivered < queued && !posted_.empty() && !isClosed()) {
    const KVEvent event = posted_.front();
    posted_.pop_front();
    sendEvent(event);
    ++delivered;
  }
  return delivered;
}

void HostedModule::close() { dispatch(kvClose); }

// Counts only calls answered without a sink; real-time answers are never recorded.
int32_t HostedModule::countHostCalls(int32_t opcode) const {
  return static_cast<int32_t>(std::count_if(hostCalls_.begin(), hostCalls_.end(),
                                            [&](const HostCall& c) { return c.opcode == opcode; }));
}

const std::vector<float>* HostedModule::audioBuffer(int32_t pin) const {
  for (size_t i = 0; i < audioBufferPins_.size(); ++i)
    if (audioBufferPins_[i] == pin) return audioBuffers_[i].get();
  return nullptr;
}

// The reverse of answerAudioBuffer. With 32-bit pointers the answer is the buffer's address;
// otherwise, an address that cannot fit in an int32 is replaced by audioBufferToken plus the slot.
const std::vector<float>* HostedModule::audioBufferForAnswer(int32_t answer) const {
  for (size_t i = 0; i < audioBuffers_.size(); ++i) {
    int32_t expected = 0;
    if constexpr (sizeof(void*) == sizeof(int32_t))
      expected = static_cast<int32_t>(reinterpret_cast<intptr_t>(audioBuffers_[i]->data()));
    else
      expected = audioBufferToken + static_cast<int32_t>(i);
    if (answer == expected) return audioBuffers_[i].get();
  }
  return nullptr;
}

// One buffer per pin, made on the first request with blockSize_ clamped to 1..maxBlockSize; later
// requests return the same buffer. Each buffer is held by a unique_ptr, so its data stays in place
// when the list of buffers grows.
int32_t HostedModule::answerAudioBuffer(int32_t pin) {
  size_t slot = 0;
  while (slot < audioBufferPins_.size() && audioBufferPins_[slot] != pin) ++slot;
  if (slot == audioBufferPins_.size()) {
    const int32_t samples = std::clamp(blockSize_, 1, maxBlockSize);
    audioBuffers_.push_back(std::make_unique<std::vector<float>>(static_cast<size_t>(samples)));
    audioBufferPins_.push_back(pin);
  }
  if constexpr (sizeof(void*) == sizeof(int32_t))
    return static_cast<int32_t>(reinterpret_cast<intptr_t>(audioBuffers_[slot]->data()));
  else
    return audioBufferToken + static_cast<int32_t>(slot);
}

// Allocates nothing. A post to a full ring is refused with 0 and the event is lost.
// hostAudioBuffer gets 0 here.
int32_t HostedModule::answerInRealTime(int32_t opcode, int32_t index, int32_t value,
                                       void* pointer) noexcept {
  switch (opcode) {
    case hostSendMidi:
      sink_->received(index, static_cast<MidiMessage>(value), kvPointerToTimestamp(pointer));
      return 0;
    case hostPinCount:
      return pinCount_;
    case hostPostEvent:
      if (pointer == nullptr || realTimePostedCount_ == realTimePostQueue) return 0;
      std::memcpy(
          &realTimePosted_[(realTimePostedFirst_ + realTimePostedCount_) % realTimePostQueue],
          pointer, sizeof(KVEvent));
      ++realTimePostedCount_;
      return 1;
    case hostProcessFunctionChanged:
      if (descriptor_ != nullptr) process_ = descriptor_->process;
      return 0;
    case hostIdle:
      sink_->idle();
      return 0;
    default:  // anything else; no audio buffer is handed out here
      return 0;
  }
}

int32_t HostedModule::answer(int32_t opcode, int32_t index, int32_t value, void* pointer,
                             float opt) {
  if (sink_ != nullptr) return answerInRealTime(opcode, index, value, pointer);
  int32_t result = 0;
  switch (opcode) {
    case hostSendMidi:
      // The module passes the timestamp in the pointer argument.
      sent_.push_back({index, static_cast<MidiMessage>(value), kvPointerToTimestamp(pointer)});
      break;
    case hostAudioBuffer:
      result = answerAudioBuffer(index);
      break;
    case hostPinCount:
      result = pinCount_;
      break;
    case hostPostEvent:
      // The event is copied out of the module's memory at once. An answer of 1 tells the module
      // the event was queued; a null pointer gets 0.
      if (pointer != nullptr) {
        KVEvent event;
        std::memcpy(&event, pointer, sizeof event);
        posted_.push_back(event);
        result = 1;
      }
      break;
    case hostProcessFunctionChanged:
      if (descriptor_ != nullptr) process_ = descriptor_->process;
      break;
    default:  // hostIdle and anything else: recorded only
      break;
  }
  // Every call is recorded with its result, including hostIdle and unknown opcodes.
  hostCalls_.push_back({opcode, index, value, reinterpret_cast<intptr_t>(pointer), opt, result});
  if (tracing_)
    record("module -> host " + callText(opcode, index, value, pointer, opt) + " = " +
           std::to_string(result));
  return result;
}

int32_t KV_CALL HostedModule::callback(KVModuleDescriptor* descriptor, int32_t opcode,
                                       int32_t index, int32_t value, void* pointer,
                                       float opt) noexcept {
  if (descriptor == nullptr) return 0;
  // hostData is the object make registered. Exceptions such as a failed allocation in answer are
  // turned into 0, because the function is noexcept.
  auto* self = reinterpret_cast<HostedModule*>(descriptor->hostData);
  if (self == nullptr) return 0;
  try {
    return self->answer(opcode, index, value, pointer, opt);
  } catch (...) {  // nothing crosses back into the module
    return 0;
  }
}

}  // namespace kvhost
