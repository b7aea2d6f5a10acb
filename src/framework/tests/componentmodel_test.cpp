/*
 * Tests the base classes and helpers that components are built on, using a small sample class.
 * They follow an object from its class table through creation, interface queries and reference
 * counting to destruction, both alone and as part of an outer object. The module getter is then
 * tested with the same class. Live object counts are compared with a value read beforehand, so a
 * leaked object shows up as a difference.
 */
#include <gtest/gtest.h>

#include "framework/componentids.h"
#include "framework/componentmodule.h"

using FRAMEWORKSDK::CFrameBaseObject;
using FRAMEWORKSDK::CFrameUnknown;
using FRAMEWORKSDK::INonDelegatingUnknown;

namespace {

constexpr GUID CLSID_Sample = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr GUID IID_ISample = {0x44444444, 0x5555, 0x6666, {8, 7, 6, 5, 4, 3, 2, 1}};
constexpr GUID IID_IOther = {0x77777777, 0x5555, 0x6666, {8, 7, 6, 5, 4, 3, 2, 1}};

struct ISample : IUnknown {
  virtual int Value() = 0;
};

// Raised by each CSample destructor, so a test that reads it must reset it first.
int g_destroyed = 0;

class CSample : public ISample, public CFrameUnknown {
 public:
  CSample(IUnknown* outer, IComponentFactory* factory) : CFrameUnknown("Sample", outer, factory) {}
  ~CSample() override { ++g_destroyed; }
  FRAMEWORK_DECLARE_IUNKNOWN
  int Value() override { return 42; }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
    if (iid == IID_ISample) return GetInterface(static_cast<ISample*>(this), out);
    return CFrameUnknown::NonDelegatingQueryInterface(iid, out);
  }
};

// Returns an object and a failure code together, to show that ModuleCreateObject goes by the code
// and still disposes of the object.
INonDelegatingUnknown* CreateFailing(IUnknown* outer, IComponentFactory* factory, HRESULT* result) {
  auto* obj = new CSample(outer, factory);
  *result = E_INVALIDARG;
  return obj;
}

// The first row has no class id, so a lookup must pass over it without reading through the null
// pointer. The last row borrows an existing class id for the failing creator.
const COMPONENT_CLASS_ENTRY kTable[] = {
    {"NoId", nullptr, nullptr, &CreateComponentInstance<CSample>},
    {"Sample", &CLSID_Sample, nullptr, &CreateComponentInstance<CSample>},
    {"Failing", &CLSID_OnlineManager, nullptr, &CreateFailing},
};

}  // namespace

// A new object starts at 0 references: the first AddRef answers 1, and the release that returns to
// 0 destroys the object.
TEST(ComponentModelTest, ReferenceCounting) {
  g_destroyed = 0;
  auto* obj = new CSample(nullptr, nullptr);
  INonDelegatingUnknown* nd = obj;
  EXPECT_EQ(1u, nd->NonDelegatingAddRef());
  EXPECT_EQ(2u, nd->NonDelegatingAddRef());
  EXPECT_EQ(1u, nd->NonDelegatingRelease());
  EXPECT_EQ(0, g_destroyed);
  EXPECT_EQ(0u, nd->NonDelegatingRelease());
  EXPECT_EQ(1, g_destroyed);
}

TEST(ComponentModelTest, QueryUnknownAndUnknownIds) {
  auto* obj = new CSample(nullptr, nullptr);
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(E_POINTER, obj->NonDelegatingQueryInterface(IID_IUnknown, nullptr));
  ASSERT_EQ(S_OK, obj->NonDelegatingQueryInterface(IID_IUnknown, &out));
  // The unknown of an object that stands alone is its non-delegating interface, so a void pointer
  // from this query must be cast back to that type.
  EXPECT_EQ(static_cast<INonDelegatingUnknown*>(obj), out);
  // The successful query took this one reference; the release at the end gives it back and
  // destroys the object.
  EXPECT_EQ(1u, obj->RefCount());
  EXPECT_EQ(E_NOINTERFACE, obj->NonDelegatingQueryInterface(IID_IOther, &out));
  // A failed query clears the pointer left by the earlier one.
  EXPECT_EQ(nullptr, out);
  obj->NonDelegatingRelease();
}

TEST(ComponentModelTest, CreateObjectFromTable) {
  // A baseline rather than 0, since the count is shared by the whole process.
  const long before = CFrameBaseObject::LiveObjects();
  void* out = nullptr;
  EXPECT_EQ(E_POINTER, ModuleCreateObject(CLSID_Sample, IID_ISample, nullptr, nullptr, nullptr, kTable, 3));
  // A class missing from the table and an empty table both answer E_FAIL.
  EXPECT_EQ(E_FAIL, ModuleCreateObject(CLSID_AVEnv, IID_ISample, nullptr, nullptr, &out, kTable, 3));
  EXPECT_EQ(E_FAIL, ModuleCreateObject(CLSID_Sample, IID_ISample, nullptr, nullptr, &out, nullptr, 0));
  // The class lacks the interface: nothing stays alive.
  EXPECT_EQ(E_NOINTERFACE, ModuleCreateObject(CLSID_Sample, IID_IOther, nullptr, nullptr, &out, kTable, 3));
  EXPECT_EQ(before, CFrameBaseObject::LiveObjects());
  // CreateInstance reporting failure: the object is destroyed, its result returned.
  EXPECT_EQ(E_INVALIDARG, ModuleCreateObject(CLSID_OnlineManager, IID_ISample, nullptr, nullptr, &out, kTable, 3));
  EXPECT_EQ(before, CFrameBaseObject::LiveObjects());

  ASSERT_EQ(S_OK, ModuleCreateObject(CLSID_Sample, IID_ISample, nullptr, nullptr, &out, kTable, 3));
  auto* sample = static_cast<ISample*>(out);
  EXPECT_EQ(42, sample->Value());
  // The sample is still alive, so the module must not be unloaded.
  EXPECT_EQ(1, ModuleCanUnloadNow());
  EXPECT_EQ(S_FALSE, ModuleCanUnloadResult());
  // Creation hands over exactly one reference, so a single release destroys the object.
  EXPECT_EQ(0u, sample->Release());
  EXPECT_EQ(before, CFrameBaseObject::LiveObjects());
}

namespace {
// An outer object that aggregates a CSample and answers its interface.
class COuter : public CFrameUnknown {
 public:
  COuter() : CFrameUnknown("Outer", nullptr, nullptr) {
    void* inner = nullptr;
    // Passing itself as outer makes the inner object send its ordinary reference calls and queries
    // here. Asking for IUnknown yields the inner object's own non-delegating interface, which the
    // outer object keeps to control its lifetime.
    ModuleCreateObject(CLSID_Sample, IID_IUnknown, static_cast<INonDelegatingUnknown*>(this), nullptr, &inner,
                       kTable, 3);
    inner_ = static_cast<INonDelegatingUnknown*>(inner);
  }
  // Uses the inner object's own count; an ordinary Release would land on the outer object, which
  // is being destroyed.
  ~COuter() override { inner_->NonDelegatingRelease(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
    // The non-delegating query is needed here: the ordinary one would come back to this method and
    // never end.
    if (iid == IID_ISample) return inner_->NonDelegatingQueryInterface(iid, out);
    return CFrameUnknown::NonDelegatingQueryInterface(iid, out);
  }
  INonDelegatingUnknown* inner_;
};
}  // namespace

// The outer count goes 1 for the test's own reference, 2 with the sample interface and 3 with the
// unknown, then back down to 0 with the three releases.
TEST(ComponentModelTest, AggregatedReferencesCountOnOuter) {
  auto* outer = new COuter();
  outer->NonDelegatingAddRef();
  void* out = nullptr;
  ASSERT_EQ(S_OK, outer->NonDelegatingQueryInterface(IID_ISample, &out));
  auto* sample = static_cast<ISample*>(out);
  EXPECT_EQ(2u, outer->RefCount());
  // Any interface of the aggregate reaches the outer object's interfaces.
  void* unk = nullptr;
  ASSERT_EQ(S_OK, sample->QueryInterface(IID_IUnknown, &unk));
  EXPECT_EQ(static_cast<INonDelegatingUnknown*>(outer), unk);
  EXPECT_EQ(3u, outer->RefCount());
  // The unknown handed out is usable as an IUnknown.
  EXPECT_EQ(2u, static_cast<IUnknown*>(static_cast<INonDelegatingUnknown*>(unk))->Release());
  sample->Release();
  EXPECT_EQ(1u, outer->RefCount());
  outer->NonDelegatingRelease();
}

TEST(ComponentModelTest, VersionRecord) {
  // The last value starts at 7 so that the 0 expected below proves it was written.
  uint32_t v = 0, s = 0, t = 7;
  EXPECT_EQ(S_OK, ModuleGetVersion(&v, &s, &t));
  EXPECT_EQ(0x1000001u, v);
  EXPECT_EQ(1u, s);
  EXPECT_EQ(0u, t);
}

namespace {
constexpr COMPONENT_CLASS_ENTRY kModuleTable[] = {
    {"Sample", &CLSID_Sample, nullptr, &CreateComponentInstance<CSample>},
};
using SampleModule = ComponentModule<kModuleTable>;
}  // namespace

TEST(ComponentModelTest, ModuleGetterChecksTheRecordSize) {
  EXPECT_EQ(E_POINTER, SampleModule::GetEntry(nullptr));
  COMPONENT_MODULE_ENTRY entry{};
  // The size of the other record kind must be refused, as the getter fills only a record of its
  // own size.
  entry.cbSize = FRAMEWORK_MODULE_ENTRY_SIZE;
  EXPECT_EQ(E_FAIL, SampleModule::GetEntry(&entry));
  EXPECT_EQ(nullptr, entry.GetVersion);  // nothing filled

  entry.cbSize = COMPONENT_MODULE_ENTRY_SIZE;
  ASSERT_EQ(S_OK, SampleModule::GetEntry(&entry));
  // A component module has no framework start-up, so this entry stays null.
  EXPECT_EQ(nullptr, entry.InitFramework);
  const COMPONENT_CLASS_ENTRY* table = nullptr;
  uint32_t rows = 0;
  ASSERT_EQ(S_OK, entry.GetClassTable(&table, &rows));
  // The getter hands out the table itself, not a copy.
  EXPECT_EQ(kModuleTable, table);
  EXPECT_EQ(1u, rows);

  const long before = CFrameBaseObject::LiveObjects();
  // The answer depends on objects alive anywhere in the process, so it is S_OK only when the
  // baseline is 0.
  EXPECT_EQ(before == 0 ? S_OK : S_FALSE, entry.CanUnloadNow());
  void* out = nullptr;
  ASSERT_EQ(S_OK, entry.CreateObject(CLSID_Sample, IID_ISample, nullptr, nullptr, &out));
  EXPECT_EQ(S_FALSE, entry.CanUnloadNow());
  static_cast<ISample*>(out)->Release();
  EXPECT_EQ(before, CFrameBaseObject::LiveObjects());
}
