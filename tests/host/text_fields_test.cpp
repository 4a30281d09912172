// Splitting lists and reading numbers: whole texts only, signs, limits.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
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

// PIN=VALUE and PIN=PORT: split at the first '=', the name never empty.
TEST(TextFields, AssignmentsSplitAtTheFirstEquals) {
  struct Case {
    const char* text;
    bool split;
    const char* name;
    const char* value;
  };
  const Case cases[] = {
      {"Mode=Lowest", true, "Mode", "Lowest"},
      {"MIDI Out=synth:in=1", true, "MIDI Out", "synth:in=1"},
      {"A=", true, "A", ""},
      {"=5", false, "", ""},
      {"Mode", false, "", ""},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    std::string_view name = "unset", value = "unset";
    EXPECT_EQ(kvhost::splitAssignment(c.text, name, value), c.split) << c.text;
    if (c.split) {
      EXPECT_EQ(name, c.name) << c.text;
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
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

// The event list's numbers: hexadecimal after the sign, and a range; the
// most negative number reads in both bases, one beyond either end in none.
TEST(TextFields, IntegersInARangeAndInHexadecimal) {
  using kvhost::IntegerBase;
  struct Case {
    const char* text;
    long long low, high;
    IntegerBase base;
    bool read;
    long long value;
  };
  const auto hex = IntegerBase::decimalOrHex, dec = IntegerBase::decimal;
  const Case cases[] = {
      {"0x1F", 0, 255, hex, true, 31},
      {"0X1f", 0, 255, hex, true, 31},
      {"-0x10", -16, 0, hex, true, -16},
      {"+0x10", 0, 16, hex, true, 16},
      {"0x10", 0, 255, dec, false, 0},
      {"0x", 0, 255, hex, false, 0},
      {"0x-1", -1, 255, hex, false, 0},
      {"-+1", -1, 255, hex, false, 0},
      {"0xG", 0, 255, hex, false, 0},
      {"000000000000000127", 0, 127, hex, true, 127},
      {"128", 0, 127, dec, false, 0},
      {"-1", 0, 127, dec, false, 0},
      {"0xFFFFFFFF", 0, UINT32_MAX, hex, true, UINT32_MAX},
      {"0x100000000", 0, UINT32_MAX, hex, false, 0},
      {"-9223372036854775808", LLONG_MIN, 0, dec, true, LLONG_MIN},
      {"-0x8000000000000000", LLONG_MIN, 0, hex, true, LLONG_MIN},
      {"0x8000000000000000", LLONG_MIN, LLONG_MAX, hex, false, 0},
      {"-9223372036854775809", LLONG_MIN, LLONG_MAX, dec, false, 0},
  };
  for (const Case& c : cases) {
    long long value = 7;
    EXPECT_EQ(parseInteger(c.text, c.low, c.high, value, c.base), c.read) << "'" << c.text << "'";
    EXPECT_EQ(value, c.read ? c.value : 7) << c.text;
  }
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
