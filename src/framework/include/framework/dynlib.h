#pragma once
// Holder of a dynamic-library handle; closes it when set.

namespace WBASELIB {

class WDynamicLibrary {
 public:
  WDynamicLibrary() = default;
  virtual ~WDynamicLibrary();
  WDynamicLibrary(const WDynamicLibrary&) = delete;
  WDynamicLibrary& operator=(const WDynamicLibrary&) = delete;

  // Closes the handle when set and clears it.
  void FreeLibrary();

 private:
  void* handle_ = nullptr;
};

}  // namespace WBASELIB
