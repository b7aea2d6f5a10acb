// The configuration channel over the framework's real configuration centre:
// binding, guards on keys and buffers, values, switches and local values
// chosen by the client's properties.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "conference/configchannel.h"
#include "framework/componentids.h"
#include "framework/configcenter.h"
#include "testing/conflogcapture.h"

namespace {

using CaptureLog = testing_support::ConfLogCapture;

// Stands in for the framework object: owns a configuration centre aggregated
// into it, as the real one does, and counts the queries it answers.
class FrameworkStandIn : public IUnknown {
 public:
  // Members initialise in declaration order and center_ is declared last, so the counters and the
  // answer switch already hold their defaults when the centre receives this pointer. On
  // destruction the centre goes first, while the counters still exist.
  FrameworkStandIn() : center_(std::make_unique<CConfigCenter>(this, nullptr)) {}

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    // Counted before the decision, so a refused query counts too. Only a call with a null out
    // pointer goes uncounted.
    ++queries;
    if (iid == IID_IConfigCenter && answer) {
      *out = static_cast<IConfigCenter*>(center_.get());
      // The reference handed out lands in this object's own count, so a caller that never releases
      // it leaves refs at 2 instead of 1.
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++refs; }
  // Only counts and never deletes, because the tests hold this object on the stack or as a fixture
  // member.
  uint32_t Release() override { return --refs; }

  // Hands out the centre without a query or a reference, so looking into the store does not
  // disturb the counts under test.
  IConfigCenter* Center() { return center_.get(); }

  int queries = 0;
  int refs = 1;
  // When false, the query for the centre is refused with E_NOINTERFACE, as if the framework had
  // none.
  bool answer = true;

 private:
  std::unique_ptr<CConfigCenter> center_;
};

class FakeProperties : public IGetClientProperty {
 public:
  bool GetPropertyValue(const char* name, char* buffer, uint32_t* length) override {
    // A zero length must be refused here, since *length - 1 below would wrap to 4294967295 and the
    // terminator would be written past the buffer.
    if (name == nullptr || buffer == nullptr || length == nullptr || *length == 0) return false;
    auto it = values.find(name);
    // An unknown name succeeds with an empty text rather than failing.
    std::string v = it == values.end() ? "" : it->second;
    // Leaves one byte for the terminator. With a length of 4, "linux" is copied as "lin", yet the
    // length reported back is the full 5.
    size_t n = std::min<size_t>(v.size(), *length - 1);
    std::memcpy(buffer, v.data(), n);
    buffer[n] = 0;
    *length = static_cast<uint32_t>(v.size());
    return true;
  }
  std::map<std::string, std::string> values;
};

// Members are destroyed in reverse order, so the channel goes before the framework it was bound
// to, and the log capture outlasts both.
class ConfigChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes the test framework skip the test body, so the tests can rely on a
    // bound channel.
    ASSERT_EQ(1, channel_.Init(&fw_));
  }
  CaptureLog log_;
  FrameworkStandIn fw_;
  ConfigChannel channel_;
};

TEST(ConfigChannelUnbound, EveryOperationAnswersZero) {
  ConfigChannel c;
  char buf[16];
  uint32_t len = sizeof(buf);
  uint8_t flag = 7;
  FakeProperties props;
  ConfigCondition cond{"os", "linux"};
  EXPECT_FALSE(c.IsBound());
  EXPECT_EQ(0, c.Clear());
  EXPECT_EQ(0, c.Set("k", "v"));
  EXPECT_EQ(0, c.Get("k", buf, &len));
  EXPECT_EQ(0, c.GetBool("k", &flag));
  // The 7 set above survives, which shows that a refused read leaves the caller's flag alone.
  EXPECT_EQ(7, flag);
  EXPECT_EQ(0, c.LocalSet("k", &cond, 1, "v"));
  EXPECT_EQ(0, c.LocalGet("k", buf, &len));
  EXPECT_EQ(0, c.SetPropInquiryInterface(&props));
  EXPECT_EQ(0, c.Init(nullptr));
}

TEST(ConfigChannelInit, BindsOnceAndKeepsNoReference) {
  CaptureLog log;
  FrameworkStandIn fw;
  ConfigChannel c;
  ASSERT_EQ(1, c.Init(&fw));
  EXPECT_EQ(1, c.Init(&fw));
  // The second Init reports success from the existing binding, without asking the framework again.
  EXPECT_EQ(1, fw.queries);
  EXPECT_EQ(1, fw.refs);  // balanced: the framework can go away at its release
  EXPECT_TRUE(c.IsBound());
}

TEST(ConfigChannelInit, FailedQueryIsLoggedAndLeavesItUnbound) {
  CaptureLog log;
  FrameworkStandIn fw;
  fw.answer = false;
  ConfigChannel c;
  EXPECT_EQ(0, c.Init(&fw));
  EXPECT_FALSE(c.IsBound());
  ASSERT_EQ(1u, log.lines.size());
  EXPECT_EQ("ConfigChannel::Init failed,hr = 80004002.\n", log.lines[0]);
  fw.answer = true;
  // A failed Init is not final: the same channel binds once the framework answers.
  EXPECT_EQ(1, c.Init(&fw));
}

TEST_F(ConfigChannelTest, SetGetAndTheGuards) {
  // Drops whatever SetUp logged, so the counts below cover only this test's calls.
  log_.lines.clear();
  EXPECT_EQ(0, channel_.Set("", "v"));
  EXPECT_EQ(0, channel_.Set(nullptr, "v"));
  EXPECT_EQ(0, channel_.Set("k", nullptr));
  EXPECT_TRUE(log_.lines.empty());

  ASSERT_EQ(1, channel_.Set("kvp.login.enable", "TRUE"));
  ASSERT_EQ(1u, log_.lines.size());
  EXPECT_EQ("ConfigChannel::Set kvp.login.enable,TRUE.\n", log_.lines[0]);
  EXPECT_EQ(1, fw_.Center()->GetCount());

  // Exactly fits "TRUE": four characters and the terminator.
  char buf[5];
  uint32_t len = sizeof(buf);
  ASSERT_EQ(1, channel_.Get("kvp.login.enable", buf, &len));
  EXPECT_STREQ("TRUE", buf);
  // The length goes in as the buffer's capacity, 5, and comes back as the text length without the
  // terminator, 4.
  EXPECT_EQ(4u, len);
  EXPECT_EQ(0, channel_.Get("", buf, &len));
  EXPECT_EQ(0, channel_.Get("kvp.login.enable", nullptr, &len));
  EXPECT_EQ(0, channel_.Get("absent", buf, &len));

  // One byte too small: refused, with the needed size reported.
  ASSERT_EQ(1, channel_.Set("five", "12345"));
  // Get overwrote the length earlier, so the capacity has to be set again before each read that
  // depends on it.
  len = sizeof(buf);
  EXPECT_EQ(0, channel_.Get("five", buf, &len));
  // The reported 5 leaves out the terminator, so a caller that retries needs a buffer of 6 bytes.
  EXPECT_EQ(5u, len);
}

TEST_F(ConfigChannelTest, GetBoolTable) {
  struct Case {
    const char* value;
    int result;
    uint8_t flag;
  };
  // A flag of 9 means untouched, as a successful read writes 0 or 1. The whole word must match in
  // any letter case, so "TRUEX" is refused although it begins with "TRUE".
  const Case cases[] = {{"TRUE", 1, 1}, {"true", 1, 1}, {"TrUe", 1, 1}, {"FALSE", 1, 0}, {"false", 1, 0},
                        {"yes", 0, 9},  {"1", 0, 9},    {"", 0, 9},     {"TRUEX", 0, 9}};
  for (const Case& k : cases) {
    // The same key is used in every round, so this also relies on Set replacing the earlier value.
    // An empty value can be stored, though it is no boolean.
    ASSERT_EQ(1, channel_.Set("kvp.ss.enable", k.value));
    uint8_t flag = 9;
    EXPECT_EQ(k.result, channel_.GetBool("kvp.ss.enable", &flag)) << k.value;
    EXPECT_EQ(k.flag, flag) << k.value;
  }
  uint8_t flag = 9;
  EXPECT_EQ(0, channel_.GetBool("absent", &flag));
  EXPECT_EQ(0, channel_.GetBool("", &flag));
  EXPECT_EQ(0, channel_.GetBool("kvp.ss.enable", nullptr));
}

TEST_F(ConfigChannelTest, ClearEmptiesTheStore) {
  ASSERT_EQ(1, channel_.Set("a", "1"));
  ASSERT_EQ(1, channel_.Set("b", "2"));
  // Both Set calls log a line of their own, which would spoil the count of one below.
  log_.lines.clear();
  channel_.Clear();
  EXPECT_EQ(0, fw_.Center()->GetCount());
  ASSERT_EQ(1u, log_.lines.size());
  EXPECT_EQ("ConfigChannel::Clear.\n", log_.lines[0]);
}

TEST_F(ConfigChannelTest, LocalValuesFollowTheClientProperties) {
  FakeProperties props;
  EXPECT_EQ(0, channel_.SetPropInquiryInterface(nullptr));
  ASSERT_NE(0, channel_.SetPropInquiryInterface(&props));
  // All conditions of a set must hold together: linux with arm meets the first but not the second,
  // and so finds no value.
  const ConfigCondition onLinux[] = {{"os", "linux"}, {"cpu", "x86"}};
  const ConfigCondition mac[] = {{"os", "mac"}};
  ASSERT_NE(0, channel_.LocalSet("hw.decode", onLinux, 2, "on"));
  // A second set under the same key is kept beside the first, since the table below reaches both
  // "on" and "off".
  ASSERT_NE(0, channel_.LocalSet("hw.decode", mac, 1, "off"));
  EXPECT_EQ(0, channel_.LocalSet("", onLinux, 2, "x"));
  EXPECT_EQ(0, channel_.LocalSet("k", onLinux, 2, nullptr));

  struct Case {
    const char* os;
    const char* cpu;
    int result;
    const char* value;
  };
  const Case cases[] = {{"linux", "x86", 1, "on"}, {"mac", "arm", 1, "off"}, {"linux", "arm", 0, ""}, {"win", "x86", 0, ""}};
  for (const Case& k : cases) {
    // The properties change after the values were stored, so the choice has to be made at each
    // read.
    props.values = {{"os", k.os}, {"cpu", k.cpu}};
    char buf[32] = {};
    uint32_t len = sizeof(buf);
    EXPECT_EQ(k.result, channel_.LocalGet("hw.decode", buf, &len)) << k.os << " " << k.cpu;
    // On a refused read the table's empty value is only a filler and is not compared.
    if (k.result == 1) EXPECT_STREQ(k.value, buf);
  }
  char buf[4];
  uint32_t len = sizeof(buf);
  EXPECT_EQ(0, channel_.LocalGet("", buf, &len));
  EXPECT_EQ(0, channel_.LocalGet("hw.decode", nullptr, &len));
}

}  // namespace
