/*
 * Runs host::EngineHost through whole start and stop cycles, each in a fresh temporary home
 * folder. Start takes that folder, and the log folder and LogConfig.xml lie under it. While the
 * engine runs, the tests inspect its recorded steps and query its factory for services. What the
 * framework logged is checked from the files on disk, and only after Stop, because some of the
 * expected lines are about the release itself.
 */
#include "host/enginehost.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "framework/componentids.h"
#include "framework/configcenter.h"
#include "framework/frameunknown.h"
#include "framework/logcenter.h"
#include "framework/logwriters.h"
#include "testing/temphome.h"

namespace fs = std::filesystem;

namespace {

// Every file under folder whose name starts with prefix, unscrambled and joined.
std::string ReadLogs(const std::string& folder, const std::string& prefix) {
  // The directory iterator gives files in no specified order, so callers can look for single lines
  // in the result but not compare positions across files. A missing folder gives an empty string,
  // where the iterator would throw.
  std::string all;
  if (!fs::exists(folder)) return all;
  const uint8_t key = Korvana::GetLogScrambleKey();
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // Searching backwards from position 0 can match only at the start of the name, so this is a
    // prefix test.
    if (!entry.is_regular_file() || entry.path().filename().string().rfind(prefix, 0) != 0) continue;
    std::string text = testing_support::ReadFile(entry.path().string());
    // XOR with the same one-byte key undoes itself: a byte b stored as b ^ key comes back as b.
    for (char& c : text) c = static_cast<char>(static_cast<uint8_t>(c) ^ key);
    all += text;
  }
  return all;
}

}  // namespace

TEST(EngineHostTest, StartsServicesAndWritesTheFrameworkLog) {
  testing_support::TempHome home;
  {
    // The inner block ends the engine's life before the logs are read, while the home folder,
    // declared outside it, still exists.
    host::EngineHost engine;
    ASSERT_TRUE(engine.Start(home.path()));
    EXPECT_EQ(home.path() + "log/", engine.LogFolder());
    // The framework's own start-up steps, then the host's.
    ASSERT_EQ(12u, engine.Steps().size());
    EXPECT_EQ(0u, engine.Steps().front().rfind("log centre (levels from " + home.path() + "LogConfig.xml)", 0));
    // Index 9 is the tenth of the twelve steps, so adding or reordering a start-up step shifts
    // this check.
    EXPECT_EQ("session manager", engine.Steps()[9]);
    EXPECT_EQ("configuration centre (device properties)", engine.Steps().back());

    // Every framework service is reachable by interface id.
    IComponentFactory* factory = engine.Factory();
    ASSERT_NE(nullptr, factory);
    for (const GUID* iid : {&IID_IComponentFactory, &IID_ITimerAllocator, &IID_IMemoryAllocator, &IID_IWNetwork,
                            &IID_ILogCenter, &IID_IWLogAllocator, &IID_IIPConfig, &IID_IAddrConfig,
                            &IID_IConfigCenter, &IID_ISessionManager, &IID_ISessionManager2, &IID_IMonitorAgent,
                            &IID_IKvTimerManager, &IID_IUserDataCheckerAgent}) {
      void* out = nullptr;
      ASSERT_EQ(S_OK, factory->QueryInterface(*iid, &out));
      ASSERT_NE(nullptr, out);
      // A successful QueryInterface hands its caller a reference, which has to be given back for
      // each interface.
      static_cast<IUnknown*>(out)->Release();
    }
    void* none = nullptr;
    const GUID unknownId = {0x0badf00d, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    EXPECT_EQ(E_NOINTERFACE, factory->QueryInterface(unknownId, &none));

    // The configuration centre answers conditions with the device's properties.
    void* cc = nullptr;
    ASSERT_EQ(S_OK, factory->QueryInterface(IID_IConfigCenter, &cc));
    auto* config = static_cast<IConfigCenter*>(cc);
    IGetClientProperty* provider = nullptr;
    EXPECT_EQ(1, config->GetPropInquiryInterface(&provider));
    ASSERT_NE(nullptr, provider);
    char value[512] = {0};
    // Passes the buffer's capacity in, 512 bytes here.
    uint32_t length = sizeof value;
    EXPECT_TRUE(provider->GetPropertyValue("kernel.name", value, &length));
    EXPECT_STREQ("Linux", value);
    config->Release();
    engine.Stop();
  }
  const std::string logs = ReadLogs(home.path() + "log/", "Varnolt-");
  EXPECT_NE(std::string::npos, logs.find("InitFrameWork::Finish init network,runserver = 0.\r\n")) << logs;
  EXPECT_NE(std::string::npos, logs.find("InitFrameWork::Framework init success.\r\n")) << logs;
  EXPECT_NE(std::string::npos, logs.find("ReleaseFrameWork::released log center.\r\n")) << logs;
  // The network logs through its own logger.
  EXPECT_NE(std::string::npos, ReadLogs(home.path() + "log/", "Network-").find("Init network library success"));
  EXPECT_NE(std::string::npos, logs.find("ReleaseFrameWork::cleared memory.\r\n")) << logs;
}

TEST(EngineHostTest, LevelsComeFromLogConfig) {
  testing_support::TempHome home;
  {
    // Level 3 for the framework logger hides its level-2 lines.
    FILE* f = fopen((home.path() + "LogConfig.xml").c_str(), "w");
    ASSERT_NE(nullptr, f);
    fputs("<LogList><Log Name=\"varnolt\" Level=\"3\"/></LogList>", f);
    // Closing flushes the text to disk, which must happen before Start for the level to apply.
    fclose(f);
    host::EngineHost engine;
    ASSERT_TRUE(engine.Start(home.path()));
    engine.Stop();
  }
  EXPECT_EQ(std::string::npos, ReadLogs(home.path() + "log/", "Varnolt-").find("init success"));
}

TEST(EngineHostTest, StopIsIdempotentAndRestartWorks) {
  testing_support::TempHome home;
  host::EngineHost engine;
  // Stop on an engine that was never started must be harmless and leave it startable.
  engine.Stop();
  ASSERT_TRUE(engine.Start(home.path()));
  engine.Stop();
  engine.Stop();
  EXPECT_EQ(nullptr, engine.Factory());
  EXPECT_TRUE(engine.Steps().empty());
  // The same object starts again on the same home folder, which already holds the first run's
  // files.
  ASSERT_TRUE(engine.Start(home.path()));
  EXPECT_NE(nullptr, engine.Factory());
  engine.Stop();
}
