// Output files written all or nothing.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kvhost {

// Writes every file to a temporary name first and renames them all only
// when every one was written completely.
class OutputFiles {
 public:
  void add(const std::string& path, const std::string& content) {
    files_.push_back({path, content});
  }
  // Writes them; throws BadInput naming the file that cannot be written, and
  // leaves none of them behind then.
  void commit();

 private:
  std::vector<std::pair<std::string, std::string>> files_;
};

}  // namespace kvhost
