#include "port_pattern.h"

#include <re2/re2.h>

#include <utility>

namespace kvjack {

PortPattern::PortPattern() = default;
PortPattern::~PortPattern() = default;
PortPattern::PortPattern(PortPattern&&) noexcept = default;
PortPattern& PortPattern::operator=(PortPattern&&) noexcept = default;

bool PortPattern::compile(std::string_view text, std::string& error) {
  expression_.reset();
  RE2::Options options;
  // RE2 would write a refused pattern (and a search that outgrew its budget)
  // to standard error itself; kvhost says what went wrong in its one line.
  options.set_log_errors(false);
  // The budget (RE2's default is 8 MiB) bounds what each --in and --out may
  // hold. A pattern of at most 320 characters needs far less unless its
  // repetitions multiply it (`\pL{60}`: sixty copies of the UTF-8 sequences
  // of every letter), and such a pattern is refused as too large. A search
  // that outgrows what is left for RE2's DFA goes on in its NFA, slower but
  // still in time linear in the name's length.
  options.set_max_mem(kMaxMemory);
  // Only whether a name matches counts, so groups capture nothing: the
  // compiled pattern carries no steps for recording where they matched.
  options.set_never_capture(true);
  // UTF-8 (device names in port names and aliases often go beyond ASCII),
  // case-sensitive, Perl's syntax: RE2's defaults, named here since the
  // README promises them.
  options.set_encoding(RE2::Options::EncodingUTF8);
  options.set_case_sensitive(true);
  options.set_posix_syntax(false);

  auto expression = std::make_unique<RE2>(re2::StringPiece(text.data(), text.size()), options);
  if (!expression->ok()) {
    error = expression->error();
    return false;
  }
  expression_ = std::move(expression);
  return true;
}

bool PortPattern::search(std::string_view text) const {
  return expression_ != nullptr &&
         RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *expression_);
}

}  // namespace kvjack
