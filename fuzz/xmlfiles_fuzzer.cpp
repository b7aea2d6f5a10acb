// Feeds arbitrary files to the small XML files the client reads from disk
// and another program or a damaged disk may have written: the vote file
// (loaded, saved and loaded again, which must then keep what it read), the
// QoS transport's two tuning files in the documents folder ("QosCfg.xml",
// read and saved again; "qos.data", read and turned into the thresholds the
// media sender sends) and the framework's log configuration
// ("LogConfig.xml", read and applied to registered loggers).
//
// Input: byte 0 picks the file (mod 4: vote file, QosCfg.xml, qos.data,
// LogConfig.xml); the rest is the file's bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "avqostransfer/paramconfig.h"
#include "conference/voteinfo.h"
#include "framework/logcenter.h"
#include "fuzzsupport.h"

using fuzz_support::Check;

namespace {

using fuzz_support::WriteFile;

// The documents folder (the QoS files' home) and the scratch files' folder.
const std::string& Folder() { return fuzz_support::TempFolder(); }

bool SameDefinition(const CVoteInfo& a, const CVoteInfo& b) {
  if (a.Name != b.Name || a.Desc != b.Desc || a.Duration != b.Duration || a.RememName != b.RememName ||
      a.Items.size() != b.Items.size())
    return false;
  auto x = a.Items.begin();
  auto y = b.Items.begin();
  for (; x != a.Items.end(); ++x, ++y) {
    if (x->Type != y->Type || x->Content != y->Content || x->Options.size() != y->Options.size()) return false;
    for (size_t i = 0; i < x->Options.size(); ++i)
      if (x->Options[i].Text != y->Options[i].Text) return false;
  }
  return true;
}

void VoteFile(const std::string& path) {
  CVoteInfo first;
  if (first.Load(path.c_str()) != 1) return;
  Check(!first.Items.empty());
  // Saved and read again, twice: every text reads back byte for byte.
  const std::string copy = Folder() + "vote-copy.xml";
  Check(first.Save(copy.c_str()) == 1);
  CVoteInfo second;
  Check(second.Load(copy.c_str()) == 1);
  Check(second.Save(copy.c_str()) == 1);
  CVoteInfo third;
  Check(third.Load(copy.c_str()) == 1);
  Check(SameDefinition(first, second));
  Check(SameDefinition(second, third));
}

void QosCfg() {
  auto& config = avqos_transfer::CParamConfig::Instance();
  config.LoadParam();
  avqos_transfer::QosFecParamRecord record;
  config.GetParam(&record);
  config.SaveParam();
  avqos_transfer::QosFecParamRecord saved;
  config.LoadParam();
  config.GetParam(&saved);
  // Saving brings every value into its range; reading it back keeps it.
  Check(saved.ALostDuration >= avqos_transfer::CParamConfig::kMinLostDuration &&
        saved.ALostDuration <= avqos_transfer::CParamConfig::kMaxLostDuration);
  Check(saved.VLostDuration >= avqos_transfer::CParamConfig::kMinLostDuration &&
        saved.VLostDuration <= avqos_transfer::CParamConfig::kMaxLostDuration);
  Check(saved.ARScale >= 0 && saved.ARScale <= avqos_transfer::CParamConfig::kMaxARScale);
  Check(saved.VRScale >= 0 && saved.VRScale <= avqos_transfer::CParamConfig::kMaxVRScale);
}

void QosData() {
  auto& param = avqos_transfer::CAVAutoAdjustParam::Instance();
  param.LoadParam(nullptr);
  uint8_t bytes[avqos_transfer::CAVAutoAdjustParam::kConfigBytes];
  param.GetConfigBytes(avqos_transfer::CAVAutoAdjustParam::kMediaAudio, bytes);
  param.GetConfigBytes(avqos_transfer::CAVAutoAdjustParam::kMediaVideo, bytes);
}

LogCenter* Logs() {
  static LogCenter* center = [] {
    auto* c = new LogCenter(nullptr, nullptr);
    c->NonDelegatingAddRef();
    c->Init((Folder() + "LogConfig.xml").c_str(), (Folder() + "log").c_str(), 0);
    // Loggers the file may name, so that applying it has work to do.
    for (const char* name : {"ConfLog", "AVNet", "sessionmanager", "WebRequest"})
      c->RegisterLogger(name, 0, 2, nullptr);
    return c;
  }();
  return center;
}

void LogConfig() {
  LogCenter* center = Logs();
  center->Reload();
  for (const char* name : {"conflog", "avnet", "sessionmanager", "webrequest", ""}) {
    int32_t level = 0;
    if (center->HasConfigLevel(name, &level)) Check(level >= 1 && level <= 5);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The documents folder of the QoS files.
  ::setenv("KORVANA_HOME", Folder().c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 300000) return 0;
  switch (data[0] % 4) {
    case 0: {
      const std::string path = Folder() + "vote.xml";
      WriteFile(path, data + 1, size - 1);
      VoteFile(path);
      break;
    }
    case 1:
      WriteFile(avqos_transfer::CParamConfig::FilePath(), data + 1, size - 1);
      QosCfg();
      break;
    case 2:
      WriteFile(avqos_transfer::CAVAutoAdjustParam::FilePath(), data + 1, size - 1);
      QosData();
      break;
    default:
      WriteFile(Folder() + "LogConfig.xml", data + 1, size - 1);
      LogConfig();
      break;
  }
  return 0;
}
