#pragma once
// The conference core's door to the framework's configuration centre:
// feature switches and server-given settings, and local values that depend
// on the device's properties. Every operation answers 0 without effect until
// Init has bound the channel.
#include <cstdint>

#include "framework/configcenter.h"

class ConfigChannel {
 public:
  ConfigChannel() = default;
  ~ConfigChannel();
  ConfigChannel(const ConfigChannel&) = delete;
  ConfigChannel& operator=(const ConfigChannel&) = delete;

  // Binds the channel to the configuration centre of the framework object.
  // 1 at once when already bound; 0 for a null framework object or when it
  // has no configuration centre.
  int Init(IUnknown* framework);
  bool IsBound() const { return center_ != nullptr; }

  int Clear();
  int Set(const char* key, const char* value);
  // 1 with the value copied (and *length set to its size) when it fits.
  int Get(const char* key, char* buffer, uint32_t* length);
  // 1 with the flag set when the stored value is TRUE or FALSE in any case.
  int GetBool(const char* key, uint8_t* flag);
  int LocalSet(const char* key, const ConfigCondition* conditions, uint32_t count, const char* value);
  int LocalGet(const char* key, char* buffer, uint32_t* length);
  int SetPropInquiryInterface(IGetClientProperty* provider);

 private:
  // Borrowed: the centre is part of the framework object and lives as long
  // as it; the channel must not keep it alive past the framework's release.
  IConfigCenter* center_ = nullptr;
};
