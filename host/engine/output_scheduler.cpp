#include "output_scheduler.h"

#include <algorithm>
#include <utility>

namespace kvhost {

OutputScheduler::OutputScheduler(std::vector<int32_t> portOfPin, size_t cycleCapacity,
                                 size_t pendingCapacity)
    : portOfPin_(std::move(portOfPin)), cycle_(cycleCapacity), pending_(pendingCapacity) {}

void OutputScheduler::addToCycle(int32_t port, uint32_t offset, uint64_t order,
                                 MidiMessage message) noexcept {
  if (cycleCount_ == cycle_.size()) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  // The send order only grows, so a cycle is in order as long as no message
  // lands on an earlier frame than the one before it.
  if (cycleCount_ != 0 && offset < cycle_[cycleCount_ - 1].offset) inOrder_ = false;
  cycle_[cycleCount_++] = {port, offset, order, message};
}

void OutputScheduler::beginCycle(uint32_t firstFrame, uint32_t frames) noexcept {
  firstFrame_ = firstFrame;
  frames_ = frames;
  cycleCount_ = 0;
  inOrder_ = true;
  takeWaiting();
}

uint32_t OutputScheduler::beginHeldCycle(uint32_t firstFrame, uint32_t frames) noexcept {
  beginCycle(firstFrame, frames);
  if (cycleCount_ > 1) std::make_heap(cycle_.data(), cycle_.data() + cycleCount_, after);
  return nextHeld();
}

uint32_t OutputScheduler::hold(int32_t port, int32_t offset, MidiMessage message) noexcept {
  const uint64_t order = nextOrder_++;
  if (offset < static_cast<int64_t>(frames_)) {
    if (cycleCount_ < cycle_.size()) {
      cycle_[cycleCount_++] = {port, static_cast<uint32_t>(offset), order, message};
      std::push_heap(cycle_.data(), cycle_.data() + cycleCount_, after);
    } else {
      dropped_.fetch_add(1, std::memory_order_relaxed);
    }
  } else if (pendingCount_ < pending_.size()) {
    pending_[pendingCount_++] = {firstFrame_ + static_cast<uint32_t>(offset), port, order, message};
  } else {
    dropped_.fetch_add(1, std::memory_order_relaxed);
  }
  return nextHeld();
}

OutMessage OutputScheduler::takeNext() noexcept {
  std::pop_heap(cycle_.data(), cycle_.data() + cycleCount_, after);
  return cycle_[--cycleCount_];
}

void OutputScheduler::takeWaiting() noexcept {
  size_t kept = 0;
  for (size_t i = 0; i < pendingCount_; ++i) {
    const Waiting& waiting = pending_[i];
    const auto offset = static_cast<int32_t>(waiting.frame - firstFrame_);
    if (offset < static_cast<int64_t>(frames_))
      addToCycle(waiting.port, offset < 0 ? 0u : static_cast<uint32_t>(offset), waiting.order,
                 waiting.message);
    else
      pending_[kept++] = waiting;
  }
  pendingCount_ = kept;
}

void OutputScheduler::received(int32_t pin, MidiMessage message, int32_t timestamp) noexcept {
  if (pin < 0 || static_cast<size_t>(pin) >= portOfPin_.size()) return;
  const int32_t port = portOfPin_[static_cast<size_t>(pin)];
  if (port < 0) return;
  const uint64_t order = nextOrder_++;
  const auto frame = static_cast<uint32_t>(timestamp);
  const auto offset = static_cast<int32_t>(frame - firstFrame_);
  if (offset < static_cast<int64_t>(frames_)) {
    addToCycle(port, offset < 0 ? 0u : static_cast<uint32_t>(offset), order, message);
  } else if (pendingCount_ < pending_.size()) {
    pending_[pendingCount_++] = {frame, port, order, message};
  } else {
    dropped_.fetch_add(1, std::memory_order_relaxed);
  }
}

const OutMessage* OutputScheduler::sortCycle(size_t& count) noexcept {
  // A module sends mostly in frame order, with the odd message for a frame a
  // little ahead (a delayed note-on), so insertion puts a cycle in order in
  // about one pass. A cycle far from ordered, which would make insertion
  // quadratic, is sorted outright once the moves pass a few per message.
  // The send order makes every key distinct, so either result is that of a
  // stable sort.
  auto before = [](const OutMessage& a, const OutMessage& b) {
    return a.offset != b.offset ? a.offset < b.offset : a.order < b.order;
  };
  OutMessage* const first = cycle_.data();
  const size_t n = cycleCount_;
  count = n;
  if (inOrder_) return first;  // the usual cycle: nothing to move
  size_t moves = 0;
  const size_t budget = 8 * n + 64;
  for (size_t i = 1; i < n && moves <= budget; ++i) {
    if (!before(first[i], first[i - 1])) continue;
    const OutMessage moving = first[i];
    size_t j = i;
    for (; j > 0 && before(moving, first[j - 1]); --j) first[j] = first[j - 1];
    first[j] = moving;
    moves += i - j;
  }
  if (moves > budget) std::sort(first, first + n, before);
  inOrder_ = true;
  return first;
}

}  // namespace kvhost
