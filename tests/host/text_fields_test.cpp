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

// A text with n separators gives n + 1 pieces, empty ones kept, so an empty text is one empty
// piece rather than none and a lone separator is two.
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
  // "MIDI Out=synth:in=1" shows that later '=' signs stay in the value; "A=" is accepted with an
  // empty value, while "=5" is refused because its name would be empty.
  const Case cases[] = {
      {"Mode=Lowest", true, "Mode", "Lowest"},
      {"MIDI Out=synth:in=1", true, "MIDI Out", "synth:in=1"},
      {"A=", true, "A", ""},
      {"=5", false, "", ""},
      {"Mode", false, "", ""},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    // Name and value are compared only when the split succeeds, so what a refusal leaves in them
    // is not tested.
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
    // The value starts at zero, but it is checked only for texts that read, as in the cases of the
    // next test.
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
  // One leading sign at most, digits only, with no spaces at either end; "9223372036854775808" is
  // LLONG_MAX plus one and is refused rather than wrapped.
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
  // With decimalOrHex a "0x" or "0X" prefix may follow the sign; with decimal the same text is
  // refused.
  const auto hex = IntegerBase::decimalOrHex, dec = IntegerBase::decimal;
  // The sign must come before the prefix ("0x-1" fails), and leading zeros do not count against
  // the range, so the 18-digit "000000000000000127" reads as 127. "-0x8000000000000000" is -2^63
  // and reads, while "0x8000000000000000" is 2^63, one above LLONG_MAX, and is refused even with
  // the widest range.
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
    // The value starts at 7, so each refusal is shown to leave it untouched: the check below
    // expects 7 whenever the text is not read.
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
  // A leading point and an exponent are accepted; "1e99" is beyond the largest float and is
  // refused, as are "inf" and "nan", so only finite values get through.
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

// Names as people type them: exact first, then but for case unless that is
// ambiguous; and the nearest name for "did you mean", only when it is near.
TEST(TextFields, NamesInAnyCaseAndTheNearestName) {
  // "Mode" and "MODE" differ only in case: each is found by its exact spelling, but "mode" matches
  // both in any case and so finds nothing and is ambiguous.
  const std::vector<std::string> names = {"Zone 1", "Zone 2", "Mode", "MODE", "rv_Keyrange"};
  // One flag is shared by every lookup, and the case after "mode" expects false again, so each
  // call must set it, not only raise it.
  bool ambiguous = false;
  struct Find {
    const char* wanted;
    const char* found;  // null: none
    bool ambiguous;
  };
  for (const Find& c :
       {Find{"Zone 1", "Zone 1", false}, Find{"zone 2", "Zone 2", false},
        Find{"MODE", "MODE", false}, Find{"Mode", "Mode", false}, Find{"mode", nullptr, true},
        Find{"Zone 3", nullptr, false}, Find{"", nullptr, false}}) {
    // A null result and a null expectation both become "(none)", so a miss compares and prints
    // like a found name.
    const std::string* found = kvhost::findName(names, c.wanted, ambiguous);
    EXPECT_EQ(found == nullptr ? "(none)" : *found, c.found == nullptr ? "(none)" : c.found)
        << c.wanted;
    EXPECT_EQ(ambiguous, c.ambiguous) << c.wanted;
  }
  struct Near {
    const char* wanted;
    const char* nearest;
  };
  // "keyrange" still reaches "rv_Keyrange" despite the missing prefix; "Volume" and "x" are too
  // far from every name and give an empty text. "Zone 1" and "Zone 2" are equally near "zone 3",
  // and the test expects "Zone 1".
  for (const Near& c : {Near{"Zone1", "Zone 1"}, Near{"zone 3", "Zone 1"}, Near{"Mdoe", "Mode"},
                        Near{"rv_Keyrang", "rv_Keyrange"}, Near{"keyrange", "rv_Keyrange"},
                        Near{"Volume", ""}, Near{"x", ""}, Near{"", ""}})
    EXPECT_EQ(kvhost::nearestName(names, c.wanted), c.nearest) << c.wanted;
  // The hint comes ready to append to an error line, and it is empty when no name is near.
  EXPECT_EQ(kvhost::didYouMean(names, "Mdoe"), ": did you mean 'Mode'?");
  EXPECT_EQ(kvhost::didYouMean(names, "Volume"), "");
  // A text longer than any name is not compared at all.
  EXPECT_EQ(kvhost::nearestName(names, std::string(10000, 'a')), "");
}
