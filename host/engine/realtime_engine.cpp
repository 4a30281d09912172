#include "realtime_engine.h"

namespace kvhost {

RealTimeEngine::RealTimeEngine(HostedModule& module, Capacity capacity)
    : module_(module), descriptions_(module.describePins()), settings_(capacity.settings) {
  table_ = layoutPinTable(descriptions_, static_cast<int32_t>(descriptions_.size()));
  std::vector<int32_t> portOfPin(table_.size(), -1);
  for (size_t p = 0; p < table_.size(); ++p) {
    const int32_t d = table_[p].descriptionIndex;
    if (d < 0) continue;
    const PinDescription& pin = descriptions_[static_cast<size_t>(d)];
    if (pin.dataType != kvMidi) continue;
    if (pin.direction == kvPinInput) {
      inputPins_.push_back(static_cast<int32_t>(p));
    } else if (pin.direction == kvPinOutput) {
      portOfPin[p] = static_cast<int32_t>(outputPins_.size());
      outputPins_.push_back(static_cast<int32_t>(p));
    }
  }
  scheduler_ =
      std::make_unique<OutputScheduler>(std::move(portOfPin), capacity.block, capacity.pending);
  sounding_ = std::make_unique<SoundingNotes>(outputPins_.size());
}

RealTimeEngine::~RealTimeEngine() { module_.setMidiSink(nullptr); }

void RealTimeEngine::start(float sampleRate, int32_t blockSize) {
  sampleRate_ = sampleRate;
  blockSize_ = blockSize;
  module_.setSampleRate(sampleRate);
  module_.setBlockSize(blockSize);
  module_.open(static_cast<int32_t>(descriptions_.size()));
  module_.setMidiSink(scheduler_.get());
  started_ = true;
}

void RealTimeEngine::setSampleRate(float rate) noexcept {
  if (rate == sampleRate_ || !(rate > 0.0f)) return;
  sampleRate_ = rate;
  module_.setSampleRate(rate);
}

void RealTimeEngine::setBlockSize(int32_t frames) noexcept {
  if (frames == blockSize_ || frames <= 0) return;
  blockSize_ = frames;
  module_.setBlockSize(frames);
}

void RealTimeEngine::setSetting(int32_t description, int32_t value) noexcept {
  module_.setPinValue(description, value);
}

bool RealTimeEngine::queueSetting(int32_t description, int32_t value) noexcept {
  return settings_.push({description, value});
}

void RealTimeEngine::beginBlock(uint32_t firstFrame, uint32_t frames) noexcept {
  firstFrame_ = firstFrame;
  frames_ = frames;
  // Settings change between blocks, never while the module plays one.
  SettingWrite setting;
  while (settings_.pop(setting)) module_.setPinValue(setting.description, setting.value);
  scheduler_->beginCycle(firstFrame, frames);
}

bool RealTimeEngine::input(size_t port, uint32_t offset, const uint8_t* bytes, size_t size,
                           MidiMessage* accepted) noexcept {
  MidiMessage message = 0;
  if (!malformed_.admit(checkMidiBytes(bytes, size, message))) return false;
  if (accepted != nullptr) *accepted = message;
  return deliver(port, offset, message);
}

bool RealTimeEngine::input(uint32_t offset, MidiMessage message) noexcept {
  if (!malformed_.admit(checkMidiMessage(message))) return false;
  return deliver(0, offset, message);
}

bool RealTimeEngine::deliver(size_t port, uint32_t offset, MidiMessage message) noexcept {
  if (!started_ || port >= inputPins_.size()) return false;
  if (kvmidi::typeOf(message) == kvmidi::controlChange &&
      (kvmidi::data1Of(message) == kvmidi::allNotesOff ||
       kvmidi::data1Of(message) == kvmidi::allSoundOff)) {
    scheduler_->mark(offset);
  }
  module_.sendMidi(static_cast<int32_t>(firstFrame_ + offset), message, 0, inputPins_[port]);
  if (module_.hasPostedEvents()) module_.deliverPostedEvents();
  return true;
}

void RealTimeEngine::runProcess() noexcept {
  if (!started_) return;
  module_.process(static_cast<int32_t>(frames_));
  if (module_.hasPostedEvents()) module_.deliverPostedEvents();
}

}  // namespace kvhost
