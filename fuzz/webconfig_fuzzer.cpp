// Feeds arbitrary bytes to the web client's configuration file reader
// ("meetingMgrCfg.xml") and checks what it keeps: a load that fails or
// succeeds, URLs and language names that can be read back.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzzsupport.h"
#include "meetingmanager/meetingmgrdatacontainer.h"

using fuzz_support::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 20000) return 0;
  static const std::string path = [] {
    char tmpl[] = "/tmp/korvana-webconfig-fuzz-XXXXXX";
    const int fd = mkstemp(tmpl);
    if (fd >= 0) close(fd);
    return std::string(tmpl);
  }();
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  auto& config = meetingmanager::CMeetingMgrDataContainer::GetInstance();
  const bool loaded = config.LoadConfig(path);
  std::string out;
  config.GetInterfaceUrl(meetingmanager::OAUTH_GET_TOKEN, out);
  config.GetInterfaceUrl(meetingmanager::INTERFACE_GROUPS, out);
  config.SetLanguage(static_cast<int>(size));
  config.GetLanguage(out);
  if (loaded) {
    std::pair<std::string, std::string> cred;
    config.GetOauthKeySecret(cred);
    Check(!cred.first.empty() && !cred.second.empty());
    Check(!out.empty());
  }
  return 0;
}
