// The media environment: one per process, created through the class table,
// answering exactly its three services, and the device module's first use.
#include "wavdevice/cavenv.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "framework/componentids.h"
#include "framework/logwriters.h"
#include "engine/componentmodules.h"
#include "engine/frameworkobject.h"
#include "testing/monitorowner.h"
#include "testing/temphome.h"
#include "wavdevice/avdevmanager.h"
#include "wvideo/wvideo.h"

namespace fs = std::filesystem;

namespace {

constexpr HRESULT kNoInterface = static_cast<HRESULT>(0x80004002);

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

template <typename T>
T* Query(IUnknown* object, REFIID iid) {
  void* p = nullptr;
  if (object->QueryInterface(iid, &p) != S_OK) return nullptr;
  return static_cast<T*>(p);
}

// Every client-mode (scrambled) log file under folder whose name starts with prefix, joined.
std::string ReadLogs(const std::string& folder, const std::string& prefix) {
  std::string all;
  if (!fs::exists(folder)) return all;
  const uint8_t key = Korvana::GetLogScrambleKey();
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file() || entry.path().filename().string().rfind(prefix, 0) != 0) continue;
    std::string text = testing_support::ReadFile(entry.path().string());
    for (char& c : text) c = static_cast<char>(static_cast<uint8_t>(c) ^ key);
    all += text;
  }
  return all;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A started framework, whose device module makes the environment.
class FrameworkEnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    before_ = FRAMEWORKSDK::CFrameBaseObject::LiveObjects();
    ASSERT_EQ(S_OK, InitFrameWork(0, nullptr, Wide(home_.path()).c_str(), &factory_));
  }
  void TearDown() override {
    if (factory_) {
      EXPECT_EQ(S_OK, ReleaseFrameWork());
    }
    // The module's environment went with the framework.
    EXPECT_EQ(before_, FRAMEWORKSDK::CFrameBaseObject::LiveObjects());
  }
  IAVEnv* CreateEnv() {
    void* out = nullptr;
    EXPECT_EQ(S_OK, factory_->CreateComponent(CLSID_AVEnv, IID_IAVEnv, nullptr, &out));
    return static_cast<IAVEnv*>(out);
  }

  long before_ = 0;
  testing_support::TempHome home_;
  IComponentFactory* factory_ = nullptr;
};

TEST_F(FrameworkEnvTest, OneEnvironmentAnswersTheDeviceManagerTheEngineAndTheMonitor) {
  IAVEnv* a = CreateEnv();
  IAVEnv* b = CreateEnv();
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(a, b);

  auto* devices = Query<IAVDevManager>(a, IID_IAVDevManager);
  auto* engine = Query<av_device::IAudioEngine>(a, av_device::IID_IAudioEngine);
  auto* mon = Query<monitor::IMonitor>(a, monitor::IID_IMonitor);
  ASSERT_NE(nullptr, devices);
  ASSERT_NE(nullptr, engine);
  ASSERT_NE(nullptr, mon);
  // Each service is one object, whoever asks.
  auto* devices2 = Query<IAVDevManager>(b, IID_IAVDevManager);
  EXPECT_EQ(devices, devices2);
  devices2->Release();
  // The screen capture service is one object too, and a release of it by a
  // user never frees it while the environment lives.
  auto* screen = Query<IScreenCapService>(a, IID_IScreenCapService);
  auto* screen2 = Query<IScreenCapService>(b, IID_IScreenCapService);
  ASSERT_NE(nullptr, screen);
  EXPECT_EQ(screen, screen2);
  screen2->Release();
  screen->Release();
  // IUnknown answers; nothing else does.
  IUnknown* unknown = Query<IUnknown>(a, IID_IUnknown);
  ASSERT_NE(nullptr, unknown);
  unknown->Release();
  for (const GUID* iid : {&IID_IWNetwork, &IID_IComponentFactory, &IID_IConfigCenter}) {
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(kNoInterface, a->QueryInterface(*iid, &p));
    EXPECT_EQ(nullptr, p);
  }

  // Microphone questions are the engine's.
  EXPECT_EQ(engine->GetCapDevCount(), devices->GetAudioCapDevCount());
  // Camera questions are the video module's: at least the pattern camera is
  // there; the device list holds no items and no video plugin.
  const uint32_t cameras = devices->GetVideoCapDevCount();
  EXPECT_EQ(static_cast<uint32_t>(WVideo_GetCapDeviceCount()), cameras);
  EXPECT_GE(cameras, 1u);
  AVDevInfo infos[2];
  EXPECT_EQ(0, devices->GetVideoCapDevInfo(infos, 2));
  wchar_t name[64] = {};
  wchar_t expected[64] = {};
  EXPECT_EQ(static_cast<HRESULT>(0x80070057), devices->GetVideoCapDevInfo(0, name, 0));
  EXPECT_EQ(S_OK, devices->GetVideoCapDevInfo(0, name, 64));
  ASSERT_GT(WVideo_GetCapDeviceName(0, expected, 64), 0);
  EXPECT_EQ(std::wstring(expected), std::wstring(name));
  // A buffer too small for a name is left as it was.
  wchar_t small[32] = {L'x', 0};
  EXPECT_EQ(S_OK, devices->GetVideoCapDevInfo(0, small, 32));
  EXPECT_EQ(std::wstring(L"x"), std::wstring(small));
  EXPECT_EQ(static_cast<HRESULT>(0x80004001),
            devices->AddVideoPlugin(reinterpret_cast<IVideoPlugin*>(infos), L"plugin"));
  EXPECT_EQ(S_OK, devices->NotifyCapDeviceChange());

  // The monitor builds records.
  struct Sink : monitor::IMonitorDataSink {
    std::vector<std::string> json;
    void OnMonitorData(const char* j, const char*, void*) override { json.emplace_back(j); }
  } sink;
  EXPECT_EQ(0, mon->AddMonitorDataSink(&sink, nullptr));
  EXPECT_EQ(0, mon->AddStreamInfo(5, "u", 1, "0", "s", 0));
  EXPECT_EQ(0, mon->ReportAudioCapRestart(5));
  ASSERT_EQ(1u, sink.json.size());
  EXPECT_EQ(0, mon->RemoveMonitorDataSink(&sink));

  mon->Release();
  engine->Release();
  devices->Release();
  a->Release();
  b->Release();
}

TEST_F(FrameworkEnvTest, TheModuleSetsItselfUpOnceAndKeepsTheEnvironment) {
  // Whatever class comes first sets the module up: its logger and its own
  // environment.
  void* out = nullptr;
  ASSERT_EQ(S_OK, factory_->CreateComponent(CLSID_AudioDevice, IID_IUnknown, nullptr, &out));
  static_cast<IUnknown*>(out)->Release();
  IAVEnv* a = CreateEnv();
  ASSERT_NE(nullptr, a);
  auto* engine = Query<av_device::IAudioEngine>(a, av_device::IID_IAudioEngine);
  a->Release();
  // The module's reference keeps the environment and its services.
  IAVEnv* b = CreateEnv();
  ASSERT_NE(nullptr, b);
  auto* engine2 = Query<av_device::IAudioEngine>(b, av_device::IID_IAudioEngine);
  EXPECT_EQ(a, b);
  EXPECT_EQ(engine, engine2);
  engine->Release();
  engine2->Release();
  b->Release();
  ASSERT_EQ(S_OK, factory_->CreateComponent(CLSID_VideoRenderManager, IID_IUnknown, nullptr, &out));
  static_cast<IUnknown*>(out)->Release();

  ASSERT_EQ(S_OK, ReleaseFrameWork());
  factory_ = nullptr;
  const std::string logs = ReadLogs(home_.path() + "log/", "QvAVDev-");
  EXPECT_EQ(1u, Count(logs, "WDllCreateComponent,Module Version = ")) << logs;
  EXPECT_EQ(1u, Count(logs, "Call Interface CAVEnv::CreateInstance")) << logs;
  EXPECT_NE(std::string::npos, logs.find("NormalSpeexEngine::Construction NormalSpeexEngine."));
}

TEST(DeviceModuleEntryTest, ListsItsSixClassesAndRefusesAFrameworkSizedRecord) {
  COMPONENT_MODULE_ENTRY entry{};
  entry.cbSize = FRAMEWORK_MODULE_ENTRY_SIZE;
  EXPECT_EQ(static_cast<HRESULT>(0x80004005), devices::GetComponentModuleEntry(&entry));
  EXPECT_EQ(static_cast<HRESULT>(0x80004003), devices::GetComponentModuleEntry(nullptr));
  entry.cbSize = COMPONENT_MODULE_ENTRY_SIZE;
  ASSERT_EQ(S_OK, devices::GetComponentModuleEntry(&entry));
  uint32_t version = 0, second = 0, third = 5;
  EXPECT_EQ(S_OK, entry.GetVersion(&version, &second, &third));
  EXPECT_EQ(0x1000001u, version);
  EXPECT_EQ(1u, second);
  EXPECT_EQ(0u, third);
  const COMPONENT_CLASS_ENTRY* table = nullptr;
  uint32_t rows = 0;
  ASSERT_EQ(S_OK, entry.GetClassTable(&table, &rows));
  ASSERT_EQ(6u, rows);
  const char* names[] = {"VideoRenderManager", "VideoDevice", "AudioDevice", "AudioProcessor", "AudioGroup", "AVEnv"};
  const GUID* ids[] = {&CLSID_VideoRenderManager, &CLSID_VideoDevice, &CLSID_AudioDevice,
                       &CLSID_AudioProcessor,     &CLSID_AudioGroup,  &CLSID_AVEnv};
  for (uint32_t i = 0; i < rows; ++i) {
    EXPECT_STREQ(names[i], table[i].name);
    EXPECT_EQ(*ids[i], *table[i].clsid);
  }
  EXPECT_EQ(&av_device::CAVEnv::CreateInstance, table[5].CreateInstance);
  // Nothing of the module lives: it may go.
  EXPECT_EQ(S_OK, entry.CanUnloadNow());
}

// An environment made straight through its create function (as the class
// table does), with the owner the monitor takes its neighbours from.
class DirectEnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    before_ = FRAMEWORKSDK::CFrameBaseObject::LiveObjects();
    network_.udpRecvStep = 1000;
    timers_ = new TimerManager(nullptr, nullptr);
    timers_->NonDelegatingAddRef();
    ASSERT_TRUE(timers_->Start());
    checker_ = new FRAMEWORKSDK::CUserDataCheckerAgent(nullptr, nullptr);
    checker_->NonDelegatingAddRef();
    owner_.network = &network_;
    owner_.timers = timers_;
    owner_.checker = checker_;
  }
  void TearDown() override {
    timers_->Stop();
    checker_->NonDelegatingRelease();
    timers_->NonDelegatingRelease();
    EXPECT_EQ(before_, FRAMEWORKSDK::CFrameBaseObject::LiveObjects());
  }
  IAVEnv* Make(IComponentFactory* owner, HRESULT* hr) {
    FRAMEWORKSDK::INonDelegatingUnknown* obj = av_device::CAVEnv::CreateInstance(nullptr, owner, hr);
    if (!obj) return nullptr;
    void* p = nullptr;
    EXPECT_EQ(S_OK, obj->NonDelegatingQueryInterface(IID_IAVEnv, &p));
    return static_cast<IAVEnv*>(p);
  }

  long before_ = 0;
  monitor_testing::FakeNetwork network_;
  TimerManager* timers_ = nullptr;
  FRAMEWORKSDK::CUserDataCheckerAgent* checker_ = nullptr;
  monitor_testing::OwnerFactory owner_;
};

TEST_F(DirectEnvTest, WithoutAFactoryNothingIsBuiltAndNothingIsLeft) {
  const long live = FRAMEWORKSDK::CFrameBaseObject::LiveObjects();
  HRESULT hr = S_OK;
  EXPECT_EQ(nullptr, Make(nullptr, &hr));
  EXPECT_EQ(static_cast<HRESULT>(0x80004005), hr);
  EXPECT_EQ(live, FRAMEWORKSDK::CFrameBaseObject::LiveObjects());
  EXPECT_EQ(nullptr, av_device::CAVEnv::CreateInstance(nullptr, &owner_, nullptr));
  // The failed build left no environment behind: the next one is built.
  IAVEnv* env = Make(&owner_, &hr);
  ASSERT_NE(nullptr, env);
  EXPECT_EQ(S_OK, hr);
  env->Release();
}

TEST_F(DirectEnvTest, TheMonitorWorksWithTheOwnersNeighboursAndOutlivesTheEnvironmentWhileHeld) {
  HRESULT hr = E_FAIL;
  IAVEnv* env = Make(&owner_, &hr);
  ASSERT_NE(nullptr, env);
  auto* mon = Query<monitor::IMonitor>(env, monitor::IID_IMonitor);
  ASSERT_NE(nullptr, mon);
  // Its worker samples the owner's network counters.
  ASSERT_TRUE(testing_support::WaitUntil([&] { return network_.reads.load() >= 1; }));
  EXPECT_EQ(1, network_.refs.load());
  auto* devices = Query<IAVDevManager>(env, IID_IAVDevManager);
  ASSERT_NE(nullptr, devices);

  // The last environment reference goes: the monitor lets go of the owner's
  // services, yet a holder of the monitor or the device manager may still use it.
  env->Release();
  EXPECT_EQ(0, network_.refs.load());
  EXPECT_EQ(0, mon->AddStreamInfo(5, "u", 1, "0", "s", 0));
  EXPECT_EQ(0, mon->ReportAudioCapRestart(5));
  const uint32_t id = devices->GetNextLocalStmID();
  EXPECT_EQ(id + 1, devices->GetNextLocalStmID());
  mon->Release();
  devices->Release();

  // The next creation builds a fresh environment and starts its monitor again.
  const uint32_t reads = network_.reads.load();
  IAVEnv* again = Make(&owner_, &hr);
  ASSERT_NE(nullptr, again);
  EXPECT_EQ(1, network_.refs.load());
  ASSERT_TRUE(testing_support::WaitUntil([&] { return network_.reads.load() > reads; }));
  again->Release();
  EXPECT_EQ(0, network_.refs.load());
}

}  // namespace
