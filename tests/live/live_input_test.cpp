// What kvhost live takes from the user besides MIDI, without JACK: port
// patterns (matched as ECMAScript regular expressions are, but never
// backtracking) and standard input cut into bounded lines.
#include <gtest/gtest.h>

#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "line_reader.h"
#include "port_pattern.h"

namespace {

using kvhost::live::LineReader;
using kvhost::live::PortPattern;

// Every pattern finds what std::regex (ECMAScript) finds in every name.
TEST(PortPattern, MatchesAsEcmaScriptDoes) {
  const char* const patterns[] = {"a",
                                  "^a",
                                  "a$",
                                  "a.c",
                                  "[a-c]+x",
                                  "[^a-c]",
                                  "\\d+",
                                  "\\bcap",
                                  "cap\\b",
                                  "\\Bb",
                                  "(ab|cd)*e",
                                  "a{2,3}",
                                  "a{2,}",
                                  "a{2}",
                                  "x?y",
                                  "(?:ab)+",
                                  "^$",
                                  "",
                                  "[]",
                                  "[^]",
                                  "\\.",
                                  "[\\d-]",
                                  "[-a]",
                                  "[a-]",
                                  "a|",
                                  "|a",
                                  "()",
                                  "(a|)b",
                                  "[\\]]",
                                  "a+?b",
                                  ".*",
                                  "^system:(capture|playback)_\\d$",
                                  "Zone [1-4]",
                                  "\\w+:\\w+",
                                  "[\\w.]",
                                  "\\s",
                                  "\\S+",
                                  "(a*)*b",
                                  "(a|b)*c",
                                  "\\x41",
                                  "[\\x41-\\x43]+",
                                  "a{0}b",
                                  "(a{0,2}){2}$",
                                  "\\t"};
  const char* const names[] = {"",
                               "a",
                               "abc",
                               "aac",
                               "xyz",
                               "system:capture_1",
                               "system:playback_12",
                               "capture",
                               "cap",
                               "abe",
                               "cdcde",
                               "aaa",
                               "aa",
                               "y",
                               "ABC",
                               "ababab",
                               "a.c",
                               "-",
                               "]",
                               "Zone 3",
                               "a b",
                               "kvtest_rec:zone_two",
                               "aaab",
                               "bbc",
                               "a\tb"};
  for (const char* text : patterns) {
    PortPattern pattern;
    std::string error;
    ASSERT_TRUE(pattern.compile(text, error)) << text << ": " << error;
    const std::regex reference(text, std::regex::ECMAScript);
    for (const char* name : names)
      EXPECT_EQ(pattern.search(name), std::regex_search(std::string(name), reference))
          << "/" << text << "/ in '" << name << "'";
  }
}

// What is no pattern, or one too large or nested too deep, is refused with
// the reason, never a crash.
TEST(PortPattern, RefusesWithTheReason) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"(", "missing )"},
      {")", "unmatched )"},
      {"a{", "incomplete repetition {"},
      {"a{1", "incomplete repetition {"},
      {"a{2,1}", "repetition {n,m} with m below n"},
      {"*a", "nothing to repeat"},
      {"a**", "nothing to repeat"},
      {"^*", "nothing to repeat"},
      {"[a", "missing ]"},
      {"[b-a]", "range out of order"},
      {"\\", "\\ at the end"},
      {"\\q", "unknown escape"},
      {"\\x4", "\\x needs two hexadecimal digits"},
      {"(a)\\1", "backreferences are not supported"},
      {"(?=a)", "lookaround is not supported"},
      {"(?<a>b)", "lookaround is not supported"},
      {"a{1001}", "repetition count above 1000"},
      {"((a{1000}){1000})", "too large"},
      {"(((a{20}){20}){20})", "too large"},
      {std::string(8000, '('), "groups nested too deep"},
      {std::string(300, '(') + std::string(300, ')'), "groups nested too deep"},
  };
  for (const auto& [text, reason] : cases) {
    PortPattern pattern;
    std::string error;
    EXPECT_FALSE(pattern.compile(text, error)) << text.substr(0, 40);
    EXPECT_EQ(error.rfind(reason, 0), 0u) << text.substr(0, 40) << ": " << error;
  }
  PortPattern deep;
  std::string error;
  EXPECT_TRUE(deep.compile(std::string(150, '(') + "a" + std::string(150, ')'), error)) << error;
  EXPECT_TRUE(deep.search("xa"));
}

// Patterns a backtracking matcher takes exponential time over give their
// answer at once, on names longer than any port's (320 bytes at most).
TEST(PortPattern, NoCatastrophicBacktracking) {
  const std::string as(1000, 'a');
  const std::vector<std::pair<const char*, bool>> cases = {
      {"(a*)*b", false}, {"(a|aa)+$x", false}, {"(a|a?)+b", false}, {"(a+)+$", true},
      {"^(a*)*$", true}, {"(x+x+)+y", false},  {"(.*a){20}", true}, {"((a{0,30}){0,30})*b", false},
  };
  for (const auto& [text, found] : cases) {
    PortPattern pattern;
    std::string error;
    ASSERT_TRUE(pattern.compile(text, error)) << text << ": " << error;
    EXPECT_EQ(pattern.search(as), found) << text;
  }
}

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
