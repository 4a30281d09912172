#include "module_path.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "bad_input.h"
#include "process.h"
#include "text_fields.h"

namespace kvhost {
namespace {

namespace fs = std::filesystem;

#if defined(_WIN32)
constexpr const char* kLibrarySuffix = ".kvm";
constexpr char kPathListSeparator = ';';
#else
constexpr const char* kLibrarySuffix = ".so";
constexpr char kPathListSeparator = ':';
#endif

}  // namespace

std::string resolveModule(const std::string& name) {
  std::error_code ignored;
  const bool isPath = name.find('/') != std::string::npos || name.find('\\') != std::string::npos;
  if (isPath) {
    if (!fs::exists(name, ignored)) throw BadInput("module '" + name + "' not found");
    return name;
  }
  // modules/ beside this executable, then beside it (as in a release folder),
  // then lib/rv-modules/ under the prefix it is installed in (/usr/bin/kvhost:
  // /usr/lib/rv-modules, as the Debian package lays it out).
  const fs::path home = fs::path(currentExecutable()).parent_path();
  std::vector<std::string> dirs = {(home / "modules").string(), home.string()};
#if !defined(_WIN32)
  dirs.push_back((home.parent_path() / "lib" / "rv-modules").string());
#endif
  if (const char* list = std::getenv("KVHOST_MODULE_PATH")) {
    for (std::string_view dir : splitText(list, kPathListSeparator))
      if (!dir.empty()) dirs.emplace_back(dir);
  }
  std::vector<std::string> fileNames = {name};
  const std::string suffix = kLibrarySuffix;
  if (name.size() < suffix.size() ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
    fileNames.insert(fileNames.begin(), name + suffix);
  for (const std::string& dir : dirs) {
    for (const std::string& file : fileNames) {
      const fs::path candidate = fs::path(dir) / file;
      if (fs::is_regular_file(candidate, ignored)) return candidate.string();
    }
  }
  if (fs::is_regular_file(name, ignored)) return name;
  if (fs::is_directory(name, ignored))
    throw BadInput("module '" + name + "' is a folder, not a module library");
  // A name typed in another case ("rv_keyrange") finds the library of that
  // name in the first folder that holds one; the names of all the libraries
  // found give "did you mean".
  const std::string bare =
      fileNames.size() == 2 ? name : name.substr(0, name.size() - suffix.size());
  std::vector<std::string> known;
  for (const std::string& dir : dirs) {
    std::vector<std::string> here;
    for (fs::directory_iterator it(dir, ignored), end; !ignored && it != end;
         it.increment(ignored)) {
      const std::string file = it->path().filename().string();
      if (file.size() > suffix.size() &&
          file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0 &&
          it->is_regular_file(ignored))
        here.push_back(file.substr(0, file.size() - suffix.size()));
    }
    ignored.clear();
    std::sort(here.begin(), here.end());
    bool ambiguous = false;
    if (const std::string* found = findName(here, bare, ambiguous))
      return (fs::path(dir) / (*found + suffix)).string();
    known.insert(known.end(), here.begin(), here.end());
  }
  // Every place looked in, in order: "looked for X.so and X in A, B and C,
  // then for X in the current folder".
  std::string files;
  for (size_t i = 0; i < fileNames.size(); ++i) files += (i == 0 ? "" : " and ") + fileNames[i];
  std::string folders;
  for (size_t i = 0; i < dirs.size(); ++i)
    folders += (i == 0 ? "" : i + 1 == dirs.size() ? " and " : ", ") + dirs[i];
  throw BadInput("module '" + name + "' not found (looked for " + files + " in " + folders +
                 ", then for " + name + " in the current folder)" + didYouMean(known, bare));
}

std::unique_ptr<ModuleLibrary> loadModule(const std::string& name) {
  std::string error;
  auto library = ModuleLibrary::load(resolveModule(name), error);
  if (!library) throw BadInput(error);
  return library;
}

}  // namespace kvhost
