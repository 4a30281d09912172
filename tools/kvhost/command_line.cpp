/*
 * Gives kvhost's command line its own one-line refusals. The validators read numbers with
 * std::from_chars after dropping one leading '+', so they accept only text that CLI11's own
 * conversion would read the same way. They report a value out of range with its bounds written the
 * way a user writes them. failureMessage picks a sentence by the type of the CLI11 error, whether
 * a required item is missing, there are extra words or an argument does not match. It names the
 * chosen subcommand and falls back to CLI11's own text. It reads the parsed App (chosen
 * subcommands, remaining words, option counts), so it applies only after a parse has failed.
 */
#include "command_line.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "message_text.h"

namespace kvhost {
namespace {

std::string inQuotes(const std::string& text) { return "'" + excerpt(text) + "'"; }

// A bound as a user writes it: 10000000, not 1e+07.
std::string boundText(double value) {
  // Whole values below 1e15 print as integers, such as 10000000, and the limit keeps the long long
  // cast in range. Other values use %g, such as 22050.5 or 1e+20.
  if (value == std::floor(value) && std::fabs(value) < 1e15)
    return std::to_string(static_cast<long long>(value));
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// A number's text without a leading '+' ("+5" is 5), or nullopt where
// nothing is left to read or a second sign follows ("+-5").
std::optional<std::string_view> withoutPlus(std::string_view text) {
  // Examples: "+5" gives "5", "+-5" and "++5" give nullopt, "+" and "" give nullopt, and "-5" is
  // kept as it is.
  if (!text.empty() && text[0] == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  return text;
}

struct Decimal {
  enum Kind { none, number, beyondDouble } kind = none;
  double value = 0.0;
};

// The whole of `text` as a decimal number, a leading '+' allowed. Only what
// CLI11's own conversion (strtod and strtoll) reads the same way.
Decimal readDecimal(std::string_view text) {
  Decimal read;
  const std::optional<std::string_view> number = withoutPlus(text);
  if (!number) return read;
  const char* end = number->data() + number->size();
  // std::from_chars takes no leading '+', hence withoutPlus above. It does read "nan", which
  // callers refuse through isnan.
  const auto [stop, error] = std::from_chars(number->data(), end, read.value);
  // Text left over after the number, as in "12abc", leaves the kind at none.
  if (stop != end) return read;
  // A number too large for a double, such as "1e400", is marked beyondDouble instead of being
  // refused as not a number.
  if (error == std::errc::result_out_of_range) read.kind = Decimal::beyondDouble;
  if (error == std::errc()) read.kind = Decimal::number;
  return read;
}

std::string outside(const std::string& text, const std::string& min, const std::string& max,
                    const std::string& unit) {
  return inQuotes(text) + " is not from " + min + " to " + max + (unit.empty() ? "" : " " + unit);
}

// "info, run, validate, live, ports"
std::string commandNames(const CLI::App& top) {
  std::string names;
  // The filter that always returns true lists every subcommand, chosen or not.
  for (const CLI::App* command : top.get_subcommands([](const CLI::App*) { return true; }))
    names += (names.empty() ? "" : ", ") + command->get_name();
  return names;
}

// How an option is written with its value: "--only PIN".
std::string usage(const CLI::Option& option) {
  const std::string value = option.get_type_name();
  return option.get_name() + (value.empty() ? "" : " " + value);
}

std::string inOurWords(const CLI::App& top, const CLI::Error& error) {
  // The error is about the command chosen, or kvhost itself before one is.
  const std::vector<CLI::App*> chosen = top.get_subcommands();
  const CLI::App& command = chosen.empty() ? top : *chosen.front();
  const std::string name = chosen.empty() ? "kvhost" : command.get_name();
  const std::string help = chosen.empty() ? "kvhost --help" : "kvhost " + name + " --help";

  if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
    if (chosen.empty()) {
      // With no command chosen, the first leftover word picks the message: none, a word starting
      // with '-', or any other word.
      const std::vector<std::string> words = top.remaining();
      if (words.empty()) return "give a command: " + commandNames(top);
      if (words.front().rfind('-', 0) == 0)
        return inQuotes(words.front()) +
               " is not an option of kvhost; give a command: " + commandNames(top);
      return inQuotes(words.front()) + " is not a command (commands: " + commandNames(top) + ")";
    }
    // The first required option that was not given is the one named.
    for (const CLI::Option* option : command.get_options())
      if (option->get_required() && option->count() == 0)
        return name + " needs a " + option->get_name() + " (" + help + ")";
  }

  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
    // The chosen command's leftover words are checked before the top level's. With no command
    // chosen, both entries are top.
    for (const CLI::App* app : {&command, &top}) {
      const std::vector<std::string> words = app->remaining();
      if (words.empty()) continue;
      const std::string& word = words.front();
      const std::string where = app == &top ? "kvhost" : app->get_name();
      const std::string appHelp = app == &top ? "kvhost --help" : "kvhost " + where + " --help";
      // A lone "-" is treated as an extra argument, not an option.
      if (word.size() > 1 && word[0] == '-')
        return inQuotes(word) + " is not an option of " + where + " (" + appHelp + " lists them)";
      return inQuotes(word) + " is one argument too many for " + where + " (" + appHelp +
             " shows what it takes)";
    }
  }

  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
    std::vector<const CLI::Option*> options = command.get_options();
    if (&command != &top)
      for (const CLI::Option* option : top.get_options()) options.push_back(option);
    // Given more often than it is taken ...
    for (const CLI::Option* option : options) {
      // Flags expect 0 items, so at least 1 is allowed. For example, --name given twice under the
      // Throw policy has a count of 2 > 1 and is reported.
      const size_t most = static_cast<size_t>(std::max(1, option->get_items_expected_max()));
      if (option->get_multi_option_policy() == CLI::MultiOptionPolicy::Throw &&
          option->count() > most)
        return option->get_name() + " is given " + std::to_string(option->count()) +
               " times; give it once: " + usage(*option);
    }
    // ... or last, without its value: the option CLI11 names.
    const std::string what = error.what();
    // The option is found by the error text starting with its name followed by ':'.
    for (const CLI::Option* option : options)
      if (what.rfind(option->get_name() + ":", 0) == 0)
        return option->get_name() + " needs a value: " + usage(*option);
  }

  // Any other error keeps CLI11's own text.
  return error.what();
}

}  // namespace

// Both bounds are inclusive, NaN is refused, and the text is passed on unchanged. For example,
// "1e4" passes for 0 to 100000.
CLI::Validator numberFrom(double min, double max) {
  return CLI::Validator(
      [min, max](std::string& text) -> std::string {
        const Decimal read = readDecimal(text);
        if (read.kind == Decimal::none || std::isnan(read.value))
          return inQuotes(text) + " is not a number";
        if (read.kind == Decimal::beyondDouble || read.value < min || read.value > max)
          return outside(text, boundText(min), boundText(max), "");
        return {};
      },
      "");
}

CLI::Validator wholeNumberFrom(int64_t min, int64_t max, const std::string& unit) {
  return CLI::Validator(
      [min, max, unit](std::string& text) -> std::string {
        int64_t value = 0;
        bool whole = false;
        bool beyond = false;
        // Plain digits are read first. "010" gives 10, which is written back below, so CLI11 never
        // reads it as octal.
        if (const std::optional<std::string_view> digits = withoutPlus(text)) {
          const char* end = digits->data() + digits->size();
          const auto [stop, error] = std::from_chars(digits->data(), end, value);
          whole = stop == end;
          // Digits too large for int64_t, such as 20 nines, are out of range, not refused as a
          // non-number.
          beyond = whole && error == std::errc::result_out_of_range;
        }
        // "1e3" stops the integer read at 'e', so it is read as a decimal and gives 1000. "60.5"
        // is refused as not whole.
        if (!whole) {
          // Not in digits: a number all the same if it is whole ("1e3", "60.0").
          const Decimal read = readDecimal(text);
          if (read.kind == Decimal::none || std::isnan(read.value))
            return inQuotes(text) + " is not a number";
          if (read.kind == Decimal::number && read.value != std::floor(read.value))
            return inQuotes(text) + " is not a whole number" + (unit.empty() ? "" : " of " + unit);
          // Above 9e15 the value is treated as out of range, which keeps the int64_t cast exact
          // and defined.
          beyond = read.kind == Decimal::beyondDouble || std::fabs(read.value) > 9e15;
          if (!beyond) value = static_cast<int64_t>(read.value);
        }
        if (beyond || value < min || value > max)
          return outside(text, std::to_string(min), std::to_string(max), unit);
        text = std::to_string(value);
        return {};
      },
      "");
}

CLI::Validator flagValue() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        bool value = false;
        // Only text that CLI11 reads as a boolean passes, so a value like --monitor=x is refused.
        if (CLI::detail::lexical_cast(text, value)) return {};
        return "a flag takes no value (" + inQuotes(text) + " given)";
      },
      "");
}

std::string failureMessage(const CLI::App* app, const CLI::Error& error) {
  // app is the top of the command line, whose chosen subcommands decide what the message names.
  return "kvhost: " + oneLine(inOurWords(*app, error)) + "\n";
}

}  // namespace kvhost
