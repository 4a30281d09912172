// A regular expression for `kvhost live --in` and `--out`, searched for in
// port names and aliases, matched by RE2 (Debian's libre2). RE2's syntax is
// Perl's without backreferences and lookaround, which it refuses: literals,
// `.`, classes `[a-z]` `[^...]` `[[:alpha:]]`, `\d \w \s` and their capitals,
// Unicode classes `\pL`, `\b \B`, `^ $`, groups `( )` `(?: )`, `|`, the
// repetitions `* + ? {n} {n,} {n,m}` (n and m at most 1000), and flags such as
// `(?i)` for a match that ignores case. Pattern and names are UTF-8; case
// matters unless `(?i)` says otherwise.
//
// RE2 never backtracks: a search takes time in proportion to the name's
// length, whatever the pattern (`(a*)*b` on a long run of a's included), and
// the compiled pattern is held to a memory budget.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace kvjack {

class PortPattern {
 public:
  // The most memory one compiled pattern may take, its search's state
  // included; a pattern that needs more is refused as too large.
  static constexpr int64_t kMaxMemory = int64_t{1} << 20;

  PortPattern();
  ~PortPattern();
  PortPattern(PortPattern&&) noexcept;
  PortPattern& operator=(PortPattern&&) noexcept;

  // Compiles `text`. False and RE2's reason in `error` ("missing ): (a",
  // "invalid escape sequence: \1", "pattern too large - compile failed")
  // when it is not a pattern or needs more than kMaxMemory.
  bool compile(std::string_view text, std::string& error);
  // Whether the pattern matches anywhere in `text`; false before a compile
  // has succeeded.
  bool search(std::string_view text) const;

 private:
  std::unique_ptr<re2::RE2> expression_;
};

}  // namespace kvjack
