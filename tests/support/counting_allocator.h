// Counts every heap allocation and release made while counting is on.
//
// The replaced global operator new and delete (every form: plain, array,
// nothrow, aligned, sized) live in this test executable. On Linux a module
// library takes operator new from the C++ runtime shared library, so the
// dynamic linker binds its calls to the executable's replacement: the counter
// sees the module's allocations too. A Windows module carries its own static
// C++ runtime, whose operator new calls the C runtime's malloc; there
// countModuleHeapCalls() redirects the module's imports of the C runtime's
// allocation functions to counting wrappers.
#pragma once

#include <cstdint>
#include <string>

namespace kvalloc {

struct Counts {
  uint64_t allocations = 0;
  uint64_t releases = 0;
  // Where the first allocation while counting was made: an address in the
  // code that called operator new or malloc.
  const void* firstCaller = nullptr;
};

// Starts counting from zero.
void startCounting();
// Stops counting and returns what was counted.
Counts stopCounting();

// The file of the loaded library or program that holds `address`, for
// failure messages; empty when unknown.
std::string fileHolding(const void* address);

// Windows: redirects the allocation functions the module library holding
// `anyFunction` imports from the C runtime (and HeapAlloc and friends) to
// counting wrappers. Returns how many imports were redirected. Elsewhere it
// does nothing and returns 0: operator new is counted already.
int countModuleHeapCalls(const void* anyFunction);

}  // namespace kvalloc
