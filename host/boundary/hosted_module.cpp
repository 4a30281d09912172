/*
 * Hosts one module object made through the library's makeModule export and drives it only through
 * its descriptor's dispatcher, event and process entries. The object's HostedModule address is
 * passed as hostData, so the static callback can find its HostedModule again and send each host
 * call to one of two answer paths. When a sink is set, real-time mode forwards messages to the
 * sink and queues posted events in a fixed ring. Otherwise every call is recorded in hostCalls_,
 * sent messages go to sent_ and posted events go to a deque. open must come after make, because it
 * reads the descriptions, publishes the pin count, dispatches open and then writes defaults. After
 * kvClose the descriptor and process pointers are dropped.
 */
#include "hosted_module.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "boundary_rules.h"
#include "pin_value.h"
#include "text_fields.h"
#include "trace_text.h"

namespace kvhost {
namespace {

// The largest sample buffer the host hands out, in samples.
constexpr int32_t maxBlockSize = 1 << 20;

}  // namespace

std::unique_ptr<HostedModule> HostedModule::make(const ModuleLibrary& library, std::string& error,
                                                 int32_t index, int32_t kind) {
  std::unique_ptr<HostedModule> hosted(new HostedModule());
  const auto hostData = reinterpret_cast<intptr_t>(hosted.get());
  // hostData is this HostedModule's address, which callback casts back to reach the right object.
  KVModuleDescriptor* descriptor = library.makeModule()(index, kind, &callback, hostData);
  // This line is pushed directly rather than through record, so it is kept whether or not tracing
  // is on.
  hosted->trace_.push_back("host -> module makeModule(index " + std::to_string(index) + ", kind " +
                           std::to_string(kind) + ", hostData " + hexText(hostData) +
                           ") = " + hexText(reinterpret_cast<intptr_t>(descriptor)));
  if (descriptor == nullptr) {
    error = "'" + library.path() + "' made no module object for index " + std::to_string(index) +
            ", kind " + std::to_string(kind);
    return nullptr;
  }
  // Only the header is checked here; the full descriptorProblem checks are left to callers.
  if (const std::string problem = descriptorHeaderProblem(*descriptor); !problem.empty()) {
    // A descriptor that is not one cannot be trusted to close; it is left alone.
    error = "'" + library.path() + "' returned no valid descriptor: " + problem;
    return nullptr;
  }
  hosted->descriptor_ = descriptor;
  // Process calls go through this copy, which hostProcessFunctionChanged refreshes from the
  // descriptor.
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
  if (isClosed()) return 0;
  // The call's line is noted before the call, because host callbacks made during it add lines
  // after it; the result is then appended to the call's own line.
  const size_t line = trace_.size();
  if (tracing_)
    record("host -> module dispatcher(" + dispatcherCallText(opcode, index, value, pointer, opt) +
           ")");
  KVModuleDescriptor* descriptor = descriptor_;
  const int32_t result = descriptor->dispatcher(descriptor, opcode, index, value, pointer, opt);
  if (tracing_ && line < trace_.size()) trace_[line] += " = " + std::to_string(result);
  // Both pointers are dropped whatever kvClose returned, so nothing reaches the object through
  // them again.
  if (opcode == kvClose) {
    descriptor_ = nullptr;
    process_ = nullptr;
  }
  return result;
}

const std::vector<PinDescription>& HostedModule::describePins() {
  // The descriptions are cached for the object's life, so the dispatcher is asked at most once,
  // and a closed object still answers from the cache.
  if (descriptions_) return *descriptions_;
  descriptions_.emplace();
  const std::vector<KVPinProperties> records =
      askPinDescriptions([this](int32_t index, KVPinProperties& record) {
        return dispatch(kvDescribePin, index, 0, &record);
      });
  for (size_t i = 0; i < records.size(); ++i)
    descriptions_->push_back(toPinDescription(static_cast<int32_t>(i), records[i]));
  return *descriptions_;
}

void HostedModule::open(std::optional<int32_t> pinCount) {
  if (isClosed()) return;
  const std::vector<PinDescription>& descriptions = describePins();
  // pinCount_ is set before kvOpen, so a hostPinCount query made during open already gets the
  // right count.
  pinCount_ = pinCount.value_or(static_cast<int32_t>(descriptions.size()));
  dispatch(kvOpen);
  table_ = layoutPinTable(descriptions, pinCount_);
  // The table is laid out even if open closed the object, but defaults are only written to a live
  // object's variables.
  if (!isClosed()) writeDefaultValues(descriptions);
}

// The setting a --set names: a description's name (exactly, or but for case
// when no name is it exactly), or its index as decimal text. Null and
// `error` set when there is none or it has no variable; an unknown name
// gets the nearest setting's name.
static const PinDescription* findSetting(const std::vector<PinDescription>& descriptions,
                                         const std::string& pin, std::string& error) {
  std::vector<std::string> names, settings;
  for (const PinDescription& description : descriptions) {
    names.push_back(description.name);
    if (description.variable != nullptr) settings.push_back(description.name);
  }
  bool ambiguous = false;
  const PinDescription* target = nullptr;
  // An exact name wins; a case-insensitive match is used only when no exact one exists, and two
  // case-insensitive matches set ambiguous.
  if (const std::string* name = findName(names, pin, ambiguous))
    target = &descriptions[static_cast<size_t>(name - names.data())];
  if (ambiguous) {
    error = "pin '" + pin + "' is ambiguous: pins differ from it only in case; give its exact name";
    return nullptr;
  }
  long long index = 0;
  // Signed text is refused, so "+3" is not index 3; with 5 descriptions, "3" gives descriptions[3]
  // and "5" gives an unknown-pin error.
  if (target == nullptr && !pin.empty() && pin.front() != '-' && pin.front() != '+' &&
      parseInteger(pin, index) && index >= 0 && index < static_cast<long long>(descriptions.size()))
    target = &descriptions[static_cast<size_t>(index)];
  if (target == nullptr) {
    // Suggestions are drawn only from names that have a variable, since only those can be set.
    error = "unknown pin '" + pin + "'" + didYouMean(settings, pin);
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
  // The value is parsed before the closed check, so a malformed value reports its parse error even
  // on a closed object.
  if (!parsePinValue(*target, value, parsed, error)) return false;
  // A closed object's variables went with it.
  if (isClosed()) {
    error = "the module object is closed";
    return false;
  }
  writePinValue(*target, parsed);
  return true;
}

bool HostedModule::resolvePinValue(const std::string& pin, const std::string& value,
                                   int32_t& descriptionIndex, int32_t& raw, std::string& error) {
  const PinDescription* target = findSetting(describePins(), pin, error);
  if (target == nullptr) return false;
  PinValue parsed;
  if (!parsePinValue(*target, value, parsed, error)) return false;
  // A float setting must hold a whole number to fit the raw integer: "3.0" gives raw 3, while
  // "2.5" fails. A NaN fails the equality, and infinities and magnitudes at or past the bound fail
  // fabs, so the cast only ever sees values that fit in int32_t.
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
  // A closed object's variables went with it.
  return !isClosed() && writeRawPinValue(describePins(), descriptionIndex, value);
}

namespace {

// Splits "PIN=VALUE", or says that the text is none.
bool splitSetting(std::string_view label, std::string_view assignment, std::string_view shown,
                  std::string& pin, std::string& value, std::string& error) {
  std::string_view name, text;
  if (!splitAssignment(assignment, name, text)) {
    error = std::string(label);
    error += " '";
    error += shown;
    error += "' is not PIN=VALUE";
    return false;
  }
  pin = name;
  value = text;
  return true;
}

// "LABEL SHOWN: WHY"
std::string settingError(std::string_view label, std::string_view shown, const std::string& why) {
  std::string error(label);
  error += ' ';
  error += shown;
  error += ": ";
  error += why;
  return error;
}

}  // namespace

// This writes nothing; it only turns "PIN=VALUE" into a description index and a raw integer, and
// it shows `shown` rather than the assignment in its messages.
bool HostedModule::resolveAssignment(std::string_view label, std::string_view assignment,
                                     std::string_view shown, int32_t& descriptionIndex,
                                     int32_t& raw, std::string& error) {
  std::string pin, value, why;
  if (!splitSetting(label, assignment, shown, pin, value, error)) return false;
  if (resolvePinValue(pin, value, descriptionIndex, raw, why)) return true;
  error = settingError(label, shown, why);
  return false;
}

bool HostedModule::setAssignment(std::string_view label, std::string_view assignment,
                                 std::string& error) {
  std::string pin, value, why;
  // Here the assignment text itself is what the messages show.
  if (!splitSetting(label, assignment, assignment, pin, value, error)) return false;
  if (setPinValue(pin, value, why)) return true;
  error = settingError(label, assignment, why);
  return false;
}

void HostedModule::setSampleRate(float rate) { dispatch(kvSetSampleRate, 0, 0, nullptr, rate); }

void HostedModule::setBlockSize(int32_t size) {
  // The size is kept before dispatching, because answerAudioBuffer sizes new buffers from it.
  blockSize_ = size;
  dispatch(kvSetBlockSize, 0, size);
}

void HostedModule::sendEventTraced(const KVEvent& event) {
  if (isClosed()) return;
  if (tracing_) record("host -> module " + eventText(event));
  // This calls the descriptor's event entry directly with the object; there is no dispatcher
  // result to record.
  descriptor_->event(descriptor_->object, &event);
}

void HostedModule::sendPinStatus(int32_t pinPosition, int32_t status, int32_t timestamp) {
  sendEvent(KVEvent{timestamp, kvEventPinStatus, status, 0, pinPosition, 0});
}

void HostedModule::process(int32_t sampleFrames) {
  if (isClosed() || process_ == nullptr) return;
  if (tracing_)
    record("host -> module process(offset 0, frames " + std::to_string(sampleFrames) + ")");
  // The offset is always 0, and the routine is process_, so a change announced through
  // hostProcessFunctionChanged takes effect on the next call.
  process_(descriptor_->object, 0, sampleFrames);
}

size_t HostedModule::deliverPostedEvents() {
  if (sink_ != nullptr)
    return deliverRealTimePosted([this](const KVEvent& event) { sendEvent(event); });
  // Only what is queued now: events posted while delivering wait for the
  // next round, so a module that keeps posting cannot hold the host.
  const size_t queued = posted_.size();
  size_t delivered = 0;
  // Delivery also stops if an event closes the object.
  while (delivered < queued && !posted_.empty() && !isClosed()) {
    const KVEvent event = posted_.front();
    posted_.pop_front();
    sendEvent(event);
    ++delivered;
  }
  return delivered;
}

void HostedModule::close() { dispatch(kvClose); }

int32_t HostedModule::countHostCalls(int32_t opcode) const {
  // Only calls answered by answer() are counted; real-time mode records none.
  return static_cast<int32_t>(std::count_if(hostCalls_.begin(), hostCalls_.end(),
                                            [&](const HostCall& c) { return c.opcode == opcode; }));
}

// audioBufferPins_ and audioBuffers_ are parallel: the buffer for pin audioBufferPins_[i] is
// audioBuffers_[i].
const std::vector<float>* HostedModule::audioBuffer(int32_t pin) const {
  for (size_t i = 0; i < audioBufferPins_.size(); ++i)
    if (audioBufferPins_[i] == pin) return audioBuffers_[i].get();
  return nullptr;
}

const std::vector<float>* HostedModule::audioBufferForAnswer(int32_t answer) const {
  for (size_t i = 0; i < audioBuffers_.size(); ++i) {
    int32_t expected = 0;
    // The value computed here must match answerAudioBuffer's: the buffer address when pointers are
    // 32 bits, otherwise audioBufferToken plus the slot, so slot 2 answers audioBufferToken + 2.
    if constexpr (sizeof(void*) == sizeof(int32_t))
      expected = static_cast<int32_t>(reinterpret_cast<intptr_t>(audioBuffers_[i]->data()));
    else
      expected = audioBufferToken + static_cast<int32_t>(i);
    if (answer == expected) return audioBuffers_[i].get();
  }
  return nullptr;
}

int32_t HostedModule::answerAudioBuffer(int32_t pin) {
  size_t slot = 0;
  while (slot < audioBufferPins_.size() && audioBufferPins_[slot] != pin) ++slot;
  if (slot == audioBufferPins_.size()) {
    // A buffer is made on the first request for its pin and keeps that size afterwards; a block
    // size of 0 or less gives one sample. Each vector is held by unique_ptr, so its data stays at
    // the same place while the outer vectors grow.
    const int32_t samples = std::clamp(blockSize_, 1, maxBlockSize);
    audioBuffers_.push_back(std::make_unique<std::vector<float>>(static_cast<size_t>(samples)));
    audioBufferPins_.push_back(pin);
  }
  if constexpr (sizeof(void*) == sizeof(int32_t))
    return static_cast<int32_t>(reinterpret_cast<intptr_t>(audioBuffers_[slot]->data()));
  else
    return audioBufferToken + static_cast<int32_t>(slot);
}

int32_t HostedModule::answerInRealTime(int32_t opcode, int32_t index, int32_t value,
                                       void* pointer) noexcept {
  switch (opcode) {
    case hostSendMidi:
      sink_->received(index, static_cast<MidiMessage>(value), kvPointerToTimestamp(pointer));
      return 0;
    case hostPinCount:
      return pinCount_;
    case hostPostEvent:
      // With a null pointer or a full ring the event is dropped and 0 returned. The slot wraps:
      // with first 6, count 3 and a queue of 8, the event goes to slot 1.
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
  int32_t result = 0;
  switch (opcode) {
    case hostSendMidi:
      // The timestamp travels in the pointer argument and is turned back by kvPointerToTimestamp.
      sent_.push_back({index, static_cast<MidiMessage>(value), kvPointerToTimestamp(pointer)});
      break;
    case hostAudioBuffer:
      result = answerAudioBuffer(index);
      break;
    case hostPinCount:
      result = pinCount_;
      break;
    case hostPostEvent:
      // The event is copied at once, so the module may reuse its memory after the call; a null
      // pointer answers 0.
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
  // Every call is recorded with its answer, including opcodes that are not handled.
  hostCalls_.push_back({opcode, index, value, reinterpret_cast<intptr_t>(pointer), opt, result});
  if (tracing_)
    record("module -> host " + hostCallText(opcode, index, value, pointer, opt) + " = " +
           std::to_string(result));
  return result;
}

int32_t KV_CALL HostedModule::callback(KVModuleDescriptor* descriptor, int32_t opcode,
                                       int32_t index, int32_t value, void* pointer,
                                       float opt) noexcept {
  // The object is found only through the descriptor's hostData, so a null descriptor or null
  // hostData answers 0.
  if (descriptor == nullptr) return 0;
  auto* self = reinterpret_cast<HostedModule*>(descriptor->hostData);
  if (self == nullptr) return 0;
  // Real-time mode first and without the exception guard: it cannot throw.
  // A message sent is the call it gets on every event, so it is told apart
  // before the rest.
  if (self->sink_ != nullptr) {
    if (opcode == hostSendMidi) {
      self->sink_->received(index, static_cast<MidiMessage>(value), kvPointerToTimestamp(pointer));
      return 0;
    }
    return self->answerInRealTime(opcode, index, value, pointer);
  }
  // callback is noexcept, so an exception here, for example from a push_back that cannot allocate,
  // would end the program; it is turned into the answer 0 instead.
  try {
    return self->answer(opcode, index, value, pointer, opt);
  } catch (...) {  // nothing crosses back into the module
    return 0;
  }
}

}  // namespace kvhost
