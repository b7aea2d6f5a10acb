/*
 * Forwards configuration calls to the framework's configuration centre once a pointer to it has
 * been obtained. Init must succeed first; until then the forwarding methods answer 0. They check
 * their pointer arguments before the centre is reached and then hand the call on.
 */
#include "conference/configchannel.h"

#include "conference/conflog.h"
#include "framework/componentids.h"

namespace {

// Null and "" both count as no key, and the null test must come first because key[0] is read next.
bool KeyOk(const char* key) { return key != nullptr && key[0] != 0; }

}  // namespace

ConfigChannel::~ConfigChannel() { center_ = nullptr; }

int ConfigChannel::Init(IUnknown* framework) {
  // A second call succeeds without looking at its argument, so the first binding stays.
  if (center_ != nullptr) return 1;
  if (framework == nullptr) return 0;
  void* out = nullptr;
  HRESULT hr = framework->QueryInterface(IID_IConfigCenter, &out);
  if (hr < 0 || out == nullptr) {
    CONF_LOG(4, "ConfigChannel::Init failed,hr = %08x.\n", static_cast<uint32_t>(hr));
    return 0;
  }
  center_ = static_cast<IConfigCenter*>(out);
  // Keep no reference: the framework object owns the centre and must be able
  // to go away at its release without this channel holding it.
  center_->Release();
  return 1;
}

int ConfigChannel::Clear() {
  if (center_ == nullptr) return 0;
  CONF_LOG(1, "ConfigChannel::Clear.\n");
  return center_->Clear();
}

int ConfigChannel::Set(const char* key, const char* value) {
  if (center_ == nullptr || !KeyOk(key) || value == nullptr) return 0;
  CONF_LOG(1, "ConfigChannel::Set %s,%s.\n", key, value);
  return center_->Set(key, value);
}

int ConfigChannel::Get(const char* key, char* buffer, uint32_t* length) {
  if (center_ == nullptr || !KeyOk(key) || buffer == nullptr || length == nullptr) return 0;
  return center_->Get(key, buffer, length);
}

int ConfigChannel::GetBool(const char* key, uint8_t* flag) {
  if (center_ == nullptr || !KeyOk(key) || flag == nullptr) return 0;
  // The result lands in a local first, so *flag keeps its value on failure and becomes exactly 0
  // or 1 otherwise.
  bool value = false;
  if (center_->GetBool(key, &value) == 0) return 0;
  *flag = value ? 1 : 0;
  return 1;
}

int ConfigChannel::LocalSet(const char* key, const ConfigCondition* conditions, uint32_t count, const char* value) {
  if (center_ == nullptr || !KeyOk(key) || value == nullptr) return 0;
  // A null array is accepted with count 0; with count 2, say, it is refused here.
  if (count > 0 && conditions == nullptr) return 0;
  return center_->LocalSet(key, conditions, count, value);
}

int ConfigChannel::LocalGet(const char* key, char* buffer, uint32_t* length) {
  if (center_ == nullptr || !KeyOk(key) || buffer == nullptr || length == nullptr) return 0;
  return center_->LocalGet(key, buffer, length);
}

int ConfigChannel::SetPropInquiryInterface(IGetClientProperty* provider) {
  if (center_ == nullptr || provider == nullptr) return 0;
  return center_->SetPropInquiryInterface(provider);
}
