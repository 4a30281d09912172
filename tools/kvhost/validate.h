// `kvhost validate`: checks a module library against the rules of the module
// format. Every check runs in a child process of its own (this executable,
// started again with the hidden option --run-check), so a module that crashes
// or hangs fails that one check and the run goes on.
#pragma once

#include <string>
#include <vector>

namespace kvhost {

// Names of every check, in the order they run.
std::vector<std::string> checkNames();

// Runs every check on each library (resolved paths; `shownNames` as the user
// gave them) and prints one line per check and a summary line per library.
// Returns 0 when every check passed, 1 otherwise.
int validateModules(const std::vector<std::string>& paths,
                    const std::vector<std::string>& shownNames, bool trace);

// The child side of one check: runs it and prints its trace (when asked) and
// a last line "!detail <why it failed>". Exit status 0 passed, 42 failed,
// 2 for an unknown check name.
int runCheckChild(const std::string& check, const std::string& path, bool trace);

inline constexpr int kCheckFailed = 42;

}  // namespace kvhost
