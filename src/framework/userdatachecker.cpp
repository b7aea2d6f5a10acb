/*
 * Answers queries about device, CPU, memory, disc and system by passing each to a registered
 * checker. With no checker set, the caller's struct gets neutral values and the call still returns
 * S_OK, so HasChecker is the way to tell the two cases apart. Each query loads the shared checker
 * pointer once and works on that copy, so a SetChecker(nullptr) in between cannot turn it null
 * after the test.
 */
#include "framework/userdatachecker.h"

#include <cstring>

namespace FRAMEWORKSDK {

namespace {

constexpr char kPlaceholder[] = "N/A";

template <size_t N>
void Placeholder(char (&field)[N]) {
  // The copy includes the terminating zero, so a field needs at least 4 bytes; a shorter one stops
  // the build instead of being overrun.
  static_assert(N >= sizeof(kPlaceholder), "field holds the placeholder");
  std::memcpy(field, kPlaceholder, sizeof(kPlaceholder));
}

}  // namespace

HRESULT CUserDataCheckerAgent::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (iid == IID_IUserDataCheckerAgent) return GetInterface(static_cast<IUserDataCheckerAgent*>(this), out);
  return CFrameUnknown::NonDelegatingQueryInterface(iid, out);
}

void CUserDataCheckerAgent::SetChecker(IUserDataChecker* checker) { checker_.store(checker); }

bool CUserDataCheckerAgent::HasChecker() { return checker_.load() != nullptr; }

HRESULT CUserDataCheckerAgent::GetDeviceInfo(UserDataDeviceInfo* info) {
  if (IUserDataChecker* checker = checker_.load()) return checker->GetDeviceInfo(info);
  // A null struct is tolerated only on this path; with a checker set, the pointer is passed on
  // untested.
  if (info) {
    Placeholder(info->version);
    Placeholder(info->type);
  }
  return S_OK;
}

HRESULT CUserDataCheckerAgent::GetCpuInfo(UserDataCpuInfo* info) {
  if (IUserDataChecker* checker = checker_.load()) return checker->GetCpuInfo(info);
  if (info) {
    Placeholder(info->version);
    Placeholder(info->speed);
  }
  return S_OK;
}

HRESULT CUserDataCheckerAgent::GetMemoryInfo(UserDataMemoryInfo* info) {
  if (IUserDataChecker* checker = checker_.load()) return checker->GetMemoryInfo(info);
  if (info) {
    // These fields take 0 where the other queries write the text placeholder.
    info->size = 0;
    info->free = 0;
  }
  return S_OK;
}

HRESULT CUserDataCheckerAgent::GetDiscInfo(UserDataDiscInfo* info) {
  if (IUserDataChecker* checker = checker_.load()) return checker->GetDiscInfo(info);
  if (info) {
    Placeholder(info->version);
    Placeholder(info->size);
    Placeholder(info->detail);
  }
  return S_OK;
}

HRESULT CUserDataCheckerAgent::GetOsInfo(UserDataOsInfo* info) {
  if (IUserDataChecker* checker = checker_.load()) return checker->GetOsInfo(info);
  if (info) {
    Placeholder(info->version);
    Placeholder(info->name);
    Placeholder(info->detail);
  }
  return S_OK;
}

}  // namespace FRAMEWORKSDK
