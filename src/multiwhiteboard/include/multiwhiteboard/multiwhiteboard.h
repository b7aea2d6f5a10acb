#pragma once
// The shared whiteboard (component "MultiWhiteBoard") and its graphics
// helper (component "MultiWBGraphicsHelper").
#include <cstdint>

#include "framework/wtypes.h"
#include "multiwhiteboard/multiwbgraphicshelper.h"

struct ISessionManager2;
struct IFileManager;

namespace multiwhiteboard {

inline constexpr GUID IID_IMultiWhiteBoardImp = {0x5a7e0c11, 0x2b9d, 0x4c8e, {0x9f, 0x10, 0x6d, 0x3a, 0x21, 0x84, 0x5b, 0x07}};

// Where the whiteboard reports to the user interface; only passed through.
class IWBNotifyAdaptor {
 public:
  virtual ~IWBNotifyAdaptor() = default;
};

// Right mask granting everything.
inline constexpr uint16_t kAllRights = 0xFFFF;

struct IMultiWhiteBoardImp : public IUnknown {
  virtual HRESULT SetTempDir(const char* dir) = 0;
  // Negative on failure.
  virtual HRESULT Initialize(ISessionManager2* sessionManager, IFileManager* fileManager) = 0;
  // Negative on failure.
  virtual HRESULT Start(uint32_t kind, const GUID& addr, uint32_t userId, uint32_t checkCode, uint16_t appId,
                        const char* server, const char* userDataDir, IWBNotifyAdaptor* adaptor) = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT SetUserRight(uint16_t rightMask) = 0;
  virtual HRESULT SetDocShareValue(uint32_t value) = 0;
};

}  // namespace multiwhiteboard
