#include "output_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "bad_input.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace kvhost {
namespace {

namespace fs = std::filesystem;

// Why `path` could not be written, from the errno of the attempt, in words
// that say what to change.
std::string whyNotWritten(const std::string& path, int error) {
  std::error_code ignored;
  if (fs::is_directory(path, ignored)) return "it is a folder";
  const fs::path folder = fs::path(path).parent_path();
  switch (error) {
    case ENOENT:
    case ENOTDIR: {
      // A part of the folder's path that is a file, or else the folder missing.
      fs::path part;
      for (const fs::path& name : folder) {
        part /= name;
        if (fs::exists(part, ignored) && !fs::is_directory(part, ignored)) {
          // Appended, not "'" + part.string(): GCC 12 at -O3 warns wrongly
          // (-Wrestrict) about the copy that prepends to a temporary.
          std::string why = "'";
          why += part.string();
          return why + "' is not a folder";
        }
      }
      if (!folder.empty() && !fs::is_directory(folder, ignored))
        return "the folder '" + folder.string() + "' does not exist";
      break;
    }
    case EACCES:
    case EPERM:
      return "permission denied";
    case EROFS:
      return "the file system is read-only";
    case ENOSPC:
      return "no space left on the device";
    default:
      break;
  }
  return std::strerror(error);
}

// Removes the temporaries written so far and throws the reason.
[[noreturn]] void refuse(const std::string& path, const std::string& reason,
                         const std::vector<std::string>& temporaries) {
  for (const std::string& temporary : temporaries) std::remove(temporary.c_str());
  throw BadInput("cannot write '" + path + "': " + reason);
}

}  // namespace

void OutputFiles::commit() {
  for (const auto& [path, content] : files_) {
    std::error_code ignored;
    if (fs::is_directory(path, ignored))
      throw BadInput("cannot write '" + path + "': it is a folder");
  }
  std::vector<std::string> temporaries;
  for (const auto& [path, content] : files_) {
    const std::string temporary = path + ".kvhost-partial";
    errno = 0;
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file) refuse(path, whyNotWritten(path, errno), temporaries);
    temporaries.push_back(temporary);
    const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
    const int writeError = errno;
    if (std::fclose(file) != 0 || !written)
      refuse(path, whyNotWritten(path, written ? errno : writeError), temporaries);
  }
  for (size_t i = 0; i < files_.size(); ++i) {
    const std::string& path = files_[i].first;
#if defined(_WIN32)
    if (MoveFileExA(temporaries[i].c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) == 0)
      refuse(path, std::system_category().message(static_cast<int>(GetLastError())), temporaries);
#else
    if (std::rename(temporaries[i].c_str(), path.c_str()) != 0)
      refuse(path, whyNotWritten(path, errno), temporaries);
#endif
  }
}

}  // namespace kvhost
