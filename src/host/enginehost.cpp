/*
 * Starts and stops the engine framework for the host and holds its factory between the two. A
 * start also gives the configuration centre an object that answers its property queries, and a
 * stop withdraws it before the framework is released.
 */
#include "host/enginehost.h"

#include <string>
#include <vector>

#include "framework/clientproperty.h"
#include "framework/componentids.h"
#include "framework/configcenter.h"
#include "framework/textutil.h"
#include "frameworkobject/frameworkobject.h"

namespace host {

EngineHost::EngineHost() = default;

// Members outlive this body, so deviceProperties_ still exists while Stop detaches it.
EngineHost::~EngineHost() { Stop(); }

IComponentFactory* EngineHost::Factory() { return started_ ? factory_ : nullptr; }

std::string EngineHost::LogFolder() const { return logRoot_ + "log/"; }

bool EngineHost::Start(const std::string& logRoot) {
  if (started_) return true;
  logRoot_ = logRoot;
  if (!logRoot_.empty() && logRoot_.back() != '/') logRoot_ += '/';
  // UTF-8 never yields more wide characters than it has bytes, so size plus one for the terminator
  // is enough.
  std::vector<wchar_t> wide(logRoot_.size() + 1, L'\0');
  // An empty path skips the conversion, whose result of 0 counts as failure.
  if (!logRoot_.empty() && WBASELIB::Utf8ToWide(logRoot_.c_str(), wide.data(), static_cast<int>(wide.size())) == 0) {
    steps_.clear();
    return false;
  }
  IComponentFactory* factory = nullptr;
  const HRESULT hr = InitFrameWork(0, nullptr, wide.data(), &factory);
  // Taken before the result is checked, so a failed start still leaves its steps to read.
  steps_ = FrameworkStartSteps();
  if (FAILED(hr) || factory == nullptr) return false;
  factory_ = factory;
  started_ = true;

  // The configuration centre answers its conditions with this device's properties.
  void* cc = nullptr;
  if (SUCCEEDED(factory_->QueryInterface(IID_IConfigCenter, &cc)) && cc) {
    if (!deviceProperties_) deviceProperties_ = std::make_unique<IGetClientPropertyAdaptor>();
    // The centre gets a raw pointer; deviceProperties_ keeps ownership and is reused by a later
    // start.
    static_cast<IConfigCenter*>(cc)->SetPropInquiryInterface(deviceProperties_.get());
    static_cast<IConfigCenter*>(cc)->Release();
    steps_.push_back("configuration centre (device properties)");
  }
  return true;
}

void EngineHost::Stop() {
  if (!started_) return;
  started_ = false;
  void* cc = nullptr;
  if (SUCCEEDED(factory_->QueryInterface(IID_IConfigCenter, &cc)) && cc) {
    static_cast<IConfigCenter*>(cc)->SetPropInquiryInterface(nullptr);
    static_cast<IConfigCenter*>(cc)->Release();
  }
  ReleaseFrameWork();
  factory_ = nullptr;
  steps_.clear();
}

}  // namespace host
