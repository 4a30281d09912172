/*
 * Each real-time call reads the HostedModule's descriptor and process entry afresh. An object
 * closed since the last call is therefore seen at once, and the call does nothing. The constructor
 * and destructor bracket the hold with heldForRealTime_ and the sink.
 */
#include "realtime_module.h"

#include <cassert>

#include "pin_value.h"

namespace kvhost {

RealTimeModule::RealTimeModule(HostedModule& module)
    : module_(module), descriptions_(module.describePins()) {
  assert(!module.heldForRealTime_ && "one RealTimeModule holds an object at a time");
  module_.tracing_ = false;
  module_.heldForRealTime_ = true;
}

RealTimeModule::~RealTimeModule() {
  module_.sink_ = nullptr;
  module_.heldForRealTime_ = false;
}

void RealTimeModule::open(float sampleRate, int32_t blockSize, int32_t pinCount, MidiSink& sink) {
  module_.setSampleRate(sampleRate);
  module_.setBlockSize(blockSize);
  // The sink is set only after open returns, so anything the module sends while opening takes the
  // non-real-time path.
  module_.open(pinCount);
  module_.sink_ = &sink;
}

void RealTimeModule::setSampleRate(float rate) noexcept {
  KVModuleDescriptor* descriptor = module_.descriptor_;
  if (descriptor == nullptr) return;
  descriptor->dispatcher(descriptor, kvSetSampleRate, 0, 0, nullptr, rate);
}

void RealTimeModule::setBlockSize(int32_t frames) noexcept {
  KVModuleDescriptor* descriptor = module_.descriptor_;
  if (descriptor == nullptr) return;
  module_.blockSize_ = frames;  // for the audio buffers the object hands out
  descriptor->dispatcher(descriptor, kvSetBlockSize, 0, frames, nullptr, 0.0f);
}

bool RealTimeModule::setPinValue(int32_t descriptionIndex, int32_t value) noexcept {
  // A closed object's variables went with it.
  return module_.descriptor_ != nullptr && writeRawPinValue(descriptions_, descriptionIndex, value);
}

void RealTimeModule::process(int32_t sampleFrames) noexcept {
  KVModuleDescriptor* descriptor = module_.descriptor_;
  if (descriptor == nullptr || module_.process_ == nullptr) return;
  module_.process_(descriptor->object, 0, sampleFrames);
}

size_t RealTimeModule::deliverPostedEvents() noexcept {
  // Posted events go back into the module through sendEvent, the same event entry that host events
  // use.
  return module_.deliverRealTimePosted([this](const KVEvent& event) noexcept { sendEvent(event); });
}

}  // namespace kvhost
