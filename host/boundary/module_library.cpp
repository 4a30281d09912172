/*
 * Opens a module library from a file, or wraps two functions already linked into the program, and
 * keeps the two entry points a host needs. load first checks what lies at the path, so a folder, a
 * missing file or a pipe gets its own error text before the platform loader is tried. It then
 * looks up getModuleProperties and makeModule by name. The loader handle lives as long as the
 * ModuleLibrary, and its destructor releases it.
 */
#include "module_library.h"

#include <cstring>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/stat.h>
#endif

namespace kvhost {
namespace {

enum class PathKind { missing, folder, special, file };

// What lies at `path`. Only a regular file is handed to the loader: a pipe or
// a device could block it.
PathKind pathKind(const std::string& path) {
#if defined(_WIN32)
  // Windows has no special kind here: anything that exists and is not a directory counts as a
  // file.
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::missing;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::folder : PathKind::file;
#else
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return PathKind::missing;
  if (S_ISDIR(status.st_mode)) return PathKind::folder;
  return S_ISREG(status.st_mode) ? PathKind::file : PathKind::special;
#endif
}

#if defined(_WIN32)
std::string lastErrorText() {
  const DWORD code = GetLastError();
  char buffer[256] = {};
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, code, 0, buffer, sizeof buffer, nullptr);
  std::string text(buffer, length);
  // Trailing line breaks and periods are trimmed so the text reads cleanly inside the caller's
  // parentheses.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.'))
    text.pop_back();
  // Messages name the file as "%1" when no inserts are given.
  for (size_t at = text.find("%1"); at != std::string::npos; at = text.find("%1"))
    text.replace(at, 2, "the file");
  // FormatMessageA returns 0 when it has no text for the code, leaving text empty, so the number
  // is shown instead.
  if (text.empty()) text = "error " + std::to_string(code);
  return text;
}
#endif

// Looks up an exported function by name; the object-to-function conversion
// is what every loader API requires here.
template <typename Function>
Function findExport(void* handle, const char* name) {
#if defined(_WIN32)
  FARPROC address = GetProcAddress(static_cast<HMODULE>(handle), name);
  Function function = nullptr;
  static_assert(sizeof function == sizeof address);
  // The pointer bits are copied rather than cast; the static_assert stops the build where the two
  // sizes differ.
  std::memcpy(&function, &address, sizeof function);
  return function;
#else
  void* address = dlsym(handle, name);
  Function function = nullptr;
  static_assert(sizeof function == sizeof address);
  std::memcpy(&function, &address, sizeof function);
  return function;
#endif
}

void closeHandle(void* handle) {
  // A null handle is skipped, so a library without one unloads nothing.
  if (handle == nullptr) return;
#if defined(_WIN32)
  FreeLibrary(static_cast<HMODULE>(handle));
#else
  dlclose(handle);
#endif
}

}  // namespace

std::unique_ptr<ModuleLibrary> ModuleLibrary::load(const std::string& path, std::string& error) {
  // error is cleared up front, so a caller sees an empty text on success.
  error.clear();
  switch (pathKind(path)) {
    case PathKind::missing:
      error = "cannot load '" + path + "': no such file";
      return nullptr;
    case PathKind::folder:
      error = "cannot load '" + path + "': it is a folder, not a module library";
      return nullptr;
    case PathKind::special:
      error = "cannot load '" + path + "': not a regular file";
      return nullptr;
    case PathKind::file:
      break;
  }
#if defined(_WIN32)
  void* handle = LoadLibraryA(path.c_str());
  if (handle == nullptr) {
    error = "cannot load '" + path + "': not a module library (" + lastErrorText() + ")";
    return nullptr;
  }
#else
  // RTLD_NOW resolves every symbol at load time, so a missing dependency fails here instead of at
  // a later call; RTLD_LOCAL keeps the library's symbols out of the lookup for later loads.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    error = "cannot load '" + path + "': not a module library (" +
            (reason != nullptr ? reason : "unknown reason") + ")";
    return nullptr;
  }
#endif
  std::unique_ptr<ModuleLibrary> library(new ModuleLibrary());
  library->path_ = path;
  library->handle_ = handle;
  library->getModuleProperties_ =
      findExport<KVGetModulePropertiesFunction>(handle, "getModuleProperties");
  library->makeModule_ = findExport<KVMakeModuleFunction>(handle, "makeModule");
  // getModuleProperties is tested first, so when both are missing the error names it alone.
  const char* missing = library->getModuleProperties_ == nullptr ? "getModuleProperties"
                        : library->makeModule_ == nullptr        ? "makeModule"
                                                                 : nullptr;
  if (missing != nullptr) {
    error = "cannot load '" + path + "': does not export " + missing;
    return nullptr;  // the destructor unloads the library
  }
  return library;
}

std::unique_ptr<ModuleLibrary> ModuleLibrary::linked(
    const std::string& name, KVGetModulePropertiesFunction getModuleProperties,
    KVMakeModuleFunction makeModule) {
  // Either function being null gives null with no error text, unlike load.
  if (getModuleProperties == nullptr || makeModule == nullptr) return nullptr;
  std::unique_ptr<ModuleLibrary> library(new ModuleLibrary());
  library->path_ = name;
  library->getModuleProperties_ = getModuleProperties;
  library->makeModule_ = makeModule;
  return library;
}

ModuleLibrary::~ModuleLibrary() { closeHandle(handle_); }

}  // namespace kvhost
