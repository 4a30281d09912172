// A regular expression for `kvhost live --in` and `--out`, searched for in
// port names and aliases. The syntax is ECMAScript's without backreferences
// and lookaround: literals, `.`, classes `[a-z]` `[^...]`, `\d \w \s` and
// their capitals, `\b \B`, `^ $`, groups `( )` and `(?: )`, `|`, and the
// repetitions `* + ? {n} {n,} {n,m}` (a trailing `?` is accepted and changes
// nothing, since only whether there is a match counts). Bytes are compared
// as bytes, case matters.
//
// The search simulates every way through the pattern at once (a Thompson
// automaton), so it takes time in proportion to the pattern's size times the
// name's length whatever the pattern: `(a*)*b` on a long run of a's is as
// quick as any other. A backtracking matcher takes exponential time there
// and never comes back. The pattern's size is bounded too: its nesting and
// the steps its repetitions expand to.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvhost::live {

class PortPattern {
 public:
  // The most steps a pattern compiles to, and the deepest nesting of groups.
  static constexpr size_t kMaxSteps = 4000;
  static constexpr int kMaxDepth = 200;
  // The largest count in a repetition {n,m}.
  static constexpr int kMaxCount = 1000;

  // Compiles `text`. False and `error` ("missing )", "nothing to repeat",
  // ...) when it is not a pattern of the syntax above or is too large.
  bool compile(std::string_view text, std::string& error);
  // Whether the pattern matches anywhere in `text`.
  bool search(std::string_view text) const;

 private:
  enum class Op : uint8_t {
    byte,      // one byte equal to `value`
    any,       // any byte but a line end
    set,       // a byte of sets_[value]
    split,     // go on at both `next` and `other`
    jump,      // go on at `next`
    begin,     // at the start of the text
    end,       // at the end of the text
    boundary,  // between a word byte and another byte, or the text's edge
    inside,    // not at such a boundary
    match,
  };
  struct Step {
    Op op = Op::match;
    uint32_t value = 0;
    uint32_t next = 0;
    uint32_t other = 0;
  };
  std::vector<Step> steps_;
  std::vector<std::bitset<256>> sets_;
};

}  // namespace kvhost::live
