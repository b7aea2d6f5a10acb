#pragma once
// The property provider the conference core installs in the configuration
// centre: it answers condition queries from the device's own facts
// (platform/deviceprops.h documents the property names).
#include <cstdint>

#include "framework/configcenter.h"
#include "platform/deviceprops.h"

class IGetClientPropertyAdaptor : public IGetClientProperty {
 public:
  // Reads the device's facts once; they do not change while the process runs.
  IGetClientPropertyAdaptor();
  // Answers from the given dictionary instead.
  explicit IGetClientPropertyAdaptor(platform::DeviceProperties properties);
  virtual ~IGetClientPropertyAdaptor();

  // Copies the property's value (an empty text for an unknown name) into
  // buffer, cut to fit *length bytes with its NUL, sets *length to the
  // value's full length and answers true. False only for null arguments.
  bool GetPropertyValue(const char* name, char* buffer, uint32_t* length) override;

 private:
  const platform::DeviceProperties properties_;
};
