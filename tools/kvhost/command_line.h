// What kvhost's command line says when it refuses something, in kvhost's
// own words rather than CLI11's: validators for its numbers and flags, and
// the failure message for what CLI11 itself finds (a command that is not
// one, an option given twice or without its value, a word too many).
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>

namespace kvhost {

// A number from `min` to `max`, written in decimal ("44100", "1e4", "22050.5").
CLI::Validator numberFrom(double min, double max);

// A whole number from `min` to `max`, in decimal digits; `unit` ("seconds")
// follows the number in what it says. Written back without leading zeros, so
// that CLI11 does not read "010" as octal.
CLI::Validator wholeNumberFrom(int64_t min, int64_t max, const std::string& unit = "");

// For a flag: refuses a value it cannot take (--list=x).
CLI::Validator flagValue();

// The line for a parse error of `app` (the top of the command line), for
// App::failure_message: "kvhost: ...", one line with its newline.
std::string failureMessage(const CLI::App* app, const CLI::Error& error);

}  // namespace kvhost
