// The text client's pass-throughs to the engine's web client: a start-up
// from a configuration file named by the caller with the caller's language
// and CA file, the address of an interface key, the transport's codes in a
// failed task's error details, and the calls that need the process's
// conference container when none is started.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "bridge/meetingfrontmanager.h"
#include "frontserverfixture.h"
#include "meetingmanager/meetingmgrdatacontainer.h"
#include "platform/mainloop.h"
#include "testing/temphome.h"
#include "servers/webapi/webapiserver.h"

namespace bridge {
namespace {

const std::string kExtrasDemoReply = R"({"resCode":1,"resMessage":"ok","roomInfo":{"roomId":9,"password":"x"}})";

// A configuration naming the demo-room key at base + demoPath, with the
// languages given (id, name); none leaves the Language element out.
std::string ExtrasConfigXml(const std::string& base, const std::string& demoPath,
                            const std::vector<std::pair<int, std::string>>& languages) {
  std::string xml =
      "<root><ConfigVersion>3</ConfigVersion><OauthKey>korvana-client</OauthKey><OauthSecret>korvana-secret"
      "</OauthSecret><OauthUrl><Url key=\"OAUTH_GET_TOKEN\">" +
      base + "/oauth/token</Url></OauthUrl><InterfaceUrl><Url key=\"" + meetingmanager::INTERFACE_QUERY_DEMO +
      "\">" + base + demoPath + "</Url></InterfaceUrl>";
  if (languages.empty()) return xml + "</root>";
  xml += "<Language>";
  for (const auto& [id, name] : languages)
    xml += "<LanguageItem id=\"" + std::to_string(id) + "\" name=\"" + name + "\"/>";
  return xml + "</Language></root>";
}

bool PumpExtras(const std::function<bool()>& pred) { return platform::MainLoop::Main().RunUntil(pred, 30000); }

class WebClientExtrasTest : public fronttest::FrontServerFixture {
 protected:
  void SetUp() override { StartFront("/x/"); }
  std::string ConfigXml(const std::string& base) override {
    return ExtrasConfigXml(base, "/x/bundle", {{1033, "en-us"}});
  }
  std::string Answer(const servers::webapi::Request&) override { return kExtrasDemoReply; }

  // Writes a configuration outside the documents and bundle folders.
  std::string WriteOwnConfig(const std::string& name, const std::string& text) {
    const std::string dir = home_.path() + "elsewhere/";
    ::mkdir(dir.c_str(), 0700);
    EXPECT_TRUE(testing_support::WriteFile(dir + name, text));
    return dir + name;
  }

  // One demo-room request; answers the task's transport code and its
  // transport text as read inside the block, and the reply's result.
  struct Outcome {
    bool called = false;
    int64_t curlCode = -1;
    std::string transportText;
    int64_t nCode = 0;
  };
  Outcome AskDemoRoom() {
    Outcome out;
    const int64_t id = front_->queryDemoRoomInfo([&](int64_t taskId, const tagDemoRoomInfoObj* reply) {
      tagRespondErrorInfoObj error;
      front_->getErrorInfo(static_cast<unsigned int>(taskId), &error);
      out.curlCode = error.curlCode;
      auto text = error.errInfo.find(kWebTransportErrorKey);
      if (text != error.errInfo.end()) out.transportText = text->second;
      out.nCode = reply != nullptr ? reply->rep.nCode : 0;
      out.called = true;
    });
    EXPECT_GT(id, 0);
    EXPECT_TRUE(PumpExtras([&] { return out.called; }));
    return out;
  }
};

TEST_F(WebClientExtrasTest, StartsFromTheNamedFileAsItIsWithTheLanguageGiven) {
  const std::string docsCopy = testing_support::ReadFile(home_.path() + "meetingMgrCfg.xml");
  ASSERT_FALSE(docsCopy.empty());
  const std::string own =
      WriteOwnConfig("own.xml", ExtrasConfigXml(server_.BaseUrl(), "/x/own", {{1033, "en-us"}, {2052, "zh-cn"}}));
  ASSERT_EQ(WebClientStart::kStarted, front_->initManagerWithFile(web_, own, 2052, server_.CaFile()));
  EXPECT_EQ(server_.BaseUrl() + "/x/own", MeetingFrontManager::interfaceUrl(meetingmanager::INTERFACE_QUERY_DEMO));
  EXPECT_EQ(server_.BaseUrl() + "/oauth/token", MeetingFrontManager::interfaceUrl(kWebKeyAccessToken));
  EXPECT_EQ("", MeetingFrontManager::interfaceUrl(kWebKeyRoomList));
  // The request goes where the named file says, in the language given.
  const Outcome asked = AskDemoRoom();
  EXPECT_EQ(1, asked.nCode);
  EXPECT_EQ(0, asked.curlCode);
  std::vector<servers::webapi::Request> seen;
  for (const servers::webapi::Request& r : server_.Received())
    if (r.path.rfind("/x/", 0) == 0) seen.push_back(r);
  ASSERT_EQ(1u, seen.size());
  EXPECT_EQ("/x/own", seen[0].path);
  EXPECT_EQ("zh-cn", seen[0].Header("Accept-Language").value_or(""));
  // Neither the bundle nor the documents copy was touched.
  EXPECT_EQ(docsCopy, testing_support::ReadFile(home_.path() + "meetingMgrCfg.xml"));
}

TEST_F(WebClientExtrasTest, UnusableFileOrNoWebRequestSaysWhich) {
  struct Case {
    const char* what;
    std::string text;  // empty: no file at all
    bool withWeb;
    WebClientStart expected;
  };
  const std::vector<Case> cases = {
      {"no file", "", true, WebClientStart::kConfigRefused},
      {"not XML", "<root><OauthKey>", true, WebClientStart::kConfigRefused},
      {"no languages", ExtrasConfigXml(server_.BaseUrl(), "/x/own", {}), true, WebClientStart::kConfigRefused},
      {"no web request", ExtrasConfigXml(server_.BaseUrl(), "/x/own", {{1033, "en-us"}}), false,
       WebClientStart::kNoWebRequest},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "case" + std::to_string(n++) + ".xml";
    const std::string path = c.text.empty() ? home_.path() + "elsewhere/none.xml" : WriteOwnConfig(name, c.text);
    EXPECT_EQ(c.expected, front_->initManagerWithFile(c.withWeb ? web_ : nullptr, path, 1033, server_.CaFile()));
  }
}

TEST_F(WebClientExtrasTest, TheCaFileDecidesWhetherTheServiceIsTrusted) {
  const std::string own = WriteOwnConfig("own.xml", ExtrasConfigXml(server_.BaseUrl(), "/x/own", {{1033, "en-us"}}));
  // Without the test CA the server's certificate is refused by the transport.
  ASSERT_EQ(WebClientStart::kStarted, front_->initManagerWithFile(web_, own, 1033, ""));
  const Outcome refused = AskDemoRoom();
  EXPECT_NE(0, refused.curlCode);
  EXPECT_NE(kWebResultNotSent, refused.curlCode);
  EXPECT_NE(kWebResultTimedOut, refused.curlCode);
  EXPECT_NE(1, refused.nCode);
  EXPECT_FALSE(refused.transportText.empty());
  // With it the same request is answered.
  ASSERT_EQ(WebClientStart::kStarted, front_->initManagerWithFile(web_, own, 1033, server_.CaFile()));
  const Outcome trusted = AskDemoRoom();
  EXPECT_EQ(0, trusted.curlCode);
  EXPECT_EQ(1, trusted.nCode);
}

TEST_F(WebClientExtrasTest, TransportTimeOutIsTheTimedOutCodeInsideTheBlock) {
  auto& data = meetingmanager::CMeetingMgrDataContainer::GetInstance();
  const uint32_t before = data.GetTimeOutMs();
  data.SetTimeOutMs(300);
  Hold();
  const Outcome late = AskDemoRoom();
  Release();
  data.SetTimeOutMs(before);
  EXPECT_EQ(kWebResultTimedOut, late.curlCode);
  EXPECT_FALSE(late.transportText.empty());
}

TEST(WebClientExtrasNoContainer, CallsThatNeedTheContainerDoNothingWithoutOne) {
  testing_support::TempHome home;
  const std::string path = home.path() + "cfg.xml";
  ASSERT_TRUE(testing_support::WriteFile(
      path, ExtrasConfigXml("https://127.0.0.1:1", "/x/own", {{1033, "en-us"}})));
  auto front = MeetingFrontManager::create();
  EXPECT_EQ(WebClientStart::kNoWebRequest, front->initManagerWithFile(path, 1033, ""));
  EXPECT_FALSE(MeetingFrontManager::registerLog());
  MeetingFrontManager::uninitWebRequest();
  MeetingFrontManager::unregisterLog();
}

}  // namespace
}  // namespace bridge
