// A fixed single-producer, single-consumer ring: one thread pushes, one other
// thread pops, neither ever waits or allocates after construction.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <new>

namespace kvhost {

template <typename T>
class SpscRing {
 public:
  // Room for `capacity` items, rounded up to a power of two.
  explicit SpscRing(size_t capacity) {
    size_t size = 1;
    while (size < capacity) size <<= 1;
    mask_ = size - 1;
    items_ = std::make_unique<T[]>(size);
  }
  // Producer side. False when the ring is full (the item is not stored).
  bool push(const T& item) noexcept {
    const size_t head = head_.load(std::memory_order_relaxed);
    if (head - tail_.load(std::memory_order_acquire) > mask_) return false;
    items_[head & mask_] = item;
    head_.store(head + 1, std::memory_order_release);
    return true;
  }
  // Consumer side. False when the ring is empty.
  bool pop(T& item) noexcept {
    const size_t tail = tail_.load(std::memory_order_relaxed);
    if (tail == head_.load(std::memory_order_acquire)) return false;
    item = items_[tail & mask_];
    tail_.store(tail + 1, std::memory_order_release);
    return true;
  }

 private:
  std::unique_ptr<T[]> items_;
  size_t mask_ = 0;
  alignas(64) std::atomic<size_t> head_{0};
  alignas(64) std::atomic<size_t> tail_{0};
};

}  // namespace kvhost
