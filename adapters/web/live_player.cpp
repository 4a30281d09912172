#include "live_player.h"

#include <cmath>

#include "message_text.h"
#include "midi.h"
#include "module_catalog.h"
#include "pin_table.h"
#include "text_fields.h"

namespace kvweb {
namespace {

// Frames counted in 32 bits wrap; the later of two is the one the other
// reaches going forward less than half the way round.
bool later(uint32_t frame, uint32_t than) noexcept {
  return static_cast<int32_t>(frame - than) > 0;
}

}  // namespace

std::unique_ptr<LivePlayer> LivePlayer::make(int32_t moduleIndex, double sampleRate,
                                             std::string& error) {
  std::unique_ptr<LivePlayer> player(new LivePlayer());
  player->module_ = kvhost::HostedModule::make(linkedModules(), error, moduleIndex);
  if (!player->module_) return nullptr;
  kvhost::RealTimeEngine::Capacity capacity;
  capacity.block = kOutputCapacity;
  capacity.pending = kOutputCapacity;
  player->engine_ = std::make_unique<kvhost::RealTimeEngine>(*player->module_, capacity);
  for (const int32_t pin : player->engine_->outputPins())
    player->outputNames_.push_back(
        kvhost::pinNameAt(player->engine_->table(), player->engine_->descriptions(), pin));
  player->output_.resize(kOutputCapacity);
  player->sampleRate_ = sampleRate;
  player->lookahead_ = static_cast<uint32_t>(std::lround(sampleRate));
  player->engine_->start(static_cast<float>(sampleRate), static_cast<int32_t>(player->lookahead_));
  return player;
}

LivePlayer::~LivePlayer() {
  engine_.reset();  // before the module it plays
}

bool LivePlayer::set(std::string_view assignment, bool initial, std::string& error) {
  // As kvhost says it: the whole option for --set, the start of a typed line.
  const std::string_view text = initial ? assignment : kvhost::trimBlanks(assignment);
  const std::string shown = initial ? std::string(text) : kvhost::excerpt(text);
  int32_t description = 0, raw = 0;
  if (!module_->resolveAssignment(initial ? "--set" : "set", text, shown, description, raw,
                                  error)) {
    // kvhost live holds a message about a typed line to 200 characters.
    if (!initial) error = kvhost::excerpt(error, 200);
    return false;
  }
  engine_->setSetting(description, raw);
  return true;
}

double LivePlayer::timeOf(uint32_t frame) const noexcept {
  return baseTimeMs_ +
         static_cast<double>(static_cast<int32_t>(frame - baseFrame_)) * 1000.0 / sampleRate_;
}

bool LivePlayer::write(size_t port, uint32_t frame, MidiMessage message) noexcept {
  const uint32_t size = kvmidi::wireLength(message);
  if (size == 0 || outputCount_ == output_.size()) return false;
  LiveOutput& out = output_[outputCount_++];
  out.timeMs = timeOf(frame);
  out.port = static_cast<uint32_t>(port);
  out.size = static_cast<uint8_t>(size);
  for (uint32_t b = 0; b < 3; ++b)
    out.bytes[b] = b < size ? static_cast<uint8_t>(message >> (8 * b)) : 0;
  if (!anyWritten_ || out.timeMs > latestTimeMs_) latestTimeMs_ = out.timeMs;
  anyWritten_ = true;
  return true;
}

void LivePlayer::playBlock(uint32_t firstFrame, uint32_t frames, const uint8_t* bytes,
                           size_t size) noexcept {
  engine_->setBlockSize(static_cast<int32_t>(frames));
  // Straight: what the module sends is written as it sends it.
  kvhost::RealTimeEngine::Writer writer([&](size_t port, uint32_t offset, MidiMessage message) {
    return write(port, firstFrame + offset, message);
  });
  engine_->beginBlock(firstFrame, frames, writer);
  if (bytes != nullptr) engine_->input(0, bytes, size);
  engine_->endBlock(writer);
}

size_t LivePlayer::send(const uint8_t* bytes, size_t size, double timeMs) noexcept {
  outputCount_ = 0;
  if (stopped_) return 0;
  if (!std::isfinite(timeMs)) timeMs = baseTimeMs_;
  uint32_t frame = 0;
  if (!started_) {
    started_ = true;
    baseTimeMs_ = timeMs;
  } else {
    double frames = std::round((timeMs - baseTimeMs_) * sampleRate_ / 1000.0);
    if (!(frames >= 0.0)) {  // earlier than the last input: at its frame and time
      frames = 0.0;
      timeMs = baseTimeMs_;
    }
    frame = baseFrame_ + static_cast<uint32_t>(std::fmin(frames, 2147483647.0));
    // Messages still waiting for a frame before this one, at their own time.
    if (later(frame, clockEnd_)) playBlock(clockEnd_, frame - clockEnd_, nullptr, 0);
  }
  baseFrame_ = frame;
  baseTimeMs_ = timeMs;
  playBlock(frame, lookahead_, bytes, size);
  if (later(frame + lookahead_, clockEnd_)) clockEnd_ = frame + lookahead_;
  return outputCount_;
}

size_t LivePlayer::stop(double timeMs, bool& done) noexcept {
  outputCount_ = 0;
  done = true;
  if (stopped_) return 0;
  // After everything sent so far, so that no note-off can overtake its
  // note-on where the page schedules them by time.
  double at = std::isfinite(timeMs) ? timeMs : baseTimeMs_;
  if (anyWritten_ && latestTimeMs_ > at) at = latestTimeMs_;
  done = engine_->releaseSounding(0, [&](size_t port, uint32_t, MidiMessage noteOff) {
    const size_t before = outputCount_;
    if (!write(port, baseFrame_, noteOff)) return false;
    output_[before].timeMs = at;
    return true;
  });
  stopped_ = done;
  return outputCount_;
}

}  // namespace kvweb
