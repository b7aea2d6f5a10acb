#pragma once
// The meeting-management web client (component "WebRequest").
#include <cstdint>

#include "framework/wtypes.h"

namespace webrequest {

inline constexpr GUID IID_IWebRequest = {0x7b3d9e21, 0x4c6a, 0x4f0e, {0xb2, 0x19, 0x8e, 0x55, 0x0a, 0x6c, 0x3d, 0x41}};

struct IWebRequest : public IUnknown {
  virtual HRESULT Initialize(uint32_t flags) = 0;
  // Runs before the component is released.
  virtual HRESULT Stop() = 0;
};

}  // namespace webrequest
