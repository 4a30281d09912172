// Standard input cut into lines, each held to a bounded length: a line
// without a newline cannot make kvhost hold (or echo) more than
// kMaxLineBytes of it, however much arrives.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kvhost::live {

class LineReader {
 public:
  // Longer than any command a user types, short enough to hold and quote.
  static constexpr size_t kMaxLineBytes = 4096;

  // Takes the next bytes read. Calls `onLine(line)` for every whole line
  // (without its newline) and `onTooLong(start)` once for a line that grows
  // past kMaxLineBytes, with the line's first bytes; the rest of that line,
  // up to its newline, is discarded.
  template <typename OnLine, typename OnTooLong>
  void feed(std::string_view bytes, OnLine&& onLine, OnTooLong&& onTooLong) {
    while (!bytes.empty()) {
      const size_t newline = bytes.find('\n');
      const std::string_view piece = bytes.substr(0, newline);
      if (!discarding_) {
        if (pending_.size() + piece.size() > kMaxLineBytes) {
          pending_.append(piece.substr(0, kMaxLineBytes - pending_.size()));
          onTooLong(std::string_view(pending_));
          pending_.clear();
          discarding_ = true;
        } else {
          pending_.append(piece);
        }
      }
      if (newline == std::string_view::npos) return;
      if (!discarding_) onLine(std::string_view(pending_));
      pending_.clear();
      discarding_ = false;
      bytes.remove_prefix(newline + 1);
    }
  }

  // The end of input: a last line without its newline is a line.
  template <typename OnLine>
  void finish(OnLine&& onLine) {
    if (!discarding_ && !pending_.empty()) onLine(std::string_view(pending_));
    pending_.clear();
    discarding_ = false;
  }

 private:
  std::string pending_;
  bool discarding_ = false;
};

}  // namespace kvhost::live
