/*
 * Closes a library handle with dlclose, on request or on destruction, once only.
 */
#include "framework/dynlib.h"

#include <dlfcn.h>

namespace WBASELIB {

WDynamicLibrary::~WDynamicLibrary() { FreeLibrary(); }

void WDynamicLibrary::FreeLibrary() {
  if (handle_ != nullptr) {
    dlclose(handle_);
    handle_ = nullptr;
  }
}

}  // namespace WBASELIB
