// Feeds arbitrary files to the text client's `--features` reader (one JSON
// object of feature switches and settings), then hands what it read to a
// configuration centre as the client does, and reads each value back.
//
// Input: the file's bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "framework/configcenter.h"
#include "fuzzsupport.h"
#include "host/clientoptions.h"

using fuzz_support::Check;

namespace {

const std::string& FilePath() {
  static const std::string path = fuzz_support::TempFolder() + "features.json";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > host::kMaxFeatureFileBytes + 16) return 0;
  fuzz_support::WriteFile(FilePath(), data, size);
  std::vector<std::pair<std::string, std::string>> features = {{"kept", "1"}};
  std::string error;
  if (!host::ReadFeatureFile(FilePath(), &features, &error)) {
    // A refused file leaves the list as it was, with one line saying why.
    Check(features.size() == 1 && features[0].first == "kept");
    Check(!error.empty() && error.find('\n') == std::string::npos);
    return 0;
  }
  auto* center = new CConfigCenter(nullptr, nullptr);
  center->NonDelegatingAddRef();
  IConfigCenter* config = center;
  for (const auto& [name, value] : features) {
    Check(!name.empty() && name.find('\0') == std::string::npos && value.find('\0') == std::string::npos);
    // Each switch both as the service's value and as a local one.
    config->Set(name.c_str(), value.c_str());
    config->LocalSet(name.c_str(), nullptr, 0, value.c_str());
  }
  for (const auto& [name, value] : features) {
    std::vector<char> buffer(value.size() + 1);
    uint32_t length = static_cast<uint32_t>(buffer.size());
    if (config->Get(name.c_str(), buffer.data(), &length)) Check(std::strlen(buffer.data()) <= value.size());
    length = static_cast<uint32_t>(buffer.size());
    if (config->LocalGet(name.c_str(), buffer.data(), &length)) Check(std::strlen(buffer.data()) <= value.size());
  }
  center->NonDelegatingRelease();
  return 0;
}
