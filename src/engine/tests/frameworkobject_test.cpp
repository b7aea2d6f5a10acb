// The framework object: start-up order, the service table, component
// creation through the module list, and a release that leaves nothing behind.
#include "engine/frameworkobject.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "filetransfer/filemanager.h"
#include "framework/componentids.h"
#include "framework/logwriters.h"
#include "framework/modulelog.h"
#include "engine/componentmodules.h"
#include "multiwhiteboard/iwmultiwhiteboard.h"
#include "testing/wblinenotify.h"
#include "multiwhiteboard/multiwbgraphicshelper.h"
#include "testing/proxyservers.h"
#include "testing/temphome.h"
#include "wnetwork/globalconfig.h"

namespace fs = std::filesystem;
using FRAMEWORKSDK::CFrameWorkObject;

namespace {

// Every log file under folder whose name starts with prefix, joined; scrambled
// files (client mode) are unscrambled.
std::string ReadLogs(const std::string& folder, const std::string& prefix, bool scrambled) {
  std::string all;
  // The directory iterator throws on a folder that is not there; an empty text lets the caller's
  // own search report the missing line instead.
  if (!fs::exists(folder)) return all;
  const uint8_t key = Korvana::GetLogScrambleKey();
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // rfind with start 0 can match at position 0 alone, so this is a starts-with test: with the
    // prefix Network- a file named OldNetwork-1 is passed over.
    if (!entry.is_regular_file() || entry.path().filename().string().rfind(prefix, 0) != 0) continue;
    std::string text = testing_support::ReadFile(entry.path().string());
    // Scrambling is an XOR of each byte with one key byte, so the same XOR undoes it: with a key
    // of 5, 65 becomes 68 and then 65 again.
    if (scrambled)
      for (char& c : text) c = static_cast<char>(static_cast<uint8_t>(c) ^ key);
    all += text;
  }
  return all;
}

// Widens byte by byte, which is right for ASCII paths; a multi-byte UTF-8 character would fall
// apart into several wide ones.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }


// The seventeen classes of the eight modules, in load order.
const std::vector<const GUID*> kModuleClasses = {
    &CLSID_VideoRenderManager, &CLSID_VideoDevice,   &CLSID_AudioDevice,         &CLSID_AudioProcessor,
    &CLSID_AudioGroup,         &CLSID_AVEnv,         &CLSID_MultiAVMP,           &CLSID_KvpConnection,
    &CLSID_VncViewMP,          &CLSID_VNCRenderManager, &CLSID_FileMP2,          &CLSID_FileManager2,
    &CLSID_MultiWhiteBoard,    &CLSID_MultiWBGraphicsHelper, &CLSID_RemoteFileConvert, &CLSID_WebRequest,
    &CLSID_OnlineManager,
};

// A started framework for one test, released at its end.
class FrameworkTest : public ::testing::Test {
 protected:
  // A failed ASSERT leaves only this helper, and the test body goes on. The default runserver 0 is
  // the mode with scrambled logs, which is why Logs unscrambles by default.
  void Start(int runserver = 0) {
    ASSERT_EQ(S_OK, InitFrameWork(runserver, nullptr, Wide(home_.path()).c_str(), &factory_));
    ASSERT_NE(nullptr, factory_);
  }
  // A test may have released the framework already to read its logs; ReleaseFrameWork answers S_OK
  // then as well. factory_ must not be used after such a release.
  void TearDown() override { EXPECT_EQ(S_OK, ReleaseFrameWork()); }
  // The factory handed out is a base of the framework object itself, so the cast back is valid. It
  // reaches members the interface does not have.
  CFrameWorkObject* Object() { return static_cast<CFrameWorkObject*>(factory_); }
  std::string Logs(const std::string& prefix, bool scrambled = true) {
    return ReadLogs(home_.path() + "log/", prefix, scrambled);
  }

  // Lives as long as the fixture, so the folder outlasts the framework, which TearDown releases
  // before the members are destroyed.
  testing_support::TempHome home_;
  IComponentFactory* factory_ = nullptr;
};

// A stand-in module the tests load after the real ones, counting what reaches it.
const GUID kTestClass = {0x1c0ffee0, 0x1234, 0x4321, {1, 2, 3, 4, 5, 6, 7, 8}};
// The module functions get no context pointer, so the test module keeps its state in globals. They
// outlast a test, and a test that loads the module has to set both first.
int g_testModuleCreations = 0;
uint32_t g_testModuleVersion = COMPONENT_MODULE_VERSION;
// Lets the shared function answer first and then overwrites the version alone, so that a mismatch
// can come from nothing else.
HRESULT TestGetVersion(uint32_t* v, uint32_t* s, uint32_t* t) {
  ModuleGetVersion(v, s, t);
  *v = g_testModuleVersion;
  return S_OK;
}
// The first row repeats a class of a real module, to show which module is asked; the second row is
// the test module's own.
constexpr COMPONENT_CLASS_ENTRY kTestTable[] = {
    {"OnlineManager", &CLSID_OnlineManager, nullptr, nullptr},
    {"TestClass", &kTestClass, nullptr, nullptr},
};
// Counts the call and answers E_INVALIDARG on purpose: a class that no module lists gives E_FAIL,
// so the two cases can be told apart.
HRESULT TestCreateObject(REFCLSID, REFIID, IUnknown*, IComponentFactory*, void** out) {
  ++g_testModuleCreations;
  *out = nullptr;
  return E_INVALIDARG;
}
// Takes a regular entry from the shared template and swaps in the two functions above; the rest of
// the record stays as the template made it.
HRESULT TestGetter(COMPONENT_MODULE_ENTRY* entry) {
  HRESULT hr = ComponentModule<kTestTable>::GetEntry(entry);
  entry->GetVersion = &TestGetVersion;
  entry->CreateObject = &TestCreateObject;
  return hr;
}
// Fails without writing to the record, so a loader that ignored the result would go on with an
// unfilled entry.
HRESULT FailingGetter(COMPONENT_MODULE_ENTRY*) { return E_FAIL; }

}  // namespace

// Checks the order twice: in the list of steps the start-up kept, and in the sequence of log
// lines, which covers the release too.
TEST_F(FrameworkTest, StartsInTheFixedOrderAndReleasesInOneCall) {
  Start();
  EXPECT_TRUE(Object()->Initialised());
  const std::vector<std::string> steps = FrameworkStartSteps();
  const std::vector<std::string> expected = {"log centre", "framework logger", "log allocator", "component modules (8 of 8)",
                                             "memory allocator", "network logger", "network (1000", "local address list",
                                             "timer wheel", "session manager", "monitor agent"};
  // Stops here on a different count, as the loop indexes both lists with the same i.
  ASSERT_EQ(expected.size(), steps.size());
  // Compares beginnings only, because a step may carry more text: the expected network entry
  // breaks off after its limit of 1000.
  for (size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(0u, steps[i].rfind(expected[i], 0)) << steps[i];
  // Released before the logs are read, since the last four lines searched for are written by the
  // release itself.
  ASSERT_EQ(S_OK, ReleaseFrameWork());

  const std::string logs = Logs("Varnolt-");
  size_t at = 0;
  for (const char* line :
       {"InitFrameWork::Finish init log allocator.", "InitFrameWork::Finish load components.",
        "InitFrameWork::Finish init memory allocator.", "InitFrameWork::Finish init network,runserver = 0.",
        "InitFrameWork::Finish init IPList.", "InitFrameWork::Framework init success.",
        "ReleaseFrameWork::Released network.", "ReleaseFrameWork::cleared memory.",
        "ReleaseFrameWork::freed all components.", "ReleaseFrameWork::released log center."}) {
    // Each search starts where the previous line was found, so a line that is present but out of
    // order fails too.
    const size_t found = logs.find(line, at);
    ASSERT_NE(std::string::npos, found) << line << "\n" << logs;
    at = found;
  }
  // The loggers are gone before the log manager: nothing can log through a freed one.
  EXPECT_EQ(nullptr, g_frameworkLog.mgr);
  EXPECT_EQ(nullptr, WNET_NETWORK::g_netLog.mgr);
}

TEST_F(FrameworkTest, EachServiceIdAnswersItsService) {
  Start();
  void* unknown = nullptr;
  ASSERT_EQ(S_OK, factory_->QueryInterface(IID_IUnknown, &unknown));
  // The identity of the aggregate is its INonDelegatingUnknown base; the loop below expects this
  // same address back from each service.
  EXPECT_EQ(static_cast<FRAMEWORKSDK::INonDelegatingUnknown*>(Object()), unknown);

  // Pairs an interface id with a check of the concrete class behind the pointer. A check first
  // casts to the interface that was asked for and only then uses dynamic_cast, because the address
  // is valid as that interface and not as another base of the object.
  struct Row {
    const GUID* iid;
    std::function<bool(IUnknown*)> isRight;
  };
  const std::vector<Row> rows = {
      {&IID_IComponentFactory, [&](IUnknown* p) { return p == static_cast<IUnknown*>(factory_); }},
      {&IID_ITimerAllocator, [](IUnknown* p) { return dynamic_cast<TimerManager*>(static_cast<ITimerAllocator*>(p)); }},
      {&IID_IMemoryAllocator,
       [](IUnknown* p) { return dynamic_cast<CMemoryAllocator*>(static_cast<IMemoryAllocator*>(p)); }},
      {&IID_IWNetwork,
       [](IUnknown* p) { return dynamic_cast<WNET_NETWORK::CFWNetwork*>(static_cast<IWNetwork*>(p)); }},
      {&IID_ILogCenter, [](IUnknown* p) { return dynamic_cast<LogCenter*>(static_cast<ILogCenter*>(p)); }},
      {&IID_IWLogAllocator,
       [](IUnknown* p) { return dynamic_cast<WLogAllocator*>(static_cast<IWLogAllocator*>(p)); }},
      {&IID_IIPConfig, [](IUnknown* p) { return dynamic_cast<CAddrConfig*>(static_cast<IIPConfig*>(p)); }},
      {&IID_IAddrConfig, [](IUnknown* p) { return dynamic_cast<CAddrConfig*>(static_cast<IAddrConfig*>(p)); }},
      {&IID_IConfigCenter, [](IUnknown* p) { return dynamic_cast<CConfigCenter*>(static_cast<IConfigCenter*>(p)); }},
      {&IID_ISessionManager,
       [](IUnknown* p) { return dynamic_cast<CWSessionManager*>(static_cast<ISessionManager*>(p)); }},
      {&IID_ISessionManager2,
       [](IUnknown* p) { return dynamic_cast<CWSessionManager*>(static_cast<ISessionManager2*>(p)); }},
      {&IID_IMonitorAgent, [](IUnknown* p) { return dynamic_cast<MonitorAgent*>(static_cast<IMonitorAgent*>(p)); }},
      {&IID_IKvTimerManager,
       [](IUnknown* p) { return dynamic_cast<TimerManager*>(static_cast<IKvTimerManager*>(p)); }},
      {&IID_IUserDataCheckerAgent,
       [](IUnknown* p) {
         return dynamic_cast<FRAMEWORKSDK::CUserDataCheckerAgent*>(static_cast<IUserDataCheckerAgent*>(p));
       }},
  };
  for (const Row& row : rows) {
    void* p = nullptr;
    ASSERT_EQ(S_OK, factory_->QueryInterface(*row.iid, &p));
    ASSERT_NE(nullptr, p);
    EXPECT_TRUE(row.isRight(static_cast<IUnknown*>(p))) << "row " << (&row - rows.data());
    // Every service is part of the one aggregate.
    void* back = nullptr;
    ASSERT_EQ(S_OK, static_cast<IUnknown*>(p)->QueryInterface(IID_IUnknown, &back));
    EXPECT_EQ(unknown, back);
    static_cast<IUnknown*>(back)->Release();
    static_cast<IUnknown*>(p)->Release();
  }
  // Starts as a non-null value, so the null check after the call proves that a refused query
  // clears its result.
  void* none = reinterpret_cast<void*>(1);
  const GUID unknownId = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  EXPECT_EQ(E_NOINTERFACE, factory_->QueryInterface(unknownId, &none));
  EXPECT_EQ(nullptr, none);

  // The monitor agent got the factory as the last start-up step.
  void* agent = nullptr;
  ASSERT_EQ(S_OK, factory_->QueryInterface(IID_IMonitorAgent, &agent));
  EXPECT_EQ(factory_, dynamic_cast<MonitorAgent*>(static_cast<IMonitorAgent*>(agent))->ComponentProvider());
  static_cast<IUnknown*>(agent)->Release();
}

TEST_F(FrameworkTest, ReleasingEveryReferenceDoesNotDestroyTheFramework) {
  Start();
  void* memory = nullptr;
  ASSERT_EQ(S_OK, factory_->QueryInterface(IID_IMemoryAllocator, &memory));
  // Two references are out, one from InitFrameWork and one from the query, and twenty releases
  // follow. The count stops at 0 instead of wrapping round, and each call still answers at least
  // 1, since 0 would tell the caller that the object is gone.
  for (int i = 0; i < 10; ++i) {
    EXPECT_GE(factory_->Release(), 1u);
    EXPECT_GE(static_cast<IUnknown*>(memory)->Release(), 1u);
  }
  EXPECT_EQ(0u, Object()->RefCount());
  void* again = nullptr;
  // The same address comes back because the allocator is a member of the framework object; the
  // allocation below shows that it still works.
  ASSERT_EQ(S_OK, factory_->QueryInterface(IID_IMemoryAllocator, &again));
  EXPECT_EQ(memory, again);
  IWBuffer* buffer = nullptr;
  ASSERT_EQ(S_OK, static_cast<IMemoryAllocator*>(again)->Alloc(100, &buffer));
  buffer->Release();
}

TEST_F(FrameworkTest, ComponentsAreCreatedThroughTheirModulesInLoadOrder) {
  Start();
  // Every class of the eight modules is listed, in load order.
  std::vector<GUID> listed;
  // The empty category id lists the classes of all categories. The lambda captures nothing, so it
  // converts to a plain callback, and the vector reaches it through the user pointer.
  ASSERT_EQ(S_OK, factory_->EnumComponents(GUID{}, [](REFGUID, REFCLSID clsid, void* user) {
    static_cast<std::vector<GUID>*>(user)->push_back(clsid);
  }, &listed));
  ASSERT_EQ(kModuleClasses.size(), listed.size());
  for (size_t i = 0; i < listed.size(); ++i) EXPECT_EQ(*kModuleClasses[i], listed[i]) << i;
  EXPECT_EQ(E_POINTER, factory_->EnumComponents(GUID{}, nullptr, nullptr));

  // A module loaded after the eight that also lists OnlineManager is never
  // asked for it: the first module in load order answers.
  g_testModuleCreations = 0;
  g_testModuleVersion = COMPONENT_MODULE_VERSION;
  ASSERT_EQ(S_OK, Object()->TryLoadComponentDll(&TestGetter));
  // Classes with code, their own or a stand-in's, are created; the others
  // are still refused.
  const std::vector<const GUID*> standins = {
      &CLSID_VideoRenderManager, &CLSID_VideoDevice, &CLSID_AudioDevice, &CLSID_AudioProcessor, &CLSID_AudioGroup,
      &CLSID_MultiAVMP, &CLSID_KvpConnection,
      &CLSID_VncViewMP, &CLSID_VNCRenderManager, &CLSID_FileMP2, &CLSID_FileManager2, &CLSID_MultiWhiteBoard,
      &CLSID_MultiWBGraphicsHelper, &CLSID_RemoteFileConvert, &CLSID_WebRequest, &CLSID_OnlineManager, &CLSID_AVEnv};
  for (const GUID* clsid : kModuleClasses) {
    // The two lists hold pointers, so the ids behind them are compared by value.
    const bool standin = std::any_of(standins.begin(), standins.end(),
                                     [&](const GUID* s) { return *s == *clsid; });
    // Non-null at first, so that a refusal has to clear it.
    void* out = reinterpret_cast<void*>(1);
    const HRESULT hr = factory_->CreateComponent(*clsid, IID_IUnknown, nullptr, &out);
    if (standin) {
      EXPECT_EQ(S_OK, hr);
      ASSERT_NE(nullptr, out);
      static_cast<IUnknown*>(out)->Release();
    } else {
      EXPECT_EQ(E_FAIL, hr);
      EXPECT_EQ(nullptr, out);
    }
  }
  // The loop created OnlineManager although the test module lists it as well; a count of 0 shows
  // that the earlier module answered.
  EXPECT_EQ(0, g_testModuleCreations);
  // A class only that module lists reaches it, with its answer.
  void* out = nullptr;
  // E_INVALIDARG comes from TestCreateObject, so the framework passes a module's own result on
  // instead of turning it into E_FAIL.
  EXPECT_EQ(E_INVALIDARG, factory_->CreateComponent(kTestClass, IID_IUnknown, nullptr, &out));
  EXPECT_EQ(1, g_testModuleCreations);
  // The framework object itself is no module class.
  EXPECT_EQ(E_FAIL, factory_->CreateComponent(CLSID_FrameWorkObject, IID_IUnknown, nullptr, &out));
}

TEST_F(FrameworkTest, TheWhiteboardModuleServesTheGraphicsHelper) {
  Start();
  void* out = nullptr;
  // Asks for the helper's own interface id, so that out may be cast straight to that interface; a
  // void pointer is valid only as the interface it was requested for.
  ASSERT_EQ(S_OK, factory_->CreateComponent(CLSID_MultiWBGraphicsHelper, multiwhiteboard::IID_IMultiWBGraphicsHelper,
                                            nullptr, &out));
  auto* helper = static_cast<multiwhiteboard::IMultiWBGraphicsHelper*>(out);
  ASSERT_NE(nullptr, helper);
  EXPECT_EQ(8u, helper->GetDefaultLineWidth());
  multiwhiteboard::WBGraphicsObj* text = helper->AllocEmptyWBGraphicsObj(multiwhiteboard::kWBTypeText);
  ASSERT_NE(nullptr, text);
  EXPECT_EQ(multiwhiteboard::kWBTypeText, text->type);
  // Takes the address of the pointer. The object goes back to the helper that allocated it, before
  // the helper itself is released.
  EXPECT_EQ(S_OK, helper->FreeWBGraphincsObj(&text));
  helper->Release();
}

// The file list is the real component: it answers IFileManager, creates its
// transfer component through the framework and takes the framework's session
// manager.
TEST_F(FrameworkTest, TheFileListStartsOnTheFrameworksServices) {
  Start();
  void* out = nullptr;
  ASSERT_EQ(S_OK, factory_->CreateComponent(CLSID_FileManager2, IID_IFileManager, nullptr, &out));
  auto* files = static_cast<IFileManager*>(out);
  void* sessions = nullptr;
  // The query adds a reference that the test gives back last, after the file list working on this
  // session manager has been released.
  ASSERT_EQ(S_OK, factory_->QueryInterface(IID_ISessionManager2, &sessions));
  const std::string send = home_.path() + "send/";
  const std::string recv = home_.path() + "recv/";
  EXPECT_EQ(S_OK, files->Initialize(static_cast<ISessionManager2*>(sessions), send.c_str(), recv.c_str()));
  // No session yet: nothing is listed or sent.
  EXPECT_EQ(E_FAIL, files->QueryFileList());
  EXPECT_EQ(S_OK, files->Logout());
  files->Release();
  static_cast<ISessionManager2*>(sessions)->Release();
}

// The whiteboard is the real component: it answers IWMultiWhiteBoard, runs
// on the framework's session manager and the file list, and logs to its own
// module log.
TEST_F(FrameworkTest, TheWhiteboardRunsOnTheFrameworksServicesAndLogsToItsModuleLog) {
  Start();
  void* out = nullptr;
  ASSERT_EQ(S_OK, factory_->CreateComponent(CLSID_MultiWhiteBoard, multiwhiteboard::IID_IWMultiWhiteBoard, nullptr,
                                            &out));
  auto* wb = static_cast<multiwhiteboard::IWMultiWhiteBoard*>(out);
  ASSERT_EQ(S_OK, factory_->CreateComponent(CLSID_FileManager2, IID_IFileManager, nullptr, &out));
  auto* files = static_cast<IFileManager*>(out);
  void* sessions = nullptr;
  ASSERT_EQ(S_OK, factory_->QueryInterface(IID_ISessionManager2, &sessions));
  // The whiteboard is given both objects here, which is why files and sessions are released only
  // after wb has been destroyed and released.
  EXPECT_EQ(S_OK, wb->Initialize(static_cast<ISessionManager2*>(sessions), files));
  const GUID room{};
  const std::string folder = home_.path() + "wb/";
  // The whiteboard gets a plain pointer to this local, so it has to stay alive until Destroy.
  testing_support::WBLineNotify notify;
  // Refused without a notify; refusals reach the module log.
  EXPECT_EQ(1, wb->Create(multiwhiteboard::WB_OPENMODE_LOCAL, &room, 1, 0, 0, "", folder.c_str(), nullptr));
  // Differs from the refused call in the notify alone, which shows what the first call failed on,
  // and that a refusal does not block a later Create.
  ASSERT_EQ(S_OK, wb->Create(multiwhiteboard::WB_OPENMODE_LOCAL, &room, 1, 0, 0, "", folder.c_str(), &notify));
  const uint32_t id = wb->Open("board", nullptr, 0);
  ASSERT_GT(id, 1u);
  // The ready line may come after Open has returned, so the test polls for it rather than looking
  // once.
  EXPECT_TRUE(testing_support::WaitUntil([&] { return notify.Has("ready " + std::to_string(id)); }));
  EXPECT_STREQ("bmp;cur;emf;gif;ico;jpeg;jpg;png;wmf;", wb->GetFileFilter(multiwhiteboard::WB_FILTER_PICTURE));
  EXPECT_EQ(S_OK, wb->Destroy());
  wb->Release();
  files->Release();
  static_cast<ISessionManager2*>(sessions)->Release();
  // Released here and not left to TearDown, because the module log is read next.
  ASSERT_EQ(S_OK, ReleaseFrameWork());
  const std::string logs = Logs("QvWB-");
  EXPECT_NE(std::string::npos, logs.find("MultiWBContainer::Create Fail.")) << logs;
  EXPECT_NE(std::string::npos, logs.find("IMultiWhiteBoardImp::Create m_pMultiWBCore->Create Fail.")) << logs;
}

TEST_F(FrameworkTest, ModulesWithAWrongVersionOrAFailingGetterAreSkipped) {
  Start();
  g_testModuleCreations = 0;
  // The log prints the version in decimal: 0x1000002 is 16777216 + 2 = 16777218, the number
  // searched for below.
  g_testModuleVersion = 0x1000002;
  EXPECT_TRUE(FAILED(Object()->TryLoadComponentDll(&TestGetter)));
  g_testModuleVersion = COMPONENT_MODULE_VERSION;
  EXPECT_TRUE(FAILED(Object()->TryLoadComponentDll(&FailingGetter)));
  EXPECT_TRUE(FAILED(Object()->TryLoadComponentDll(nullptr)));
  void* out = nullptr;
  // E_FAIL instead of the test module's E_INVALIDARG means that no loaded module lists the class,
  // so the refused loads left nothing in the module list.
  EXPECT_EQ(E_FAIL, factory_->CreateComponent(kTestClass, IID_IUnknown, nullptr, &out));
  EXPECT_EQ(0, g_testModuleCreations);
  ASSERT_EQ(S_OK, ReleaseFrameWork());
  const std::string logs = Logs("Varnolt-");
  EXPECT_NE(std::string::npos, logs.find("TryLoadComponentDll,Version mismatch,Version = 16777218.")) << logs;
  EXPECT_NE(std::string::npos, logs.find("TryLoadComponentDll,Call function failed.")) << logs;
}

// Runs without a started framework, as the getters work on their own. The caller has to set cbSize
// first: with the size of the framework's record, a component getter fails and leaves GetVersion
// null.
TEST(ComponentModuleEntries, GettersCheckTheRecordSize) {
  for (COMPONENT_MODULE_GETTER getter : FRAMEWORKSDK::kComponentModuleGetters) {
    COMPONENT_MODULE_ENTRY entry{};
    entry.cbSize = FRAMEWORK_MODULE_ENTRY_SIZE;
    EXPECT_EQ(E_FAIL, getter(&entry));
    EXPECT_EQ(nullptr, entry.GetVersion);
    EXPECT_EQ(E_POINTER, getter(nullptr));
    entry.cbSize = COMPONENT_MODULE_ENTRY_SIZE;
    EXPECT_EQ(S_OK, getter(&entry));
    uint32_t version = 0, third = 5;
    EXPECT_EQ(S_OK, entry.GetVersion(&version, nullptr, &third));
    EXPECT_EQ(COMPONENT_MODULE_VERSION, version);
  }
  COMPONENT_MODULE_ENTRY entry{};
  entry.cbSize = COMPONENT_MODULE_ENTRY_SIZE;
  // The same rule the other way round: the framework's getter refuses the size of a component
  // record.
  EXPECT_EQ(E_FAIL, GetFrameworkModuleEntry(&entry));
  EXPECT_EQ(E_POINTER, GetFrameworkModuleEntry(nullptr));
}

TEST(FrameworkModuleEntry, CreatingTheFrameworkClassFailsAndQueryNeedsAStart) {
  testing_support::TempHome home;
  COMPONENT_MODULE_ENTRY entry{};
  entry.cbSize = FRAMEWORK_MODULE_ENTRY_SIZE;
  ASSERT_EQ(S_OK, GetFrameworkModuleEntry(&entry));
  void* out = nullptr;
  // Without a start there is nothing to query. The answer differs from E_NOINTERFACE, which a
  // running framework gives for an id it does not know.
  EXPECT_EQ(E_UNEXPECTED, entry.QueryFramework(IID_IComponentFactory, &out));
  const std::wstring paths = Wide(home.path() + ";");
  const std::wstring log = Wide(home.path());
  ASSERT_EQ(S_OK, entry.InitFramework(0, paths.c_str(), log.c_str()));
  // Fails even while the framework runs: the object is made by the start and reached through
  // QueryFramework, not created as a component.
  EXPECT_EQ(E_FAIL, entry.CreateObject(CLSID_FrameWorkObject, IID_IUnknown, nullptr, nullptr, &out));
  EXPECT_EQ(nullptr, out);
  ASSERT_EQ(S_OK, entry.ReleaseFramework());
  EXPECT_EQ(E_UNEXPECTED, entry.QueryFramework(IID_IComponentFactory, &out));
  const std::string logs = ReadLogs(home.path() + "log/", "Varnolt-", true);
  EXPECT_NE(std::string::npos, logs.find("Create framework Component,Version = " KORVANA_VERSION_TEXT "."))
      << logs;
}

TEST(FrameworkModuleEntry, AFailedStartIsReportedAndALaterStartTriesAgain) {
  testing_support::TempHome home;
  COMPONENT_MODULE_ENTRY entry{};
  entry.cbSize = FRAMEWORK_MODULE_ENTRY_SIZE;
  ASSERT_EQ(S_OK, GetFrameworkModuleEntry(&entry));
  EXPECT_EQ(E_INVALIDARG, entry.InitFramework(0, nullptr, nullptr));
  // Nothing half-started stays behind to answer for a framework.
  void* out = nullptr;
  EXPECT_EQ(E_UNEXPECTED, entry.QueryFramework(IID_IComponentFactory, &out));
  const std::wstring paths = Wide(home.path() + ";");
  const std::wstring log = Wide(home.path());
  // Uses the same entry record again: a failed start needs no release before the next try.
  ASSERT_EQ(S_OK, entry.InitFramework(0, paths.c_str(), log.c_str()));
  ASSERT_EQ(S_OK, entry.QueryFramework(IID_IComponentFactory, &out));
  // The void pointer is first cast to IComponentFactory, the interface asked for. That is the
  // object's second base, so a cast straight to CFrameWorkObject would give a wrong address.
  EXPECT_TRUE(static_cast<CFrameWorkObject*>(static_cast<IComponentFactory*>(out))->Initialised());
  EXPECT_EQ(S_OK, entry.ReleaseFramework());
}

TEST(FrameworkStart, RunserverChoosesTheNetworkSize) {
  struct Case {
    int runserver;
    const char* line;
    bool scrambled;
  };
  // The mode decides the log format along with the limits: with runserver 1 the logs are plain
  // text and are read without the XOR.
  for (const Case& c : {Case{0, "max tcp count = 1000,max udp count = 1000.", true},
                        Case{1, "max tcp count = 10000,max udp count = 10000.", false}}) {
    SCOPED_TRACE(c.runserver);
    // A new home for each round keeps the logs of the first case from answering for the second.
    testing_support::TempHome home;
    IComponentFactory* factory = nullptr;
    ASSERT_EQ(S_OK, InitFrameWork(c.runserver, nullptr, Wide(home.path()).c_str(), &factory));
    ASSERT_EQ(S_OK, ReleaseFrameWork());
    const std::string logs = ReadLogs(home.path() + "log/", "Network-", c.scrambled);
    EXPECT_NE(std::string::npos, logs.find(c.line)) << logs;
    const std::string fw = ReadLogs(home.path() + "log/", "Varnolt-", c.scrambled);
    EXPECT_NE(std::string::npos, fw.find("init network,runserver = " + std::to_string(c.runserver) + ".")) << fw;
  }
}

TEST(FrameworkStart, ALogPathThatDoesNotExistIsDropped) {
  testing_support::TempHome home;
  IComponentFactory* factory = nullptr;
  // Three folders deep, with none of them there. The last check looks for the topmost one, which
  // would exist if the start had created the path.
  const std::wstring missing = Wide(home.path() + "no/such/folder");
  ASSERT_EQ(S_OK, InitFrameWork(0, L"components", missing.c_str(), &factory));
  void* lc = nullptr;
  ASSERT_EQ(S_OK, factory->QueryInterface(IID_ILogCenter, &lc));
  EXPECT_STREQ("", dynamic_cast<LogCenter*>(static_cast<ILogCenter*>(lc))->LogDirectory());
  static_cast<IUnknown*>(lc)->Release();
  ASSERT_EQ(S_OK, ReleaseFrameWork());
  EXPECT_FALSE(testing_support::PathExists(home.path() + "no"));
}

TEST(FrameworkStart, SecondStartAndEarlyReleaseAnswerSuccess) {
  testing_support::TempHome home;
  EXPECT_EQ(S_OK, ReleaseFrameWork());
  IComponentFactory* first = nullptr;
  IComponentFactory* second = nullptr;
  ASSERT_EQ(S_OK, InitFrameWork(0, nullptr, Wide(home.path()).c_str(), &first));
  // Asks for another runserver, yet gets the running framework: the factory is the same, and the
  // step list still has 11 entries, not 22.
  ASSERT_EQ(S_OK, InitFrameWork(1, nullptr, Wide(home.path()).c_str(), &second));
  EXPECT_EQ(first, second);
  EXPECT_EQ(11u, FrameworkStartSteps().size());
  EXPECT_EQ(S_OK, ReleaseFrameWork());
  EXPECT_EQ(S_OK, ReleaseFrameWork());
}

TEST(FrameworkStart, ReleaseLeavesNoThreadOrDescriptor) {
  testing_support::TempHome home;
  // One cycle first: process-wide things made once (log hooks, clocks) are not leaks.
  IComponentFactory* factory = nullptr;
  ASSERT_EQ(S_OK, InitFrameWork(0, nullptr, Wide(home.path()).c_str(), &factory));
  ASSERT_EQ(S_OK, ReleaseFrameWork());
  // Taken with no framework running; each round below has to come back to exactly these two
  // numbers.
  const int threads = testing_support::CountThreads();
  const int fds = testing_support::CountOpenDescriptors();
  // Both modes are run, since they start the network with different limits.
  for (int runserver : {0, 1}) {
    ASSERT_EQ(S_OK, InitFrameWork(runserver, nullptr, Wide(home.path()).c_str(), &factory));
    // Guards the test itself: if the counter did not see the framework's threads, the comparison
    // after the release would prove nothing.
    EXPECT_GT(testing_support::CountThreads(), threads);
    ASSERT_EQ(S_OK, ReleaseFrameWork());
    // The thread count may fall a moment after the release has returned, so this polls. The
    // descriptors are compared at once and have to match by then.
    EXPECT_TRUE(testing_support::WaitUntil([&] { return testing_support::CountThreads() == threads; }))
        << testing_support::CountThreads() << " threads, " << threads << " before";
    EXPECT_EQ(fds, testing_support::CountOpenDescriptors());
  }
}
