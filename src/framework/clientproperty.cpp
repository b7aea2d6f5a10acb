/*
 * Answers property lookups from a dictionary filled at construction, either read from the device
 * or handed in by the caller.
 */
#include "framework/clientproperty.h"

#include <cstring>
#include <utility>

IGetClientPropertyAdaptor::IGetClientPropertyAdaptor() : properties_(platform::ReadDeviceProperties()) {}

IGetClientPropertyAdaptor::IGetClientPropertyAdaptor(platform::DeviceProperties properties)
    : properties_(std::move(properties)) {}

IGetClientPropertyAdaptor::~IGetClientPropertyAdaptor() = default;

bool IGetClientPropertyAdaptor::GetPropertyValue(const char* name, char* buffer, uint32_t* length) {
  if (!name || !buffer || !length) return false;
  // The dictionary is read-only after construction, so no lock is needed.
  auto it = properties_.find(name);
  // An unknown name is no error: it reads as an empty value.
  const char* value = it == properties_.end() ? "" : it->second.c_str();
  size_t size = it == properties_.end() ? 0 : it->second.size();
  // With *length 4, "abcdef" is cut to "abc" plus NUL, and 6 is reported back. Zero is kept out
  // because *length - 1 would wrap.
  if (*length > 0) {
    size_t n = size < *length - 1 ? size : *length - 1;
    std::memcpy(buffer, value, n);
    buffer[n] = '\0';
  }
  *length = static_cast<uint32_t>(size);
  return true;
}
