// Splitting lists and reading numbers: whole texts only, signs, limits.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "text_fields.h"

namespace {

using kvhost::parseFloat;
using kvhost::parseInteger;
using kvhost::splitText;

TEST(TextFields, SplitKeepsEmptyPieces) {
  using Pieces = std::vector<std::string_view>;
  EXPECT_EQ(splitText("a,,b", ','), (Pieces{"a", "", "b"}));
  EXPECT_EQ(splitText("", ','), (Pieces{""}));
  EXPECT_EQ(splitText(",", ','), (Pieces{"", ""}));
  EXPECT_EQ(splitText("one", ','), (Pieces{"one"}));
}

// Each text is read, or refused, by `parse` as the case says.
template <typename Number, typename Case>
void expectReads(bool (*parse)(std::string_view, Number&), const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    Number value{};
    EXPECT_EQ(parse(c.text, value), c.read) << "'" << c.text << "'";
    if (c.read) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

TEST(TextFields, IntegersAreWholeSignedDecimalTexts) {
  struct Case {
    const char* text;
    bool read;
    long long value;
  };
  expectReads<long long, Case>(parseInteger, {
                                                 {"0", true, 0},
                                                 {"-17", true, -17},
                                                 {"+5", true, 5},
                                                 {"9223372036854775807", true, LLONG_MAX},
                                                 {"9223372036854775808", false, 0},
                                                 {"", false, 0},
                                                 {"+", false, 0},
                                                 {"-", false, 0},
                                                 {"+-5", false, 0},
                                                 {"++5", false, 0},
                                                 {" 5", false, 0},
                                                 {"5 ", false, 0},
                                                 {"0x10", false, 0},
                                                 {"1.5", false, 0},
                                             });
}

TEST(TextFields, FloatsAreWholeFiniteDecimalTexts) {
  struct Case {
    const char* text;
    bool read;
    float value;
  };
  expectReads<float, Case>(parseFloat, {
                                           {"1.5", true, 1.5f},
                                           {"-2", true, -2.0f},
                                           {"+0.25", true, 0.25f},
                                           {"1e3", true, 1000.0f},
                                           {".5", true, 0.5f},
                                           {"", false, 0},
                                           {"1e99", false, 0},
                                           {"inf", false, 0},
                                           {"nan", false, 0},
                                           {"1.5x", false, 0},
                                           {" 1", false, 0},
                                           {"+-1", false, 0},
                                       });
}

}  // namespace
