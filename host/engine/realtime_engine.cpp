/*
 * Implements the engine's non-template side. Construction numbers the MIDI output pins as ports.
 * start opens the module. Each block begins by writing the settings queued from another thread
 * before the module plays. Every input event is checked, then passed through deliver, which works
 * one of two ways. In a straight block it keeps the input's frame moving forward, writes held
 * messages that are now due, and answers a panic with note-offs at once. In a queued block a panic
 * becomes a scheduler mark that endBlock acts on in sorted order.
 */
#include "realtime_engine.h"

namespace kvhost {

RealTimeEngine::RealTimeEngine(HostedModule& module, Capacity capacity)
    : descriptions_(module.describePins()),
      module_(module),
      sounding_(0),
      settings_(capacity.settings) {
  // The layout is made before open, so the adapter can create its ports before start; every
  // position begins with no output port.
  table_ = layoutPinTable(descriptions_, static_cast<int32_t>(descriptions_.size()));
  portOfPins_.assign(table_.size(), -1);
  // Ports are numbered in table order, so output port n is outputPins_[n]. A position with no
  // description (negative index), or one that is not MIDI, keeps -1, and the scheduler drops what
  // the module sends there.
  for (size_t p = 0; p < table_.size(); ++p) {
    const int32_t d = table_[p].descriptionIndex;
    if (d < 0) continue;
    const PinDescription& pin = descriptions_[static_cast<size_t>(d)];
    if (pin.dataType != kvMidi) continue;
    if (pin.direction == kvPinInput) {
      inputPins_.push_back(static_cast<int32_t>(p));
    } else if (pin.direction == kvPinOutput) {
      portOfPins_[p] = static_cast<int32_t>(outputPins_.size());
      outputPins_.push_back(static_cast<int32_t>(p));
    }
  }
  // receivedStraight reads through this raw pointer; it stays valid because portOfPins_ is not
  // resized after construction.
  portOfPin_ = portOfPins_.data();
  pinCount_ = static_cast<uint32_t>(portOfPins_.size());
  // The scheduler takes its own copy of the port map, since its constructor takes the vector by
  // value.
  scheduler_ = std::make_unique<OutputScheduler>(portOfPins_, capacity.block, capacity.pending);
  // sounding_ was built with no ports because outputPins_ was not known in the initializer list;
  // here it gets one bit set per output port.
  sounding_ = SoundingNotes(outputPins_.size());
}

RealTimeEngine::~RealTimeEngine() = default;

void RealTimeEngine::start(float sampleRate, int32_t blockSize) {
  sampleRate_ = sampleRate;
  blockSize_ = blockSize;
  module_.open(sampleRate, blockSize, static_cast<int32_t>(descriptions_.size()), *scheduler_);
  // Until start, inputPorts_ is 0, so deliver rejects every event while the module is not yet
  // open.
  inputPorts_ = inputPins_.size();
  started_ = true;
}

void RealTimeEngine::setSampleRate(float rate) noexcept {
  // !(rate > 0) also rejects NaN, which would fail any ordered comparison.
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

void RealTimeEngine::startBlock(uint32_t firstFrame, uint32_t frames) noexcept {
  firstFrame_ = firstFrame;
  frames_ = frames;
  // A straight block's input begins again at frame 0.
  reached_ = 0;
  // Settings change between blocks, never while the module plays one.
  SettingWrite setting;
  while (settings_.pop(setting)) module_.setPinValue(setting.description, setting.value);
}

void RealTimeEngine::beginBlock(uint32_t firstFrame, uint32_t frames) noexcept {
  startBlock(firstFrame, frames);
  scheduler_->beginCycle(firstFrame, frames);
  if (started_) module_.setMidiSink(*scheduler_);
  writeFunction_ = nullptr;
  writer_ = nullptr;
}

bool RealTimeEngine::input(size_t port, uint32_t offset, const uint8_t* bytes, size_t size,
                           MidiMessage* accepted) noexcept {
  MidiMessage message = 0;
  if (!malformed_.admit(checkMidiBytes(bytes, size, message))) return false;
  if (accepted != nullptr) *accepted = message;
  return deliver(port, offset, message);
}

bool RealTimeEngine::inputPadded(uint32_t offset, const uint8_t* bytes, size_t size) noexcept {
  MidiMessage message = 0;
  if (!malformed_.admit(checkPaddedMidiBytes(bytes, size, message))) return false;
  return deliver(0, offset, message);
}

bool RealTimeEngine::input(uint32_t offset, MidiMessage message) noexcept {
  if (!malformed_.admit(checkMidiMessage(message))) return false;
  return deliver(0, offset, message);
}

inline bool RealTimeEngine::deliver(size_t port, uint32_t offset, MidiMessage message) noexcept {
  if (port >= inputPorts_) return false;
  // Tested without a branch on the type: controllers come among the rest in
  // no order.
  const uint32_t controller = message & 0xFFF0u;
  const bool panic = (controller == (kvmidi::allNotesOff << 8 | kvmidi::controlChange)) |
                     (controller == (kvmidi::allSoundOff << 8 | kvmidi::controlChange));
  // A non-null writeFunction_ marks a straight block.
  if (writeFunction_ != nullptr) {
    // Straight: the input moves on in frame order within the block, and
    // what waited for a frame it has now reached goes out before anything
    // sent from here on.
    if (offset < static_cast<uint32_t>(reached_)) offset = static_cast<uint32_t>(reached_);
    // frames_ is above 0 here, because a zero-frame block is played queued. With 64 frames, an
    // offset of 70 becomes 63; after reaching 20, an event at 10 is taken at 20.
    if (offset >= frames_) offset = frames_ - 1;
    reached_ = static_cast<int32_t>(offset);
    // nextHeld_ is UINT32_MAX when nothing is held, so this costs one compare. Held messages due
    // by this frame go out before the module sees the event, and so before anything it sends in
    // reply.
    if (offset >= nextHeld_) [[unlikely]]
      writeDue(offset);
    if (panic) [[unlikely]]
      releaseAll([&](size_t out, MidiMessage noteOff) {
        return writeFunction_(writer_, out, offset, noteOff);
      });
  } else if (panic) {
    // The mark sorts after everything sent so far at this offset, so endBlock releases notes at
    // this point.
    scheduler_->mark(offset);
  }
  // The event the module gets: its type, extra word and the rest stay.
  event_.timestamp = static_cast<int32_t>(firstFrame_ + offset);
  event_.data = static_cast<int32_t>(message);
  event_.target = inputPins_[port];
  module_.sendEvent(event_);
  if (module_.hasPostedEvents()) [[unlikely]]
    module_.deliverPostedEvents();
  return true;
}

void RealTimeEngine::hold(int32_t port, int32_t offset, MidiMessage message) noexcept {
  // The next held offset is cached so deliver can test it without calling the scheduler.
  nextHeld_ = scheduler_->hold(port, offset, message);
}

void RealTimeEngine::writeDue(uint32_t offset) noexcept {
  // Each message is written at its own offset, by frame then send order. The loop stops once the
  // next held offset passes `offset`, or when none is held (UINT32_MAX).
  while (nextHeld_ <= offset) {
    const OutMessage next = scheduler_->takeNext();
    nextHeld_ = scheduler_->nextHeld();
    const auto port = static_cast<size_t>(next.port);
    written(port, next.message, writeFunction_(writer_, port, next.offset, next.message));
  }
}

void RealTimeEngine::runProcess() noexcept {
  // Before start the module is not open, so it has nothing to process.
  if (!started_) return;
  module_.process(static_cast<int32_t>(frames_));
  if (module_.hasPostedEvents()) module_.deliverPostedEvents();
}

}  // namespace kvhost
