// The packet fuzzers link only the packet code and the framework, not the
// whole session layer: the layer's log handle is defined here (left unset, so
// nothing is logged). Targets linking the session library build this file
// with FUZZ_WITH_SESSION_LIBRARY, which leaves the handle to the library.
#include "fuzzsupport.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "framework/modulelog.h"

#ifndef FUZZ_WITH_SESSION_LIBRARY
namespace WNET_NETWORK {
ModuleLogHandle g_sessionLog;
}
#endif

namespace fuzz_support {

void Check(bool condition) {
  if (!condition) std::abort();
}

CMemoryAllocator* Allocator() {
  static CMemoryAllocator* alloc = [] {
    auto* a = new CMemoryAllocator(nullptr, nullptr);
    a->NonDelegatingAddRef();
    a->Init(128, 0x40000, 2);
    return a;
  }();
  return alloc;
}

const std::string& TempFolder() {
  // Never destroyed, so that the removal at exit can still name it.
  static const std::string* folder = [] {
    // In memory when it can be: the readers' writers sync their files, which
    // on a disk would slow each run down to a few a second.
    char shm[] = "/dev/shm/korvana-fuzz-XXXXXX";
    char tmpl[] = "/tmp/korvana-fuzz-XXXXXX";
    const char* made = ::mkdtemp(shm);
    if (made == nullptr) made = ::mkdtemp(tmpl);
    Check(made != nullptr);
    // Gone when the fuzzer ends (a crash leaves it for the inquiry).
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(TempFolder(), ignored);
    });
    return new std::string(std::string(made) + "/");
  }();
  return *folder;
}

void WriteFile(const std::string& path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  Check(static_cast<bool>(out));
}

}  // namespace fuzz_support
