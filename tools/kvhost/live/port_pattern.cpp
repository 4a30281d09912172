/*
 * Turns a pattern into a flat list of steps, then searches text by running all of its paths at
 * once. Parser reads the text by recursive descent (alternation, then sequence, then atom and its
 * repetition) into a vector of Nodes that refer to each other by index, and stores each byte class
 * in sets_. stepCount bounds the expanded size of the tree before emit walks it from the root and
 * appends Steps, copying out a repeated part once per count. search follows these steps byte by
 * byte. It returns false until a compile has succeeded, because a failed compile leaves steps_
 * empty.
 */
#include "port_pattern.h"

#include <utility>

namespace kvhost::live {
namespace {

using ByteSet = std::bitset<256>;

// ASCII letters, digits and '_' only, so a byte of 128 or more is never a word byte; \w, \b and \B
// all rest on this.
bool isWordByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// \d, \w and \s (capitals: everything else).
bool classEscape(char letter, ByteSet& set) {
  ByteSet add;
  switch (letter | 0x20) {
    case 'd':
      for (int c = '0'; c <= '9'; ++c) add.set(static_cast<size_t>(c));
      break;
    case 'w':
      for (int c = 0; c < 256; ++c)
        if (isWordByte(static_cast<unsigned char>(c))) add.set(static_cast<size_t>(c));
      break;
    case 's':
      for (const char c : {' ', '\t', '\n', '\v', '\f', '\r'})
        add.set(static_cast<unsigned char>(c));
      break;
    default:
      return false;
  }
  // A capital complements only its own bytes before the union, so a class such as [\d\D] still
  // covers all 256 bytes.
  if (letter >= 'A' && letter <= 'Z') add.flip();
  set |= add;
  return true;
}

// Returns -1 for any other byte, including the '\0' that peek gives past the end, so a cut-off \x
// fails.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The pattern as a tree, before it becomes steps.
struct Node {
  // begin, end, boundary and inside consume no byte; empty compiles to no step at all.
  enum class Kind {
    empty,
    byte,
    any,
    set,
    begin,
    end,
    boundary,
    inside,
    concat,
    alternate,
    repeat
  };
  Kind kind = Kind::empty;
  uint32_t value = 0;         // the byte, or the set's number
  std::vector<size_t> parts;  // concat and alternate; repeat: the one repeated
  int min = 1, max = 1;       // repeat; max < 0 for no limit
};

// Writes into vectors owned by the caller, and each node's number is its index in nodes_. Children
// are always added before their parent. The first failure stores its message in error_, and every
// level then returns false up to parse.
class Parser {
 public:
  Parser(std::string_view text, std::vector<Node>& nodes, std::vector<ByteSet>& sets,
         std::string& error)
      : text_(text), nodes_(nodes), sets_(sets), error_(error) {}

  bool parse(size_t& root) {
    if (!alternation(root, 0)) return false;
    if (at_ < text_.size()) return fail("unmatched )");  // alternation stops only there
    return true;
  }

 private:
  bool fail(const char* what) {
    error_ = what;
    return false;
  }
  bool more() const { return at_ < text_.size(); }
  // Yields '\0' past the end, so a lookahead never reads out of range.
  char peek(size_t ahead = 0) const {
    return at_ + ahead < text_.size() ? text_[at_ + ahead] : '\0';
  }
  size_t add(Node node) {
    nodes_.push_back(std::move(node));
    return nodes_.size() - 1;
  }
  size_t addLeaf(Node::Kind kind, uint32_t value = 0) {
    Node node;
    node.kind = kind;
    node.value = value;
    return add(std::move(node));
  }
  size_t addSet(const ByteSet& set) {
    sets_.push_back(set);
    return addLeaf(Node::Kind::set, static_cast<uint32_t>(sets_.size() - 1));
  }

  // depth counts open groups. Limiting it bounds the recursion here, in stepCount and in emit. For
  // example "a|b|c" gives one alternate node with parts a, b, c.
  bool alternation(size_t& out, int depth) {
    if (depth > PortPattern::kMaxDepth) return fail("groups nested too deep");
    std::vector<size_t> options(1);
    if (!sequence(options[0], depth)) return false;
    while (peek() == '|') {
      ++at_;
      options.emplace_back();
      if (!sequence(options.back(), depth)) return false;
    }
    // A lone option is returned as it is, with no wrapper node.
    if (options.size() == 1) {
      out = options[0];
    } else {
      Node node;
      node.kind = Node::Kind::alternate;
      node.parts = std::move(options);
      out = add(std::move(node));
    }
    return true;
  }

  // Leaves '|' and ')' for the caller. A sequence with nothing in it, as in "()" or the right side
  // of "a|", becomes an empty node.
  bool sequence(size_t& out, int depth) {
    std::vector<size_t> parts;
    while (more() && peek() != '|' && peek() != ')') {
      size_t part = 0;
      bool repeatable = true;
      // Anchors and \b, \B clear repeatable, so "^*" fails instead of repeating an assertion.
      if (!atom(part, depth, repeatable) || !repetition(part, repeatable)) return false;
      parts.push_back(part);
    }
    if (parts.size() == 1) {
      out = parts[0];
    } else {
      Node node;
      node.kind = parts.empty() ? Node::Kind::empty : Node::Kind::concat;
      node.parts = std::move(parts);
      out = add(std::move(node));
    }
    return true;
  }

  bool atom(size_t& out, int depth, bool& repeatable) {
    // Only called from sequence while more() holds, so this read is in range.
    const char c = text_[at_++];
    switch (c) {
      case '(': {
        // "(?:" is treated as a plain group, since nothing here records what a group captured.
        if (peek() == '?') {
          if (peek(1) != ':')
            return fail(peek(1) == '=' || peek(1) == '!' || peek(1) == '<'
                            ? "lookaround is not supported"
                            : "unknown group (?");
          at_ += 2;
        }
        // Only a group adds to the depth.
        if (!alternation(out, depth + 1)) return false;
        // The text ran out inside the group.
        if (peek() != ')') return fail("missing )");
        ++at_;
        return true;
      }
      case '[':
        return byteClass(out);
      case '.':
        out = addLeaf(Node::Kind::any);
        return true;
      case '^':
      case '$':
        repeatable = false;
        out = addLeaf(c == '^' ? Node::Kind::begin : Node::Kind::end);
        return true;
      // A quantifier where an atom should start, as in "*a" or "a|+b".
      case '*':
      case '+':
      case '?':
      case '{':
        return fail("nothing to repeat");
      case '\\':
        return escape(out, repeatable);
      default:
        out = addLeaf(Node::Kind::byte, static_cast<unsigned char>(c));
        return true;
    }
  }

  // After a backslash, outside a class.
  bool escape(size_t& out, bool& repeatable) {
    // at_ is just past the backslash.
    if (!more()) return fail("\\ at the end");
    const char c = text_[at_];
    ByteSet set;
    if (classEscape(c, set)) {
      ++at_;
      out = addSet(set);
      return true;
    }
    if (c == 'b' || c == 'B') {
      ++at_;
      repeatable = false;
      out = addLeaf(c == 'b' ? Node::Kind::boundary : Node::Kind::inside);
      return true;
    }
    unsigned char byte = 0;
    if (!escapedByte(byte)) return false;
    out = addLeaf(Node::Kind::byte, byte);
    return true;
  }

  // The byte an escape other than a class or an assertion stands for: \t \n
  // \r \f \v \0 \xHH, or a character that is not a letter or digit as itself.
  bool escapedByte(unsigned char& byte) {
    // Consumes the escape letter; callers have checked that one is there. For example \x41 gives
    // high 4 and low 1, so 4*16+1 = 65.
    const char c = text_[at_++];
    switch (c) {
      case 't':
        byte = '\t';
        return true;
      case 'n':
        byte = '\n';
        return true;
      case 'r':
        byte = '\r';
        return true;
      case 'f':
        byte = '\f';
        return true;
      case 'v':
        byte = '\v';
        return true;
      case '0':
        byte = 0;
        return true;
      case 'x': {
        const int high = hexDigit(peek()), low = hexDigit(peek(1));
        if (high < 0 || low < 0) return fail("\\x needs two hexadecimal digits");
        at_ += 2;
        byte = static_cast<unsigned char>(high * 16 + low);
        return true;
      }
      default:
        break;
    }
    // Any other letter or digit is refused, while punctuation such as \. or \* stands for itself.
    if (c >= '1' && c <= '9') return fail("backreferences are not supported");
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
      return fail("unknown escape");
    byte = static_cast<unsigned char>(c);
    return true;
  }

  // [...] after its '['. "[]" matches nothing and "[^]" any byte, as in
  // ECMAScript.
  bool byteClass(size_t& out) {
    // A leading '^' negates; a later '^' is an ordinary member.
    const bool negated = peek() == '^';
    if (negated) ++at_;
    ByteSet set;
    for (;;) {
      if (!more()) return fail("missing ]");
      if (peek() == ']') {
        ++at_;
        break;
      }
      unsigned char low = 0;
      bool single = false;
      if (!classMember(set, low, single)) return false;
      // A range needs a single byte on its left and some byte other than ']' after the '-'. So
      // "[a-]" holds 'a' and '-', and in "[\d-x]" the '-' becomes a literal member on the next
      // pass. For "[a-c]", low is 97 and high is 99, so bytes 97..99 are set.
      if (single && peek() == '-' && at_ + 1 < text_.size() && peek(1) != ']') {
        ++at_;
        unsigned char high = 0;
        bool highSingle = false;
        if (!classMember(set, high, highSingle)) return false;
        if (!highSingle) return fail("a range ends in a class");
        if (high < low) return fail("range out of order");
        // c is unsigned int, so even a range ending at 255 stops, when c reaches 256.
        for (unsigned c = low; c <= high; ++c) set.set(c);
      } else if (single) {
        set.set(low);
      }
    }
    // Negation comes after every member is in, so "[^\D]" is the digits.
    if (negated) set.flip();
    out = addSet(set);
    return true;
  }

  // One member of a class: a byte (`single`) or a class escape added to `set`.
  bool classMember(ByteSet& set, unsigned char& byte, bool& single) {
    const char c = text_[at_++];
    if (c != '\\') {
      byte = static_cast<unsigned char>(c);
      single = true;
      return true;
    }
    // A backslash that ends the text leaves the class open.
    if (!more()) return fail("missing ]");
    if (classEscape(peek(), set)) {
      ++at_;
      single = false;
      return true;
    }
    if (peek() == 'b') {  // a backspace inside a class
      ++at_;
      byte = '\b';
      single = true;
      return true;
    }
    single = true;
    return escapedByte(byte);
  }

  bool count(int& value) {
    if (peek() < '0' || peek() > '9') return false;
    value = 0;
    while (peek() >= '0' && peek() <= '9') {
      value = value * 10 + (text_[at_++] - '0');
      if (value > PortPattern::kMaxCount) value = PortPattern::kMaxCount + 1;
    }
    return true;
  }

  // On a quantifier, part is replaced by a repeat node that wraps it. For example "a{2,}" gives
  // min 2 and max -1, and "{,5}" fails because count finds no first number.
  bool repetition(size_t& part, bool repeatable) {
    int min = 1, max = 1;
    const char c = peek();
    if (c == '*' || c == '+' || c == '?') {
      ++at_;
      min = c == '+' ? 1 : 0;
      max = c == '?' ? 1 : -1;
    } else if (c == '{') {
      ++at_;
      if (!count(min)) return fail("incomplete repetition {");
      max = min;
      if (peek() == ',') {
        ++at_;
        // "{n,}" has no upper count, which means no limit.
        if (!count(max)) max = -1;
      }
      if (peek() != '}') return fail("incomplete repetition {");
      ++at_;
      if (min > PortPattern::kMaxCount || max > PortPattern::kMaxCount)
        return fail("repetition count above 1000");
      if (max >= 0 && max < min) return fail("repetition {n,m} with m below n");
    } else {
      return true;
    }
    if (!repeatable) return fail("nothing to repeat");
    if (peek() == '?') ++at_;  // lazy: the same for a search
    // A second quantifier, as in "a**" or "a?+", is refused.
    const char after = peek();
    if (after == '*' || after == '+' || after == '?' || after == '{')
      return fail("nothing to repeat");
    Node node;
    node.kind = Node::Kind::repeat;
    node.parts = {part};
    node.min = min;
    node.max = max;
    part = add(std::move(node));
    return true;
  }

  std::string_view text_;
  size_t at_ = 0;
  std::vector<Node>& nodes_;
  std::vector<ByteSet>& sets_;
  std::string& error_;
};

// The steps `node` compiles to, saturating just above the limit.
size_t stepCount(const std::vector<Node>& nodes, size_t node) {
  // over is 4001. Capping every partial sum keeps nested repetitions such as
  // ((a{1000}){1000}){1000} from overflowing size_t.
  constexpr size_t over = PortPattern::kMaxSteps + 1;
  const auto capped = [](size_t n) { return n > over ? over : n; };
  const Node& n = nodes[node];
  switch (n.kind) {
    case Node::Kind::empty:
      return 0;
    case Node::Kind::concat:
    case Node::Kind::alternate: {
      // Matches emit: an alternate adds a split and a jump for each part but the last.
      size_t sum = n.kind == Node::Kind::alternate ? 2 * (n.parts.size() - 1) : 0;
      for (size_t part : n.parts) sum = capped(sum + stepCount(nodes, part));
      return sum;
    }
    case Node::Kind::repeat: {
      const size_t one = stepCount(nodes, n.parts[0]);
      const size_t min = static_cast<size_t>(n.min);
      // Each copy after the first min ones carries one split. An unbounded tail adds one copy plus
      // a split and a jump. For "a{2,4}": 1*2 + (4-2)*(1+1) = 6 steps.
      const size_t rest = n.max < 0 ? one + 2 : (static_cast<size_t>(n.max) - min) * (one + 1);
      return capped(capped(one * min) + capped(rest));
    }
    default:
      return 1;
  }
}

}  // namespace

bool PortPattern::compile(std::string_view text, std::string& error) {
  // Cleared first, so after any failure steps_ is empty and search returns false.
  steps_.clear();
  sets_.clear();
  std::vector<Node> nodes;
  size_t root = 0;
  if (!Parser(text, nodes, sets_, error).parse(root)) return false;
  if (stepCount(nodes, root) + 1 > kMaxSteps) {
    error = "too large: its repetitions make more than " + std::to_string(kMaxSteps) + " steps";
    return false;
  }

  const auto push = [&](Op op, uint32_t value = 0) {
    // Each step's next defaults to the step that follows, so steps fall through in order; other is
    // filled in later.
    steps_.push_back({op, value, static_cast<uint32_t>(steps_.size() + 1), 0});
    return steps_.size() - 1;
  };
  // The index the next pushed step will get, used as a jump target.
  const auto here = [&] { return static_cast<uint32_t>(steps_.size()); };
  // The lambda takes itself as an argument because it cannot name itself.
  const auto emit = [&](const auto& self, size_t index) -> void {
    const Node& node = nodes[index];
    switch (node.kind) {
      case Node::Kind::empty:
        return;
      case Node::Kind::byte:
        push(Op::byte, node.value);
        return;
      case Node::Kind::any:
        push(Op::any);
        return;
      case Node::Kind::set:
        push(Op::set, node.value);
        return;
      case Node::Kind::begin:
        push(Op::begin);
        return;
      case Node::Kind::end:
        push(Op::end);
        return;
      case Node::Kind::boundary:
        push(Op::boundary);
        return;
      case Node::Kind::inside:
        push(Op::inside);
        return;
      case Node::Kind::concat:
        for (size_t part : node.parts) self(self, part);
        return;
      case Node::Kind::alternate: {
        // split(first, next split) first jump(end) ... last
        std::vector<size_t> jumps;
        // For "a|b|c": 0 split (other 3), 1 a, 2 jump, 3 split (other 6), 4 b, 5 jump, 6 c. Both
        // jumps are then patched to 7.
        for (size_t i = 0; i < node.parts.size(); ++i) {
          if (i + 1 == node.parts.size()) {
            self(self, node.parts[i]);
            break;
          }
          const size_t split = push(Op::split);
          self(self, node.parts[i]);
          jumps.push_back(push(Op::jump));
          steps_[split].other = here();
        }
        for (size_t jump : jumps) steps_[jump].next = here();
        return;
      }
      case Node::Kind::repeat: {
        for (int i = 0; i < node.min; ++i) self(self, node.parts[0]);
        // For "a+": 0 a, 1 split (next 2, other 4), 2 a, 3 jump back to 1.
        if (node.max < 0) {
          const uint32_t loop = here();
          const size_t split = push(Op::split);
          self(self, node.parts[0]);
          steps_[push(Op::jump)].next = loop;
          steps_[split].other = here();
          return;
        }
        // For "a{1,3}": a, split, a, split, a. Each split's other goes to 5, past all the optional
        // copies.
        std::vector<size_t> splits;
        for (int i = node.min; i < node.max; ++i) {
          splits.push_back(push(Op::split));
          self(self, node.parts[0]);
        }
        for (size_t split : splits) steps_[split].other = here();
        return;
      }
    }
  };
  emit(emit, root);
  push(Op::match);
  return true;
}

bool PortPattern::search(std::string_view text) const {
  if (steps_.empty()) return false;
  // current holds the consuming steps waiting at pos, next those for pos+1, and stack is follow's
  // work list.
  std::vector<uint32_t> current, next, stack;
  current.reserve(steps_.size());
  next.reserve(steps_.size());
  // The position at which each step was last reached, so that no step is
  // taken twice at one position (an empty loop ends there).
  std::vector<size_t> reached(steps_.size(), text.size() + 1);

  // Follows every way from `start` through the steps that consume nothing at
  // `pos`, adding the steps that consume a byte to `list`; true at a match.
  const auto follow = [&](std::vector<uint32_t>& list, uint32_t start, size_t pos) {
    stack.clear();
    stack.push_back(start);
    while (!stack.empty()) {
      const uint32_t at = stack.back();
      stack.pop_back();
      // Positions only increase, so one reached vector serves the whole search. A step is expanded
      // or listed at most once per position, which keeps lists free of duplicates and ends empty
      // loops such as (a*)*.
      if (reached[at] == pos) continue;
      reached[at] = pos;
      const Step& step = steps_[at];
      const bool wordBefore = pos > 0 && isWordByte(static_cast<unsigned char>(text[pos - 1]));
      const bool wordAfter = pos < text.size() && isWordByte(static_cast<unsigned char>(text[pos]));
      switch (step.op) {
        case Op::match:
          return true;
        case Op::jump:
          stack.push_back(step.next);
          break;
        case Op::split:
          stack.push_back(step.other);
          stack.push_back(step.next);
          break;
        case Op::begin:
          if (pos == 0) stack.push_back(step.next);
          break;
        case Op::end:
          if (pos == text.size()) stack.push_back(step.next);
          break;
        case Op::boundary:
        case Op::inside:
          // boundary passes when exactly one side is a word byte, inside when both sides agree. At
          // position 0 of "ab", before is false and after is true, so only boundary passes.
          if ((wordBefore != wordAfter) == (step.op == Op::boundary)) stack.push_back(step.next);
          break;
        default:
          // byte, any and set steps wait here for the next byte.
          list.push_back(at);
          break;
      }
    }
    return false;
  };

  for (size_t pos = 0;; ++pos) {
    // Starting step 0 again at each position makes the search unanchored; steps already reached at
    // pos are not repeated.
    if (follow(current, 0, pos)) return true;  // a match may start anywhere
    if (pos == text.size()) return false;
    const auto byte = static_cast<unsigned char>(text[pos]);
    next.clear();
    for (const uint32_t at : current) {
      const Step& step = steps_[at];
      // any refuses only '\n' and '\r'.
      const bool takes = step.op == Op::byte  ? byte == step.value
                         : step.op == Op::any ? byte != '\n' && byte != '\r'
                                              : sets_[step.value].test(byte);
      if (takes && follow(next, step.next, pos + 1)) return true;
    }
    // Swapping keeps both buffers' capacity for the next byte.
    std::swap(current, next);
  }
}

}  // namespace kvhost::live
