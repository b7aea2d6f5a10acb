/*
 * Exercises CConfigCenter: net values, local values chosen by conditions on client properties,
 * counters, and a JSON test file that preloads both value sections and then locks them. The centre
 * takes the file from the working directory when it is constructed, so a test writes the file
 * first and declares its Centre afterwards. Local lookups put questions to a property provider.
 * FakeProvider gives the answers and records the names, so the tests can check both the chosen
 * value and the questions asked.
 */
#include "framework/configcenter.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "framework/clientproperty.h"
#include "testing/temphome.h"

namespace {

// Runs each test in its own fresh working directory, where the centre looks
// for its test file, with the test file switched on.
class ConfigCenterTest : public ::testing::Test {
 protected:
  // The old directory is saved before the change, since TearDown has to return to it. A failed
  // ASSERT here also skips the test body, so no test file lands in the starting directory.
  void SetUp() override {
    EnableConfigCenterTestFile(true);
    char cwd[4096];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
    old_cwd_ = cwd;
    home_ = std::make_unique<testing_support::TempHome>();
    ASSERT_EQ(0, chdir(home_->path().c_str()));
  }
  // The switch and the working directory belong to the whole process, so both are put back. The
  // process leaves the temporary directory before home_ gives it up.
  void TearDown() override {
    EnableConfigCenterTestFile(false);
    ASSERT_EQ(0, chdir(old_cwd_.c_str()));
    home_.reset();
  }

  // A second call replaces the whole text, and binary mode keeps every byte as given. The stream
  // closes on return, so a Centre declared next finds the complete file.
  static void WriteTestFile(const std::string& text) {
    std::ofstream out("__configcentertest.json", std::ios::binary);
    out << text;
  }

  // A centre held by one reference, released at the end of the test.
  struct Centre {
    Centre() : c(new CConfigCenter(nullptr, nullptr)) { c->NonDelegatingAddRef(); }
    ~Centre() { c->NonDelegatingRelease(); }
    CConfigCenter* operator->() { return c; }
    CConfigCenter* c;
  };

  // A miss and a stored empty text both come back as an empty string; pass result to tell them
  // apart. The buffer starts full of x and is read up to a NUL, so the text is right only if Get
  // wrote the terminator.
  static std::string GetText(IConfigCenter* c, const char* key, uint32_t size = 256, int32_t* result = nullptr) {
    std::vector<char> buf(size + 1, 'x');
    uint32_t len = size;
    int32_t r = c->Get(key, buf.data(), &len);
    if (result) *result = r;
    return r == 1 ? std::string(buf.data()) : std::string();
  }

  static std::string LocalText(IConfigCenter* c, const char* key) {
    char buf[512];
    uint32_t len = sizeof buf;
    return c->LocalGet(key, buf, &len) == 1 ? std::string(buf, len) : std::string("<none>");
  }

  std::string old_cwd_;
  std::unique_ptr<testing_support::TempHome> home_;
};

// Answers from a table; names in `failing` answer false.
class FakeProvider : public IGetClientProperty {
 public:
  bool GetPropertyValue(const char* name, char* buffer, uint32_t* length) override {
    // Recorded before the failing check, so asked also holds the refused names, in call order.
    asked.push_back(name);
    if (failing.count(name)) return false;
    auto it = values.find(name);
    std::string v = it == values.end() ? "" : it->second;
    // length comes in as the capacity and goes out as the full text size, so snprintf has to run
    // before it is overwritten.
    std::snprintf(buffer, *length, "%s", v.c_str());
    *length = static_cast<uint32_t>(v.size());
    return true;
  }
  std::map<std::string, std::string> values;
  std::set<std::string> failing;
  std::vector<std::string> asked;
};

}  // namespace

TEST_F(ConfigCenterTest, QueryInterfaceAnswersConfigCenterAndUnknown) {
  Centre c;
  void* out = nullptr;
  ASSERT_EQ(S_OK, c->NonDelegatingQueryInterface(IID_IConfigCenter, &out));
  EXPECT_EQ(static_cast<IConfigCenter*>(c.c), out);
  // Each successful query hands out a reference that must go back: this one through its interface,
  // the IUnknown one below through NonDelegatingRelease. Centre's own reference stays for its
  // destructor.
  static_cast<IConfigCenter*>(out)->Release();
  ASSERT_EQ(S_OK, c->NonDelegatingQueryInterface(IID_IUnknown, &out));
  c->NonDelegatingRelease();
  EXPECT_EQ(E_NOINTERFACE, c->NonDelegatingQueryInterface(IID_IAddrConfig, &out));
  EXPECT_EQ(nullptr, out);
  EXPECT_FALSE(c->TestMode());
}

// The length goes in as the capacity and comes out as the text length without the NUL. For hello a
// capacity of 5 is refused and the buffer stays untouched, while 6 is enough.
TEST_F(ConfigCenterTest, NetGetNeedsRoomForTheNul) {
  Centre c;
  EXPECT_EQ(1, c->Set("k", "hello"));
  char buf[16];
  std::memset(buf, 'x', sizeof buf);
  uint32_t len = 5;  // exactly the value's length: no room for the NUL
  EXPECT_EQ(0, c->Get("k", buf, &len));
  EXPECT_EQ(5u, len);
  EXPECT_EQ('x', buf[0]);
  len = 6;
  EXPECT_EQ(1, c->Get("k", buf, &len));
  EXPECT_EQ(5u, len);
  EXPECT_STREQ("hello", buf);

  len = 9;
  EXPECT_EQ(0, c->Get("unknown", buf, &len));
  EXPECT_EQ(9u, len);  // unknown key: length unchanged
  EXPECT_EQ(0, c->Get(nullptr, buf, &len));
  EXPECT_EQ(0, c->Get("k", nullptr, &len));
  EXPECT_EQ(0, c->Get("k", buf, nullptr));
  // Even a capacity of 0 learns the size: the length goes from 0 to 5.
  len = 0;
  EXPECT_EQ(0, c->Get("k", buf, &len));
  EXPECT_EQ(5u, len);
}

TEST_F(ConfigCenterTest, NetSetReplaceRemoveClear) {
  Centre c;
  EXPECT_EQ(1, c->Set("a", "1"));
  EXPECT_EQ(1, c->Set("a", "22"));
  EXPECT_EQ(1, c->Set("b", ""));
  // A null key or a null value is answered with 1 yet stores nothing, so only a and b count. The
  // empty text of b is a real value.
  EXPECT_EQ(1, c->Set(nullptr, "x"));
  EXPECT_EQ(1, c->Set("c", nullptr));
  EXPECT_EQ(2, c->GetCount());
  EXPECT_EQ("22", GetText(c.c, "a"));
  int32_t r = 0;
  // Size 1 is just enough for the NUL of an empty text, and r tells this hit from a miss.
  EXPECT_EQ("", GetText(c.c, "b", 1, &r));
  EXPECT_EQ(1, r);
  EXPECT_EQ(0, c->Get("c", nullptr, nullptr));

  EXPECT_EQ(1, c->Remove("a"));
  EXPECT_EQ(0, c->Remove("a"));
  EXPECT_EQ(0, c->Remove(nullptr));
  EXPECT_EQ(1, c->GetCount());
  EXPECT_EQ(1, c->Clear());
  EXPECT_EQ(0, c->GetCount());
  GetText(c.c, "b", 8, &r);
  EXPECT_EQ(0, r);
}

// GetBool accepts the words true and false in mixed case and compares the whole text: a space,
// another letter or a control character beside the word makes it a miss.
TEST_F(ConfigCenterTest, TruthWords) {
  struct Case {
    const char* text;
    int32_t result;
    bool value;
  };
  const Case cases[] = {
      {"true", 1, true},   {"True", 1, true},     {"TRUE", 1, true},   {"tRuE", 1, true},
      {"false", 1, false}, {"False", 1, false},   {"FALSE", 1, false}, {"yes", 0, false},
      {"1", 0, false},     {"0", 0, false},       {"TRUE ", 0, false}, {" TRUE", 0, false},
      {"", 0, false},      {"falsey", 0, false},  {"true\x01", 0, false},
  };
  Centre c;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    c->Set("switch", k.text);
    // Start from the opposite of the expected answer: a miss must leave it alone.
    bool out = !k.value;
    EXPECT_EQ(k.result, c->GetBool("switch", &out));
    // A hit must have flipped out to k.value and a miss must have left it at !k.value. For "yes",
    // out starts true and has to stay true.
    EXPECT_EQ(k.result ? k.value : !k.value, out);
  }
  bool out = true;
  EXPECT_EQ(0, c->GetBool("absent", &out));
  EXPECT_TRUE(out);
  EXPECT_EQ(0, c->GetBool("switch", nullptr));
}

// The accepted form is an optional minus, then 0 or digits without a leading zero, then optionally
// a point followed by digits. A plus sign, an exponent or a surrounding space is a miss for both
// getters. GetDouble also takes whole numbers, while GetInt64 refuses a fraction.
TEST_F(ConfigCenterTest, WholeAndDecimalNumbers) {
  struct Case {
    std::string text;
    bool whole;
    int64_t wholeValue;
    bool decimal;
    double decimalValue;
  };
  const std::vector<Case> cases = {
      {"12", true, 12, true, 12.0},
      {"0", true, 0, true, 0.0},
      {"-7", true, -7, true, -7.0},
      {"-0.5", false, 0, true, -0.5},
      {"0.25", false, 0, true, 0.25},
      {"3.14159", false, 0, true, 3.14159},
      {"007", false, 0, false, 0},
      {"+7", false, 0, false, 0},
      {"7.0e3", false, 0, false, 0},
      {"1e3", false, 0, false, 0},
      {" 7", false, 0, false, 0},
      {"7 ", false, 0, false, 0},
      {"7.", false, 0, false, 0},
      {".5", false, 0, false, 0},
      {"00.5", false, 0, false, 0},
      {"--1", false, 0, false, 0},
      {"", false, 0, false, 0},
      {"abc", false, 0, false, 0},
      {"0x10", false, 0, false, 0},
      {"9223372036854775807", true, INT64_MAX, true, 9223372036854775807.0},
      {"-9223372036854775808", true, INT64_MIN, true, -9223372036854775808.0},
      // Beyond 64 bits: no whole number rather than a clamped one.
      {"9223372036854775808", false, 0, true, 9223372036854775808.0},
      {"123456789012345678901234567890", false, 0, true, 123456789012345678901234567890.0},
  };
  Centre c;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    c->Set("n", k.text.c_str());
    // 4242 and 42.5 appear in no row, so finding them afterwards proves that a miss left the
    // output alone. For 9223372036854775808, one above INT64_MAX, i stays 4242 while d becomes 2
    // to the power of 63.
    int64_t i = 4242;
    EXPECT_EQ(k.whole ? 1 : 0, c->GetInt64("n", &i));
    EXPECT_EQ(k.whole ? k.wholeValue : 4242, i);
    double d = 42.5;
    EXPECT_EQ(k.decimal ? 1 : 0, c->GetDouble("n", &d));
    EXPECT_DOUBLE_EQ(k.decimal ? k.decimalValue : 42.5, d);
  }
}

TEST_F(ConfigCenterTest, LongNumberTextsAreSafe) {
  Centre c;
  // The longest decimal the local getters can carry still reads.
  std::string digits = "1." + std::string(509, '5');
  // Two characters and 509 digits make 511, and the NUL fills up the 512 bytes of the local
  // getters' buffer.
  c->Set("n", digits.c_str());
  double d = 0;
  EXPECT_EQ(1, c->GetDouble("n", &d));
  EXPECT_DOUBLE_EQ(1.5555555555555555, d);
  std::string large = "1" + std::string(300, '0');
  c->Set("n", large.c_str());
  EXPECT_EQ(1, c->GetDouble("n", &d));
  EXPECT_DOUBLE_EQ(1e300, d);
  // Larger than a double holds: no answer. Longer texts: no answer, no crash.
  std::string huge = "9" + std::string(400, '0');
  c->Set("n", huge.c_str());
  EXPECT_EQ(0, c->GetDouble("n", &d));
  std::string tiny = "0." + std::string(400, '0') + "1";
  c->Set("n", tiny.c_str());
  // tiny is 1e-401, below the smallest positive double. It still counts as an answer, so the 5
  // must be replaced by 0.0, whereas a number that is too large gives no answer.
  d = 5;
  EXPECT_EQ(1, c->GetDouble("n", &d));
  EXPECT_EQ(0.0, d);
  std::string longer(200000, '1');
  c->Set("n", longer.c_str());
  int64_t i = 0;
  EXPECT_EQ(0, c->GetDouble("n", &d));
  EXPECT_EQ(0, c->GetInt64("n", &i));
}

TEST_F(ConfigCenterTest, LocalValueWithoutConditionsIsFoundFirst) {
  Centre c;
  FakeProvider p;
  p.values["os"] = "ios";
  c->SetPropInquiryInterface(&p);
  const ConfigCondition ios[] = {{"os", "ios"}};
  EXPECT_EQ(1, c->LocalSet("k", ios, 1, "with"));
  // Stored after the conditional value and still found first, so the order of the LocalSet calls
  // does not decide.
  EXPECT_EQ(1, c->LocalSet("k", nullptr, 0, "without"));
  EXPECT_EQ("without", LocalText(c.c, "k"));
  // Without the plain value the matching condition answers.
  EXPECT_EQ(1, c->LocalSet("k2", ios, 1, "with"));
  EXPECT_EQ("with", LocalText(c.c, "k2"));
  p.values["os"] = "android";
  EXPECT_EQ("<none>", LocalText(c.c, "k2"));
  // Counts keys, not values: k holds two values and k2 one, which gives 2.
  EXPECT_EQ(2, c->LocalGetCount());
}

TEST_F(ConfigCenterTest, LocalConditionStringsAndLists) {
  Centre c;
  FakeProvider p;
  p.values = {{"os", "ios"}, {"ver", "9"}, {"gpu", "intel"}};
  c->SetPropInquiryInterface(&p);
  const ConfigCondition osVer[] = {{"os", "ios"}, {"ver", "9"}};
  const ConfigCondition osVer8[] = {{"os", "ios"}, {"ver", "8"}};
  const ConfigCondition gpu[] = {{"gpu", "nvidia"}};
  // osVer8 and osVer name the same properties and differ only in the wanted values, so v8 and v9
  // stay side by side. The provider's ver of 9 picks v9.
  EXPECT_EQ(1, c->LocalSet("k", osVer8, 2, "v8"));
  EXPECT_EQ(1, c->LocalSet("k", gpu, 1, "nv"));
  EXPECT_EQ(1, c->LocalSet("k", osVer, 2, "v9-old"));
  EXPECT_EQ(1, c->LocalSet("k", osVer, 2, "v9"));  // same condition string: replaced
  EXPECT_EQ("v9", LocalText(c.c, "k"));
  // The (os, ver) list is kept once: one walk asks gpu once and os, ver once.
  p.asked.clear();
  LocalText(c.c, "k");
  EXPECT_EQ((std::vector<std::string>{"gpu", "os", "ver"}), p.asked);

  // A failing property rules out only the lists that name it.
  p.failing = {"gpu"};
  EXPECT_EQ("v9", LocalText(c.c, "k"));
  // os still answers ios, but one failing name puts the whole (os, ver) list out. The gpu list is
  // no help either, as intel is not nvidia.
  p.failing = {"ver"};
  EXPECT_EQ("<none>", LocalText(c.c, "k"));
  p.failing.clear();
  p.values["gpu"] = "nvidia";
  EXPECT_EQ("nv", LocalText(c.c, "k"));  // the (gpu) list sorts before (os, ver)
}

TEST_F(ConfigCenterTest, LocalGetBufferAndArguments) {
  Centre c;
  EXPECT_EQ(1, c->LocalSet("k", nullptr, 0, "hello"));
  char buf[16];
  uint32_t len = 5;
  EXPECT_EQ(0, c->LocalGet("k", buf, &len));
  EXPECT_EQ(5u, len);
  len = 6;
  EXPECT_EQ(1, c->LocalGet("k", buf, &len));
  EXPECT_EQ(5u, len);
  EXPECT_STREQ("hello", buf);
  len = 16;
  EXPECT_EQ(0, c->LocalGet("other", buf, &len));
  EXPECT_EQ(16u, len);
  EXPECT_EQ(0, c->LocalGet(nullptr, buf, &len));
  EXPECT_EQ(0, c->LocalGet("k", nullptr, &len));
  EXPECT_EQ(0, c->LocalGet("k", buf, nullptr));

  const ConfigCondition broken[] = {{"os", nullptr}};
  const ConfigCondition unnamed[] = {{nullptr, "ios"}};
  // Unlike Set, LocalSet answers 0 for a null key or value. A null condition array is accepted
  // with a count of 0, which means a plain value, but refused with a count of 1, as is a condition
  // without a name or a value.
  EXPECT_EQ(0, c->LocalSet(nullptr, nullptr, 0, "v"));
  EXPECT_EQ(0, c->LocalSet("k", nullptr, 0, nullptr));
  EXPECT_EQ(0, c->LocalSet("k", nullptr, 1, "v"));
  EXPECT_EQ(0, c->LocalSet("k", broken, 1, "v"));
  EXPECT_EQ(0, c->LocalSet("k", unnamed, 1, "v"));
  EXPECT_EQ("hello", LocalText(c.c, "k"));

  // Without any provider nothing is found.
  EXPECT_EQ(1, c->SetPropInquiryInterface(nullptr));
  // Even hello, which has no condition to ask about, is not answered once the provider is null.
  EXPECT_EQ("<none>", LocalText(c.c, "k"));
}

// A new centre is its own property provider, and it answers false when asked for os. That rules
// out cond, while plain needs no property and is still found.
TEST_F(ConfigCenterTest, OwnProviderFindsOnlyPlainValues) {
  Centre c;
  IGetClientProperty* p = nullptr;
  EXPECT_EQ(1, c->GetPropInquiryInterface(&p));
  EXPECT_EQ(static_cast<IGetClientProperty*>(c.c), p);
  EXPECT_EQ(0, c->GetPropInquiryInterface(nullptr));
  char buf[8] = "x";
  uint32_t len = sizeof buf;
  EXPECT_FALSE(p->GetPropertyValue("os", buf, &len));

  const ConfigCondition ios[] = {{"os", "ios"}};
  c->LocalSet("cond", ios, 1, "a");
  c->LocalSet("plain", nullptr, 0, "b");
  EXPECT_EQ("<none>", LocalText(c.c, "cond"));
  EXPECT_EQ("b", LocalText(c.c, "plain"));
}

TEST_F(ConfigCenterTest, LocalRemoveClearAndTypedGetters) {
  Centre c;
  c->LocalSet("b", nullptr, 0, "True");
  c->LocalSet("i", nullptr, 0, "-12");
  c->LocalSet("d", nullptr, 0, "0.5");
  c->LocalSet("bad", nullptr, 0, "12abc");
  bool b = false;
  int64_t i = 0;
  double d = 0;
  EXPECT_EQ(1, c->LocalGetBool("b", &b));
  EXPECT_TRUE(b);
  EXPECT_EQ(1, c->LocalGetInt64("i", &i));
  EXPECT_EQ(-12, i);
  EXPECT_EQ(1, c->LocalGetDouble("d", &d));
  EXPECT_EQ(0.5, d);
  // The whole text has to be a number: 12abc is not read as 12, and i keeps the -12 from the read
  // above.
  EXPECT_EQ(0, c->LocalGetInt64("bad", &i));
  EXPECT_EQ(-12, i);
  EXPECT_EQ(0, c->LocalGetBool("i", &b));
  EXPECT_EQ(0, c->LocalGetDouble("absent", &d));
  // A value too long for the 512-byte buffer is no answer.
  std::string longValue(512, '1');
  c->LocalSet("long", nullptr, 0, longValue.c_str());
  EXPECT_EQ(0, c->LocalGetDouble("long", &d));
  EXPECT_EQ(0.5, d);

  EXPECT_EQ(5, c->LocalGetCount());
  EXPECT_EQ(1, c->LocalRemove("b"));
  EXPECT_EQ(0, c->LocalRemove("b"));
  EXPECT_EQ(0, c->LocalRemove(nullptr));
  EXPECT_EQ(0, c->LocalGetBool("b", &b));
  EXPECT_EQ(4, c->LocalGetCount());
  EXPECT_EQ(1, c->LocalClear());
  EXPECT_EQ(0, c->LocalGetCount());
  EXPECT_EQ(0, c->LocalGetInt64("i", &i));
}

// A counter starts from 0 on first use, and both calls answer with the new value: m goes 0 - 1 =
// -1, then -1 + -5 = -6. An amount of 0 reads a counter without changing it.
TEST_F(ConfigCenterTest, Counters) {
  Centre c;
  EXPECT_EQ(1, c->IncreaseCounter("n", 1));
  EXPECT_EQ(2, c->IncreaseCounter("n", 1));
  EXPECT_EQ(-1, c->DecreaseCounter("m", 1));
  EXPECT_EQ(-6, c->IncreaseCounter("m", -5));
  EXPECT_EQ(0, c->IncreaseCounter(nullptr, 5));
  EXPECT_EQ(0, c->DecreaseCounter(nullptr, 5));
  EXPECT_EQ(2, c->IncreaseCounter("n", 0));
  // Wraps instead of overflowing.
  c->IncreaseCounter("big", INT64_MAX);
  EXPECT_EQ(INT64_MIN, c->IncreaseCounter("big", 1));

  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each round adds 3 and takes 1 away, so 4 threads of 2000 rounds leave 16000; a lost update
    // would change that sum. The threads use c by reference and are joined before it goes out of
    // scope.
    threads.emplace_back([&c] {
      for (int r = 0; r < kRounds; ++r) {
        c->IncreaseCounter("shared", 3);
        c->DecreaseCounter("shared", 1);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(kThreads * kRounds * 2, c->IncreaseCounter("shared", 0));
}

TEST_F(ConfigCenterTest, TestFileLoadsAndLocks) {
  // Lines that begin with # after blanks are dropped, but a # inside a string stays. The number 5
  // in net is no string and is skipped, which leaves 3 entries. In local a key needs an array, and
  // an entry needs both a conditions object and a value. An empty conditions object makes the
  // plain value, here 80.
  WriteTestFile(
      "# engine switches for this machine\n"
      "{\n"
      "   # comment after spaces\n"
      "\t\t\n"
      "\n"
      "  \"net\": {\"kvp.login.enable\": \"True\", \"nerova.video.gpu.enc.num\": \"3\",\n"
      "          \"hash\": \"#not a comment\", \"number\": 5},\n"
      "  \"local\": {\n"
      "    \"nerova.audio.aec.echotime\": [\n"
      "       {\"conditions\": {\"os.id\": \"debian\", \"skip\": 1}, \"value\": \"120\"},\n"
      "       {\"conditions\": {}, \"value\": \"80\"},\n"
      "       {\"conditions\": {\"os.id\": \"other\"}},\n"
      "       {\"value\": \"no conditions member\"}\n"
      "    ],\n"
      "    \"x\": \"not an array\"\n"
      "  }\n"
      "}\n");
  Centre c;
  EXPECT_TRUE(c->TestMode());
  EXPECT_EQ(3, c->GetCount());
  EXPECT_EQ("True", GetText(c.c, "kvp.login.enable"));
  EXPECT_EQ("#not a comment", GetText(c.c, "hash"));
  int64_t n = 0;
  EXPECT_EQ(1, c->GetInt64("nerova.video.gpu.enc.num", &n));
  EXPECT_EQ(3, n);
  EXPECT_EQ(1, c->LocalGetCount());
  // The plain entry answers first; the conditional one under its condition.
  EXPECT_EQ("80", LocalText(c.c, "nerova.audio.aec.echotime"));

  // Every change is ignored and reported as done.
  EXPECT_EQ(1, c->Set("kvp.login.enable", "False"));
  EXPECT_EQ(1, c->Set("new", "1"));
  EXPECT_EQ(1, c->Remove("hash"));
  EXPECT_EQ(1, c->Clear());
  EXPECT_EQ(1, c->LocalSet("new", nullptr, 0, "1"));
  EXPECT_EQ(1, c->LocalRemove("nerova.audio.aec.echotime"));
  EXPECT_EQ(1, c->LocalClear());
  EXPECT_EQ("True", GetText(c.c, "kvp.login.enable"));
  EXPECT_EQ(3, c->GetCount());
  EXPECT_EQ(1, c->LocalGetCount());
  EXPECT_EQ("80", LocalText(c.c, "nerova.audio.aec.echotime"));
  // Counters are not part of the locked sections.
  EXPECT_EQ(1, c->IncreaseCounter("n", 1));
}

TEST_F(ConfigCenterTest, TestFileIsReadOnlyWhenTheProcessTurnedItOn) {
  WriteTestFile("{\"net\": {\"kvp.login.enable\": \"True\"}}");
  // A production process (switch off, as it is by default) started in this
  // folder: the file is ignored and the centre stays writable.
  EnableConfigCenterTestFile(false);
  EXPECT_FALSE(ConfigCenterTestFileEnabled());
  {
    // Each state of the switch gets its own centre, constructed while that state holds.
    Centre c;
    EXPECT_FALSE(c->TestMode());
    EXPECT_EQ(0, c->GetCount());
    EXPECT_EQ(1, c->Set("kvp.login.enable", "False"));
    EXPECT_EQ("False", GetText(c.c, "kvp.login.enable"));
  }
  // With the switch on the same file preloads and locks.
  EnableConfigCenterTestFile(true);
  EXPECT_TRUE(ConfigCenterTestFileEnabled());
  Centre c;
  EXPECT_TRUE(c->TestMode());
  EXPECT_EQ("True", GetText(c.c, "kvp.login.enable"));
  EXPECT_EQ(1, c->Set("kvp.login.enable", "False"));
  EXPECT_EQ("True", GetText(c.c, "kvp.login.enable"));
}

TEST_F(ConfigCenterTest, TestFileConditionsInDocumentOrderUpToTwenty) {
  std::string conds;
  // Builds 25 conditions, p0 to p24, of which the centre uses the first twenty, p0 to p19.
  for (int i = 0; i < 25; ++i) {
    if (i) conds += ",";
    conds += "\"p" + std::to_string(i) + "\": \"v\"";
  }
  WriteTestFile("{\"local\": {\"k\": [{\"conditions\": {\"b\": \"2\", \"a\": \"1\"}, \"value\": \"ba\"},\n"
                "                    {\"conditions\": {" + conds + "}, \"value\": \"many\"}]}}\n");
  Centre c;
  ASSERT_TRUE(c->TestMode());
  FakeProvider p;
  p.values = {{"a", "1"}, {"b", "2"}};
  for (int i = 0; i < 25; ++i) p.values["p" + std::to_string(i)] = "v";
  // If p20 were asked, its false answer would rule out the long entry and "many" could not be
  // found below.
  p.failing = {"p20"};  // beyond the first twenty: never asked
  c->SetPropInquiryInterface(&p);
  // Conditions keep document order: the list is (b, a), not (a, b).
  EXPECT_EQ("ba", LocalText(c.c, "k"));
  p.values["b"] = "other";
  p.asked.clear();
  EXPECT_EQ("many", LocalText(c.c, "k"));
  EXPECT_EQ(0, std::count(p.asked.begin(), p.asked.end(), "p20"));
  EXPECT_EQ(1, std::count(p.asked.begin(), p.asked.end(), "p19"));
}

TEST_F(ConfigCenterTest, BrokenOrMissingTestFileLeavesCentreWritable) {
  const std::string cases[] = {
      "{\"net\": {\"a\": \"1\"}",               // unterminated
      "{\"net\": {\"a\": \"1\"}} trailing",     // more than one value
      "# only comments\n\n   \n",               // nothing to parse
      std::string(100000, '['),                 // deep nesting, unterminated
      std::string("{\"net\": {\"a\": \"1\0\"}}", 21),  // a NUL byte inside the text
  };
  // A file that does not parse counts as no file: nothing is preloaded, not even an entry that
  // stands before the error, and Set really stores. Each round overwrites the file and constructs
  // a new centre.
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 40));
    WriteTestFile(text);
    Centre c;
    EXPECT_FALSE(c->TestMode());
    EXPECT_EQ(0, c->GetCount());
    c->Set("a", "2");
    EXPECT_EQ("2", GetText(c.c, "a"));
  }
  ASSERT_EQ(0, unlink("__configcentertest.json"));
  Centre c;
  EXPECT_FALSE(c->TestMode());
}

// The lock depends on the file holding one well-formed JSON value, not on usable content. Sections
// or entries of the wrong shape are skipped, so the centre ends up locked and empty.
TEST_F(ConfigCenterTest, AnyValidDocumentLocks) {
  const std::string cases[] = {
      "{}",
      "[1, 2]",
      std::string(5000, '[') + std::string(5000, ']'),
      "{\"net\": [\"a\"], \"local\": {\"k\": [1, \"x\", {\"conditions\": 1, \"value\": \"v\"}]}}",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 40));
    WriteTestFile(text);
    Centre c;
    EXPECT_TRUE(c->TestMode());
    EXPECT_EQ(0, c->GetCount());
    EXPECT_EQ(0, c->LocalGetCount());
    EXPECT_EQ(1, c->Set("a", "1"));
    EXPECT_EQ(0, c->GetCount());
  }
}

TEST(ClientPropertyTest, AnswersFromItsDictionary) {
  IGetClientPropertyAdaptor a(platform::DeviceProperties{{"os.id", "debian"}, {"cpu.model", "Model X 2000"}});
  char buf[64];
  uint32_t len = sizeof buf;
  EXPECT_TRUE(a.GetPropertyValue("os.id", buf, &len));
  EXPECT_STREQ("debian", buf);
  EXPECT_EQ(6u, len);
  // Unknown: empty text, still true.
  len = sizeof buf;
  EXPECT_TRUE(a.GetPropertyValue("nothing", buf, &len));
  EXPECT_STREQ("", buf);
  EXPECT_EQ(0u, len);
  // Cut to the buffer with its NUL; the length tells the full size.
  char small[6];
  // Six bytes hold Model and its NUL, while the full text has 12 characters. A cut text is still
  // answered with true, so a caller notices the cut by a length that is not below the capacity.
  std::memset(small, 'x', sizeof small);
  len = sizeof small;
  EXPECT_TRUE(a.GetPropertyValue("cpu.model", small, &len));
  EXPECT_STREQ("Model", small);
  EXPECT_EQ(12u, len);
  len = 0;
  // With a capacity of 0 not even a NUL may be written, so the x has to survive.
  small[0] = 'x';
  EXPECT_TRUE(a.GetPropertyValue("cpu.model", small, &len));
  EXPECT_EQ('x', small[0]);
  EXPECT_EQ(12u, len);
  EXPECT_FALSE(a.GetPropertyValue(nullptr, buf, &len));
  EXPECT_FALSE(a.GetPropertyValue("os.id", nullptr, &len));
  EXPECT_FALSE(a.GetPropertyValue("os.id", buf, nullptr));
}

TEST_F(ConfigCenterTest, DeviceProviderMatchesTheRunningMachine) {
  struct utsname u {};
  ASSERT_EQ(0, uname(&u));
  // Without a dictionary the adaptor answers from the running machine, and uname supplies the
  // expected values. It is declared before the centre, so it outlives the centre that asks it.
  IGetClientPropertyAdaptor device;
  Centre c;
  c->SetPropInquiryInterface(&device);
  const ConfigCondition mine[] = {{"machine", u.machine}, {"kernel.name", u.sysname}};
  const ConfigCondition other[] = {{"machine", "no-such-arch"}};
  const ConfigCondition unknown[] = {{"no.such.property", ""}};
  c->LocalSet("here", mine, 2, "yes");
  c->LocalSet("elsewhere", other, 1, "no");
  c->LocalSet("blank", unknown, 1, "empty");
  EXPECT_EQ("yes", LocalText(c.c, "here"));
  EXPECT_EQ("<none>", LocalText(c.c, "elsewhere"));
  // An unknown property reads as an empty text, so an empty condition matches.
  EXPECT_EQ("empty", LocalText(c.c, "blank"));
}
