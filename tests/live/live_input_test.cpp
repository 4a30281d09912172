// What kvhost live takes from the user besides MIDI, without JACK: port
// patterns (RE2's regular expressions, where live is built) and standard
// input cut into bounded lines.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "line_reader.h"
#ifdef KV_PORT_PATTERNS
#include "port_pattern.h"
#endif

namespace {

using kvhost::live::LineReader;

#ifdef KV_PORT_PATTERNS
using kvjack::PortPattern;

// What a pattern finds where: anywhere in the name unless anchored, in the
// README's examples and the names JACK and PipeWire give, with case and
// UTF-8 characters as a user types them.
TEST(PortPattern, SearchesNamesAsTheReadmeSays) {
  struct Case {
    const char* pattern;
    const char* name;
    bool found;
  };
  const Case cases[] = {
      {"Keystation", "Keystation 49 MK3:Keystation 49 MK3 MIDI 1", true},
      {"Keystation", "system:midi_capture_1", false},
      {"keystation", "Keystation 49 MK3:MIDI 1", false},
      {"(?i)keystation", "Keystation 49 MK3:MIDI 1", true},
      {"^fluidsynth", "fluidsynth-midi:midi_00", true},
      {"^fluidsynth", "a2j:fluidsynth", false},
      {"capture", "system:midi_capture_3", true},
      {"Zone [1-4]", "split:Zone 3", true},
      {"Zone [1-4]", "split:Zone 5", false},
      {"kvtest_rec:zone_t.o", "kvtest_rec:zone_two", true},
      {"^late.*:in$", "late_synth:in", true},
      {"^late.*:in$", "late_synth:input", false},
      {"^system:(capture|playback)_\\d+$", "system:playback_12", true},
      {"^system:(capture|playback)_\\d+$", "system:playback_x", false},
      {"\\bcap", "system:capture_1", true},
      {"\\bcap", "system:midi_capture_1", false},
      {"Caf.:", "Caf\xc3\xa9:in", true},  // one character, two bytes
      {"Caf..:", "Caf\xc3\xa9:in", false},
      // A name's brackets and parentheses are syntax in a pattern, which is
      // why a full name is first taken as it is (live_host.cpp).
      {"a2j:Midi Through [14] (capture)", "a2j:Midi Through [14] (capture)", false},
      {"a2j:Midi Through \\[14\\] \\(capture\\)", "a2j:Midi Through [14] (capture)", true},
      {"x{", "box{", true},  // a brace that starts no repetition is itself
  };
  for (const Case& c : cases) {
    PortPattern pattern;
    std::string error;
    ASSERT_TRUE(pattern.compile(c.pattern, error)) << c.pattern << ": " << error;
    EXPECT_EQ(pattern.search(c.name), c.found) << "/" << c.pattern << "/ in '" << c.name << "'";
  }
  // As deeply nested as a pattern of the longest length allows.
  PortPattern deep;
  std::string error;
  ASSERT_TRUE(deep.compile(std::string(150, '(') + "a" + std::string(150, ')'), error)) << error;
  EXPECT_TRUE(deep.search("xa"));
}

// Backreferences, lookaround and patterns beyond the memory budget are
// refused with the reason, as is what is no pattern at all.
TEST(PortPattern, RefusesWithTheReason) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"(", "missing ): ("},
      {")", "unexpected ): )"},
      {"[a", "missing ]: [a"},
      {"a**", "bad repetition operator: **"},
      {"(a)\\1", "invalid escape sequence: \\1"},
      {"(?=a)", "invalid perl operator: (?="},
      {"(?<!a)b", "invalid perl operator: (?<"},
      {"a{1001}", "invalid repetition size: {1001}"},
      {"((a{1000}){1000})", "invalid repetition size"},
      {"\\pL{100}", "pattern too large"},
      {"Caf\xe9", "invalid UTF-8"},
  };
  for (const auto& [text, reason] : cases) {
    PortPattern pattern;
    std::string error;
    EXPECT_FALSE(pattern.compile(text, error)) << text;
    EXPECT_EQ(error.rfind(reason, 0), 0u) << text << ": " << error;
    EXPECT_FALSE(pattern.search("a"));
  }
}

// Patterns a backtracking matcher takes exponential time over give their
// answer at once, on names longer than any port's (320 bytes at most).
TEST(PortPattern, NoCatastrophicBacktracking) {
  const std::string as(1000, 'a');
  const std::vector<std::pair<const char*, bool>> cases = {
      {"(a*)*b", false},      {"(a|aa)+$x", false},
      {"(a|a?)+b", false},    {"(a+)+$", true},
      {"^(a*)*$", true},      {"(x+x+)+y", false},
      {"(.*a){20}", true},    {"((a{0,30}){0,30})*b", false},
      {"[^b]{1000}b", false},
  };
  for (const auto& [text, found] : cases) {
    PortPattern pattern;
    std::string error;
    ASSERT_TRUE(pattern.compile(text, error)) << text << ": " << error;
    EXPECT_EQ(pattern.search(as), found) << text;
  }
}
#endif

// Lines come whole whatever the pieces input arrives in; one longer than the
// limit is reported once, with its start, and skipped to its newline.
TEST(LineReader, BoundedLinesAcrossPieces) {
  const std::string limit(LineReader::kMaxLineBytes, 'L');
  struct Case {
    std::vector<std::string> pieces;
    bool ended;  // input ends after the pieces
    std::vector<std::string> lines;
    std::vector<std::string> tooLong;  // the first 10 bytes of each
  };
  const Case cases[] = {
      {{"set A=1\nset B", "=2\n", "\n"}, false, {"set A=1", "set B=2", ""}, {}},
      {{"last"}, true, {"last"}, {}},
      {{"last"}, false, {}, {}},
      {{limit + "\n", "x\n"}, false, {limit, "x"}, {}},
      {{limit, "\n"}, false, {limit}, {}},
      {{limit + "y\nnext\n"}, false, {"next"}, {"LLLLLLLLLL"}},
      {{"abc", limit, limit, limit, "\nafter\n"}, false, {"after"}, {"abcLLLLLLL"}},
      {{limit, "z"}, true, {}, {"LLLLLLLLLL"}},
      {{limit + "zz\n" + limit + "zz\n"}, false, {}, {"LLLLLLLLLL", "LLLLLLLLLL"}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    LineReader reader;
    std::vector<std::string> lines, tooLong;
    const auto onLine = [&](std::string_view line) { lines.emplace_back(line); };
    const auto onTooLong = [&](std::string_view start) {
      EXPECT_EQ(start.size(), LineReader::kMaxLineBytes) << "case " << i;
      tooLong.emplace_back(start.substr(0, 10));
    };
    for (const std::string& piece : c.pieces) reader.feed(piece, onLine, onTooLong);
    if (c.ended) reader.finish(onLine);
    EXPECT_EQ(lines, c.lines) << "case " << i;
    EXPECT_EQ(tooLong, c.tooLong) << "case " << i;
  }
}

}  // namespace
