#include "output_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "bad_input.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace kvhost {

void OutputFiles::commit() {
  std::vector<std::string> temporaries;
  auto removeAll = [&] {
    for (const std::string& t : temporaries) std::remove(t.c_str());
  };
  for (const auto& [path, content] : files_) {
    const std::string temporary = path + ".kvhost-partial";
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file) {
      const std::string reason = std::strerror(errno);
      removeAll();
      throw BadInput("cannot write '" + path + "': " + reason);
    }
    temporaries.push_back(temporary);
    const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
    if (std::fclose(file) != 0 || !written) {
      removeAll();
      throw BadInput("cannot write '" + path + "'");
    }
  }
  for (size_t i = 0; i < files_.size(); ++i) {
#if defined(_WIN32)
    const bool moved = MoveFileExA(temporaries[i].c_str(), files_[i].first.c_str(),
                                   MOVEFILE_REPLACE_EXISTING) != 0;
#else
    const bool moved = std::rename(temporaries[i].c_str(), files_[i].first.c_str()) == 0;
#endif
    if (!moved) {
      removeAll();
      throw BadInput("cannot write '" + files_[i].first + "'");
    }
  }
}

}  // namespace kvhost
