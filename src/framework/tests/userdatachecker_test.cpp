/*
 * Checks the agent that stands between callers and a data provider. Without a provider the agent
 * answers each query itself, with "N/A" texts or zero sizes. Once SetChecker has installed one,
 * the mock here, record pointers and result codes pass through unchanged until SetChecker(nullptr)
 * clears it. The fixture builds an agent for each test through CreateComponentInstance and gives
 * up its reference in TearDown, so a test that releases the agent itself has to null agent_.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "framework/componentmodule.h"
#include "framework/userdatachecker.h"

using FRAMEWORKSDK::CUserDataCheckerAgent;
using testing::Return;

namespace {

class MockChecker : public IUserDataChecker {
 public:
  virtual ~MockChecker() = default;
  MOCK_METHOD(HRESULT, GetDeviceInfo, (UserDataDeviceInfo*), (override));
  MOCK_METHOD(HRESULT, GetCpuInfo, (UserDataCpuInfo*), (override));
  MOCK_METHOD(HRESULT, GetMemoryInfo, (UserDataMemoryInfo*), (override));
  MOCK_METHOD(HRESULT, GetDiscInfo, (UserDataDiscInfo*), (override));
  MOCK_METHOD(HRESULT, GetOsInfo, (UserDataOsInfo*), (override));
};

// The agent as the framework hands it out: one reference held by the test.
class UserDataCheckerAgentTest : public testing::Test {
 protected:
  void SetUp() override {
    HRESULT hr = E_FAIL;
    inner_ = CreateComponentInstance<CUserDataCheckerAgent>(nullptr, nullptr, &hr);
    ASSERT_EQ(hr, S_OK);
    // The query yields the reference that TearDown gives back; the ASSERT ends the set-up with
    // agent_ still null if creation failed.
    ASSERT_EQ(inner_->NonDelegatingQueryInterface(IID_IUserDataCheckerAgent, reinterpret_cast<void**>(&agent_)),
              S_OK);
  }
  void TearDown() override {
    if (agent_) agent_->Release();
  }

  // Not counted separately: releasing agent_ destroys the object, so this pointer must not be used
  // after that.
  FRAMEWORKSDK::INonDelegatingUnknown* inner_ = nullptr;
  IUserDataCheckerAgent* agent_ = nullptr;
};

// Fills each byte with 'x', so the text fields hold no terminating zero. A match with "N/A" then
// proves that the agent wrote the text and its end. T has to be a plain record that memset may
// overwrite.
template <typename T>
T Filled() {
  T record;
  std::memset(&record, 'x', sizeof record);
  return record;
}

TEST_F(UserDataCheckerAgentTest, WithoutProviderAnswersPlaceholders) {
  EXPECT_FALSE(agent_->HasChecker());

  auto device = Filled<UserDataDeviceInfo>();
  EXPECT_EQ(agent_->GetDeviceInfo(&device), S_OK);
  EXPECT_STREQ(device.version, "N/A");
  EXPECT_STREQ(device.type, "N/A");

  auto cpu = Filled<UserDataCpuInfo>();
  EXPECT_EQ(agent_->GetCpuInfo(&cpu), S_OK);
  EXPECT_STREQ(cpu.version, "N/A");
  EXPECT_STREQ(cpu.speed, "N/A");

  auto memory = Filled<UserDataMemoryInfo>();
  EXPECT_EQ(agent_->GetMemoryInfo(&memory), S_OK);
  EXPECT_EQ(memory.size, 0u);
  EXPECT_EQ(memory.free, 0u);

  auto disc = Filled<UserDataDiscInfo>();
  EXPECT_EQ(agent_->GetDiscInfo(&disc), S_OK);
  EXPECT_STREQ(disc.version, "N/A");
  EXPECT_STREQ(disc.size, "N/A");
  EXPECT_STREQ(disc.detail, "N/A");

  auto os = Filled<UserDataOsInfo>();
  EXPECT_EQ(agent_->GetOsInfo(&os), S_OK);
  EXPECT_STREQ(os.version, "N/A");
  EXPECT_STREQ(os.name, "N/A");
  EXPECT_STREQ(os.detail, "N/A");
}

TEST_F(UserDataCheckerAgentTest, NullRecordWithoutProviderIsFine) {
  EXPECT_EQ(agent_->GetDeviceInfo(nullptr), S_OK);
  EXPECT_EQ(agent_->GetCpuInfo(nullptr), S_OK);
  EXPECT_EQ(agent_->GetMemoryInfo(nullptr), S_OK);
  EXPECT_EQ(agent_->GetDiscInfo(nullptr), S_OK);
  EXPECT_EQ(agent_->GetOsInfo(nullptr), S_OK);
}

TEST_F(UserDataCheckerAgentTest, QueriesReachTheProviderUntilCleared) {
  MockChecker checker;
  agent_->SetChecker(&checker);
  EXPECT_TRUE(agent_->HasChecker());

  UserDataDeviceInfo device{};
  UserDataCpuInfo cpu{};
  UserDataMemoryInfo memory{};
  UserDataDiscInfo disc{};
  // Five different result codes, so a query sent to the wrong method or a code replaced on the way
  // would show.
  EXPECT_CALL(checker, GetDeviceInfo(&device)).WillOnce(Return(E_FAIL));
  EXPECT_CALL(checker, GetCpuInfo(&cpu)).WillOnce(Return(S_FALSE));
  EXPECT_CALL(checker, GetMemoryInfo(&memory)).WillOnce(Return(S_OK));
  EXPECT_CALL(checker, GetDiscInfo(&disc)).WillOnce(Return(E_INVALIDARG));
  // With a provider installed a null record is handed on and the provider's code comes back, where
  // the agent alone answers S_OK.
  EXPECT_CALL(checker, GetOsInfo(nullptr)).WillOnce(Return(E_POINTER));
  EXPECT_EQ(agent_->GetDeviceInfo(&device), E_FAIL);
  EXPECT_EQ(agent_->GetCpuInfo(&cpu), S_FALSE);
  EXPECT_EQ(agent_->GetMemoryInfo(&memory), S_OK);
  EXPECT_EQ(agent_->GetDiscInfo(&disc), E_INVALIDARG);
  EXPECT_EQ(agent_->GetOsInfo(nullptr), E_POINTER);
  // The provider decides what is written: the agent adds no placeholders.
  EXPECT_STREQ(device.version, "");

  agent_->SetChecker(nullptr);
  EXPECT_FALSE(agent_->HasChecker());
  auto again = Filled<UserDataOsInfo>();
  EXPECT_EQ(agent_->GetOsInfo(&again), S_OK);  // no further call reaches the mock
  EXPECT_STREQ(again.name, "N/A");
}

TEST_F(UserDataCheckerAgentTest, QueryInterfaceAnswersTheAgent) {
  IUserDataCheckerAgent* again = nullptr;
  ASSERT_EQ(agent_->QueryInterface(IID_IUserDataCheckerAgent, reinterpret_cast<void**>(&again)), S_OK);
  EXPECT_EQ(again, agent_);
  again->Release();

  // Starts non-null, so finding null afterwards proves that the refused query cleared it.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(agent_->QueryInterface(IID_IComponentFactory, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
}

TEST_F(UserDataCheckerAgentTest, LastReleaseDestroysTheAgent) {
  // Comparing with the count taken just before keeps the test independent of other live objects.
  long before = FRAMEWORKSDK::CFrameBaseObject::LiveObjects();
  agent_->Release();
  agent_ = nullptr;
  EXPECT_EQ(FRAMEWORKSDK::CFrameBaseObject::LiveObjects(), before - 1);
}

}  // namespace
