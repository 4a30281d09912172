/*
 * Replaces every global operator new and delete with versions that forward to malloc and free, or
 * to their aligned forms. While counting is on, they tally allocations, non-null releases and the
 * return address of the first allocation. startCounting clears the shared counters and sets the
 * flag, and stopCounting clears the flag and copies the counters out, so the code under test must
 * run between the two calls. On Windows, countModuleHeapCalls rewrites a loaded module's import
 * slots so that its C runtime and heap calls reach counting wrappers that feed the same counters;
 * elsewhere it returns 0. fileHolding turns an address, such as the first caller, into the file of
 * the loaded image that contains it.
 */
#include "counting_allocator.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(_WIN32)
#include <malloc.h>
#include <windows.h>
#else
#include <dlfcn.h>
#endif

// The replacements must be visible to the dynamic linker, so that module
// libraries bind their operator new and delete to them. <new> declares them
// with default visibility already, which overrides -fvisibility=hidden; the
// attribute says so where it matters.
#if defined(_WIN32)
#define KV_REPLACEMENT
#else
#define KV_REPLACEMENT __attribute__((visibility("default")))
#endif

namespace {

// One thread drives the modules; nothing here needs to be atomic, but the
// flag and counters must not be cached across the calls into a module.
volatile bool counting = false;
volatile uint64_t allocations = 0;
volatile uint64_t releases = 0;
// The pointer itself is volatile, not what it points to.
const void* volatile firstCaller = nullptr;

// The caller is kept only while the count is still zero, so it stays that of the first counted
// allocation: the first new after startCounting sets firstCaller and makes the count 1, and a
// second leaves firstCaller alone and makes it 2.
void noteAllocation(const void* caller) noexcept {
  if (!counting) return;
  if (allocations == 0) firstCaller = caller;
  allocations = allocations + 1;
}

// Any non-null pointer passed to a delete while counting is on counts as a release, whenever it
// was allocated; deleting null counts as nothing.
void noteRelease(const void* pointer) noexcept {
  if (counting && pointer != nullptr) releases = releases + 1;
}

// A zero-byte request becomes one byte, because operator new must return a distinct non-null
// pointer even for size 0, and malloc(0) may return null.
void* allocate(std::size_t size) noexcept { return std::malloc(size == 0 ? 1 : size); }

void* allocateAligned(std::size_t size, std::align_val_t alignment) noexcept {
  const auto align = static_cast<std::size_t>(alignment);
  // Size zero becomes one, which the rounding below lifts to a full alignment: with alignment 16,
  // size 1 becomes (1+15)/16*16 = 16, and size 33 with alignment 32 becomes 64.
  if (size == 0) size = 1;
#if defined(_WIN32)
  // _aligned_malloc takes the size first and the alignment second, and its blocks must go back
  // through _aligned_free, which is why the aligned deletes call releaseAligned.
  return _aligned_malloc(size, align);
#else
  // aligned_alloc wants a size that is a multiple of the alignment.
  return std::aligned_alloc(align, (size + align - 1) / align * align);
#endif
}

void release(void* pointer) noexcept { std::free(pointer); }

// Blocks from aligned_alloc may be returned with free, so only Windows needs a separate call.
void releaseAligned(void* pointer) noexcept {
#if defined(_WIN32)
  _aligned_free(pointer);
#else
  std::free(pointer);
#endif
}

// The throwing forms of new turn a null from the allocator into std::bad_alloc; the nothrow forms
// return the null as it is.
void* orThrow(void* pointer) {
  if (pointer == nullptr) throw std::bad_alloc();
  return pointer;
}

}  // namespace

// The macro is expanded inside each replacement or wrapper, so level 0 is the return address into
// the code that called it, not into noteAllocation.
#define KV_CALLER __builtin_return_address(0)

// The allocation is noted before malloc runs, so an attempt that fails and throws is still
// counted.
KV_REPLACEMENT void* operator new(std::size_t size) {
  noteAllocation(KV_CALLER);
  return orThrow(allocate(size));
}
KV_REPLACEMENT void* operator new[](std::size_t size) {
  noteAllocation(KV_CALLER);
  return orThrow(allocate(size));
}
// On failure this returns null instead of throwing, and the attempt is counted either way.
KV_REPLACEMENT void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  noteAllocation(KV_CALLER);
  return allocate(size);
}
KV_REPLACEMENT void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  noteAllocation(KV_CALLER);
  return allocate(size);
}
KV_REPLACEMENT void* operator new(std::size_t size, std::align_val_t alignment) {
  noteAllocation(KV_CALLER);
  return orThrow(allocateAligned(size, alignment));
}
KV_REPLACEMENT void* operator new[](std::size_t size, std::align_val_t alignment) {
  noteAllocation(KV_CALLER);
  return orThrow(allocateAligned(size, alignment));
}
KV_REPLACEMENT void* operator new(std::size_t size, std::align_val_t alignment,
                                  const std::nothrow_t&) noexcept {
  noteAllocation(KV_CALLER);
  return allocateAligned(size, alignment);
}
KV_REPLACEMENT void* operator new[](std::size_t size, std::align_val_t alignment,
                                    const std::nothrow_t&) noexcept {
  noteAllocation(KV_CALLER);
  return allocateAligned(size, alignment);
}

// Each delete form notes the release before freeing. The size and nothrow arguments are ignored
// because free needs neither.
KV_REPLACEMENT void operator delete(void* pointer) noexcept {
  noteRelease(pointer);
  release(pointer);
}
KV_REPLACEMENT void operator delete[](void* pointer) noexcept {
  noteRelease(pointer);
  release(pointer);
}
KV_REPLACEMENT void operator delete(void* pointer, std::size_t) noexcept {
  noteRelease(pointer);
  release(pointer);
}
KV_REPLACEMENT void operator delete[](void* pointer, std::size_t) noexcept {
  noteRelease(pointer);
  release(pointer);
}
KV_REPLACEMENT void operator delete(void* pointer, const std::nothrow_t&) noexcept {
  noteRelease(pointer);
  release(pointer);
}
KV_REPLACEMENT void operator delete[](void* pointer, const std::nothrow_t&) noexcept {
  noteRelease(pointer);
  release(pointer);
}
// Aligned deletes pair with the aligned forms of new and must reach releaseAligned, which matters
// on Windows.
KV_REPLACEMENT void operator delete(void* pointer, std::align_val_t) noexcept {
  noteRelease(pointer);
  releaseAligned(pointer);
}
KV_REPLACEMENT void operator delete[](void* pointer, std::align_val_t) noexcept {
  noteRelease(pointer);
  releaseAligned(pointer);
}
KV_REPLACEMENT void operator delete(void* pointer, std::size_t, std::align_val_t) noexcept {
  noteRelease(pointer);
  releaseAligned(pointer);
}
KV_REPLACEMENT void operator delete[](void* pointer, std::size_t, std::align_val_t) noexcept {
  noteRelease(pointer);
  releaseAligned(pointer);
}
KV_REPLACEMENT void operator delete(void* pointer, std::align_val_t,
                                    const std::nothrow_t&) noexcept {
  noteRelease(pointer);
  releaseAligned(pointer);
}
KV_REPLACEMENT void operator delete[](void* pointer, std::align_val_t,
                                      const std::nothrow_t&) noexcept {
  noteRelease(pointer);
  releaseAligned(pointer);
}

namespace kvalloc {

// The counters are cleared before the flag turns on, so nothing from an earlier run is carried
// into this one.
void startCounting() {
  allocations = 0;
  releases = 0;
  firstCaller = nullptr;
  counting = true;
}

// The flag turns off first, so copying the values out cannot change them. Called without
// startCounting, it returns the previous run's values, or zeros.
Counts stopCounting() {
  counting = false;
  Counts counts;
  counts.allocations = allocations;
  counts.releases = releases;
  counts.firstCaller = firstCaller;
  return counts;
}

#if defined(_WIN32)

// FROM_ADDRESS treats the pointer as an address inside a module rather than as a name, and
// UNCHANGED_REFCOUNT means no FreeLibrary is owed. A null address, or one outside any module,
// yields an empty string.
std::string fileHolding(const void* address) {
  HMODULE module = nullptr;
  if (address == nullptr || !GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                                    GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                                static_cast<LPCSTR>(address), &module)) {
    return {};
  }
  // The buffer is zero-filled, so an empty string comes back if GetModuleFileNameA fails.
  char path[MAX_PATH] = {};
  GetModuleFileNameA(module, path, MAX_PATH);
  return path;
}

namespace {

// The module's C runtime and heap calls, counted and passed on to the same
// functions this program imports.
void* __cdecl countingMalloc(std::size_t size) {
  // These wrappers are reached through the module's rewritten import slots, so KV_CALLER is an
  // address in the module's code.
  noteAllocation(KV_CALLER);
  return std::malloc(size);
}
void* __cdecl countingCalloc(std::size_t count, std::size_t size) {
  noteAllocation(KV_CALLER);
  return std::calloc(count, size);
}
// Each realloc counts as one allocation, whether it grows, shrinks or starts from null; any block
// it gives back is not counted as a release.
void* __cdecl countingRealloc(void* pointer, std::size_t size) {
  noteAllocation(KV_CALLER);
  return std::realloc(pointer, size);
}
void __cdecl countingFree(void* pointer) {
  noteRelease(pointer);
  std::free(pointer);
}
void* __cdecl countingAlignedMalloc(std::size_t size, std::size_t alignment) {
  noteAllocation(KV_CALLER);
  return _aligned_malloc(size, alignment);
}
void* __cdecl countingAlignedRealloc(void* pointer, std::size_t size, std::size_t alignment) {
  noteAllocation(KV_CALLER);
  return _aligned_realloc(pointer, size, alignment);
}
void __cdecl countingAlignedFree(void* pointer) {
  noteRelease(pointer);
  _aligned_free(pointer);
}
LPVOID WINAPI countingHeapAlloc(HANDLE heap, DWORD flags, SIZE_T size) {
  noteAllocation(KV_CALLER);
  return HeapAlloc(heap, flags, size);
}
LPVOID WINAPI countingHeapReAlloc(HANDLE heap, DWORD flags, LPVOID pointer, SIZE_T size) {
  noteAllocation(KV_CALLER);
  return HeapReAlloc(heap, flags, pointer, size);
}
BOOL WINAPI countingHeapFree(HANDLE heap, DWORD flags, LPVOID pointer) {
  noteRelease(pointer);
  return HeapFree(heap, flags, pointer);
}

// Pairs an imported function name with the address to write into that import's slot.
struct Redirect {
  const char* name;
  ULONG_PTR wrapper;
};

const Redirect redirects[] = {
    {"malloc", reinterpret_cast<ULONG_PTR>(&countingMalloc)},
    {"calloc", reinterpret_cast<ULONG_PTR>(&countingCalloc)},
    {"realloc", reinterpret_cast<ULONG_PTR>(&countingRealloc)},
    {"free", reinterpret_cast<ULONG_PTR>(&countingFree)},
    {"_aligned_malloc", reinterpret_cast<ULONG_PTR>(&countingAlignedMalloc)},
    {"_aligned_realloc", reinterpret_cast<ULONG_PTR>(&countingAlignedRealloc)},
    {"_aligned_free", reinterpret_cast<ULONG_PTR>(&countingAlignedFree)},
    {"HeapAlloc", reinterpret_cast<ULONG_PTR>(&countingHeapAlloc)},
    {"HeapReAlloc", reinterpret_cast<ULONG_PTR>(&countingHeapReAlloc)},
    {"HeapFree", reinterpret_cast<ULONG_PTR>(&countingHeapFree)},
};

// Linear search by exact name; it returns 0 for a name not in the table, and the caller then
// leaves that import alone.
ULONG_PTR wrapperFor(const char* name) {
  for (const Redirect& redirect : redirects) {
    if (std::strcmp(name, redirect.name) == 0) return redirect.wrapper;
  }
  return 0;
}

}  // namespace

// Finds the module that contains anyFunction and walks its PE import directory, one library
// descriptor at a time until a descriptor with a zero name. Within each library it steps the name
// table and the parallel address table together, one slot per import.
int countModuleHeapCalls(const void* anyFunction) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCSTR>(anyFunction), &module)) {
    return 0;
  }
  auto* base = reinterpret_cast<unsigned char*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return 0;
  int redirected = 0;
  for (auto* library = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       library->Name != 0; ++library) {
    // Falls back to FirstThunk for names when the library has no separate name table.
    const DWORD namesAt =
        library->OriginalFirstThunk != 0 ? library->OriginalFirstThunk : library->FirstThunk;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + namesAt);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + library->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      // Imports by ordinal carry no name to match, so they are skipped.
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* byName =
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      // Matching goes by function name alone, so a listed name is redirected whichever library it
      // is imported from.
      const ULONG_PTR wrapper = wrapperFor(reinterpret_cast<const char*>(byName->Name));
      if (wrapper == 0) continue;
      DWORD protection = 0;
      // The slot is made writable for the single write, then its old protection is restored. If
      // the first change fails, the slot keeps its target and is not counted.
      if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE,
                          &protection)) {
        continue;
      }
      slots->u1.Function = wrapper;
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection, &protection);
      // Calling this again on the same module writes the same wrappers again and counts them
      // again, since matching goes by name, not by the slot's current value.
      ++redirected;
    }
  }
  return redirected;
}

#else

// dladdr returns 0 when the address lies in no loaded object, and that case yields an empty
// string.
std::string fileHolding(const void* address) {
  Dl_info info{};
  if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
  return info.dli_fname;
}

// Other platforms have nothing to redirect, so this always reports 0.
int countModuleHeapCalls(const void*) { return 0; }

#endif

}  // namespace kvalloc
