// `kvhost validate`: runs the checks on module libraries, each check in a
// child process of its own, and reports one line per check and a summary
// per library, or with --json one machine-readable report.
#include <array>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <regex>

#include "bad_input.h"
#include "check_runner.h"
#include "command.h"
#include "command_line.h"
#include "module_path.h"

namespace kvhost {
namespace {

using validate::Check;
using validate::CheckResult;
using validate::Status;
using validate::statusWord;

// Filled in by the option bindings in addValidateCommand and read once by runValidate; an empty
// `only` means every check, and `timeoutSeconds` is held to 1 through 86400 by the --timeout
// transform.
struct ValidateOptions {
  std::vector<std::string> modules;
  bool trace = false;
  bool list = false;
  bool json = false;
  std::string only;
  int timeoutSeconds = 300;
};

// The checks whose names the --only pattern (a regular expression) matches
// anywhere, in their usual order.
std::vector<Check> chosenChecks(const std::string& pattern) {
  const std::vector<Check> checks = validate::allChecks();
  // An empty pattern skips regex compilation and returns the full list unfiltered.
  if (pattern.empty()) return checks;
  std::regex expression;
  try {
    // A malformed pattern makes the constructor throw std::regex_error, which is rethrown as
    // BadInput carrying the library's message.
    expression = std::regex(pattern, std::regex::ECMAScript);
  } catch (const std::regex_error& e) {
    throw BadInput("--only '" + pattern + "' is not a regular expression (" + e.what() + ")");
  }
  std::vector<Check> chosen;
  for (const Check& check : checks)
    if (std::regex_search(check.name, expression)) chosen.push_back(check);
  // A pattern that selects nothing is treated as a usage error rather than an empty, trivially
  // passing run.
  if (chosen.empty())
    throw BadInput("--only '" + pattern + "' matches no check (kvhost validate --list names them)");
  return chosen;
}

int listChecks() {
  const std::vector<Check> checks = validate::allChecks();
  size_t width = 0;
  // The longest name sets the padding width so every description starts in the same column.
  for (const Check& check : checks) width = std::max(width, std::string(check.name).size());
  for (const Check& check : checks)
    std::printf("%-*s  %s\n", static_cast<int>(width), check.name, check.description);
  return 0;
}

// Prints one indented status line and flushes after each check, so progress shows while later
// checks are still running; the detail suffix appears only when non-empty.
void printResult(const CheckResult& result, bool trace) {
  if (result.detail.empty()) {
    std::printf("  %s %s\n", statusWord(result.status), result.name.c_str());
  } else {
    std::printf("  %s %s: %s\n", statusWord(result.status), result.name.c_str(),
                result.detail.c_str());
  }
  if (trace) {
    // With tracing, the recorded trace lines follow indented four spaces, then the check's
    // captured output verbatim.
    for (const std::string& line : result.trace) std::printf("    %s\n", line.c_str());
    std::fputs(result.output.c_str(), stdout);
  }
  std::fflush(stdout);
}

int runValidate(const ValidateOptions& options) {
  if (options.list) return listChecks();
  // --list is handled first, so it needs no MODULE.
  if (options.modules.empty()) throw BadInput("validate: give at least one MODULE (or --list)");
  const std::vector<Check> checks = chosenChecks(options.only);
  std::vector<std::string> paths;
  // Every name is resolved before the first check runs; `paths[m]` stays aligned with
  // `options.modules[m]`.
  for (const std::string& name : options.modules) paths.push_back(resolveModule(name));

  const validate::ResultFolder folder;
  nlohmann::json report = {{"modules", nlohmann::json::array()}};
  bool anyBroken = false;
  for (size_t m = 0; m < paths.size(); ++m) {
    const std::string& shown = options.modules[m];
    if (!options.json) {
      // The resolved path is shown in parentheses only when resolution changed what the user
      // typed.
      if (shown == paths[m]) {
        std::printf("%s\n", paths[m].c_str());
      } else {
        std::printf("%s (%s)\n", shown.c_str(), paths[m].c_str());
      }
      std::fflush(stdout);
    }
    // One counter per status, indexed by the status's numeric value.
    std::array<int, validate::kStatusCount> counts{};
    nlohmann::json results = nlohmann::json::array();
    bool loaded = true;
    for (const Check& check : checks) {
      CheckResult result;
      // Once the library is known not to load, later checks are recorded as skipped without
      // running a child process.
      if (!loaded) {
        result.name = check.name;
        result.status = Status::skipped;
        result.detail = "the library did not load (see exports)";
      } else {
        result = validate::runCheck(check, paths[m], folder, options.trace, options.timeoutSeconds);
      }
      // Only the check named "exports" can clear `loaded`, and any status but passed does so;
      // checks ordered before it still run normally.
      if (result.name == "exports" && result.status != Status::passed) loaded = false;
      ++counts[static_cast<size_t>(result.status)];
      if (options.json) {
        nlohmann::json entry = {{"name", result.name},
                                {"status", validate::statusText(result.status)},
                                {"details", result.detail},
                                {"duration", result.seconds}};
        if (options.trace) entry["trace"] = result.trace;
        results.push_back(entry);
      } else {
        printResult(result, options.trace);
      }
    }
    // Only failed, crashed and timed-out results make a library broken; passed and skipped never
    // do.
    const int broken = counts[static_cast<size_t>(Status::failed)] +
                       counts[static_cast<size_t>(Status::crashed)] +
                       counts[static_cast<size_t>(Status::timedOut)];
    // Accumulates across libraries and decides the exit status of 1 or 0.
    anyBroken = anyBroken || broken > 0;
    if (options.json) {
      // The summary holds the total under "checks" plus one count keyed by each status's text.
      nlohmann::json summary = {{"checks", checks.size()}};
      for (int s = 0; s < validate::kStatusCount; ++s)
        summary[validate::statusText(static_cast<Status>(s))] = counts[static_cast<size_t>(s)];
      report["modules"].push_back({{"module", shown},
                                   {"path", paths[m]},
                                   {"passed", broken == 0},
                                   {"checks", results},
                                   {"summary", summary}});
    } else {
      // With status texts A and B and counts 3 and 1 this builds "mylib: 4 checks: 3 A, 1 B"; the
      // first count follows ": ", the rest ", ".
      std::string line = shown + ": " + std::to_string(checks.size()) + " checks";
      for (int s = 0; s < validate::kStatusCount; ++s)
        line += std::string(s == 0 ? ": " : ", ") + std::to_string(counts[static_cast<size_t>(s)]) +
                " " + validate::statusText(static_cast<Status>(s));
      std::printf("%s\n", line.c_str());
      std::fflush(stdout);
    }
  }
  if (options.json) {
    // The JSON report is written only after every library has been checked, so nothing reaches
    // standard output earlier in this mode.
    report["passed"] = !anyBroken;
    const std::string text = report.dump(2) + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }
  return anyBroken ? 1 : 0;
}

}  // namespace

Command addValidateCommand(CLI::App& app) {
  // Shared ownership keeps the options alive after this function returns, since the run callback
  // captures the pointer.
  auto options = std::make_shared<ValidateOptions>();
  CLI::App* command = app.add_subcommand(
      "validate",
      "Check module libraries against the module format, each check in a process of its own");
  command->add_option("MODULE", options->modules, "Module libraries: paths or bare names");
  command->add_flag("--list", options->list, "Print every check's name and description")
      ->check(flagValue());
  command
      ->add_option("--only", options->only,
                   "Run only the checks whose names match PATTERN, a regular expression "
                   "searched anywhere in the name (a plain word matches as a substring: "
                   "'midi', '^pin-', 'exports|descriptor')")
      ->type_name("PATTERN");
  command
      ->add_flag("--json", options->json,
                 "Write a JSON report to standard output: per module each check's name, "
                 "status, details and duration in seconds")
      ->check(flagValue());
  command
      ->add_option("--timeout", options->timeoutSeconds,
                   "Whole seconds, 1 to 86400, a check may run before it is killed and counts "
                   "as timed out (default 300)")
      ->type_name("SECONDS")
      ->transform(wholeNumberFrom(1, 86400, "seconds"));
  command->add_flag("--trace", options->trace, "Print every call across the boundary")
      ->check(flagValue());
  // Pairs the subcommand with its runner; runValidate's return value becomes the command's exit
  // status.
  return {command, [options] { return runValidate(*options); }};
}

}  // namespace kvhost
