// Reading "meetingMgrCfg.xml": required elements, key precedence, language
// choice, and credentials kept out of the log.
#include "meetingmanager/meetingmgrdatacontainer.h"

#include <gtest/gtest.h>

#include <string>

#include "meetingmanager/meetingmgrlog.h"
#include "testing/capturinglog.h"
#include "testing/temphome.h"

namespace meetingmanager {
namespace {

// Each test writes an XML text into its own temporary folder, loads it into the container and
// reads the values back through the getters. The container is one object for the whole process, so
// values set by one test are still there when the next begins; a test therefore loads its own file
// or sets its own values before it checks them. SetLanguage only picks an id, and GetLanguage then
// finds the name in the table of the last file loaded.
class ConfigFile : public ::testing::Test {
 protected:
  bool Load(const std::string& xml) {
    const std::string path = home_.path() + "meetingMgrCfg.xml";
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and cannot be used
    // in a function that returns bool.
    EXPECT_TRUE(testing_support::WriteFile(path, xml));
    return Data().LoadConfig(path);
  }
  static CMeetingMgrDataContainer& Data() { return CMeetingMgrDataContainer::GetInstance(); }
  static std::string Url(const char* key) {
    // The text starts as "stale" so that an empty result proves the getter cleared it for an
    // unknown key, rather than leaving it untouched.
    std::string out = "stale";
    Data().GetInterfaceUrl(key, out);
    return out;
  }
  static std::string Language() {
    std::string out;
    Data().GetLanguage(out);
    return out;
  }
  testing_support::TempHome home_;
};

// The file mixes good entries with odd ones: a repeated key, an entry without a key, one without a
// URL, a language without a name. Odd entries are skipped one by one and do not make the load
// fail.
TEST_F(ConfigFile, ReadsEveryPartOfAFullFile) {
  ASSERT_TRUE(Load(R"(<?xml version="1.0" encoding="UTF-8"?>
<root>
  <ConfigVersion>3</ConfigVersion>
  <OauthKey>client-id</OauthKey>
  <OauthSecret>s3cr&amp;t</OauthSecret>
  <ChannelCoding>chan</ChannelCoding>
  <OauthUrl><Url key="OAUTH_GET_TOKEN">https://h/oauth/token</Url></OauthUrl>
  <InterfaceUrl>
    <Url key="INTERFACE_QUERY_DEMO">https://h/demo</Url>
    <Other key="INTERFACE_GROUPS">https://h/groups</Other>
    <Url key="OAUTH_GET_TOKEN">https://other/token</Url>
    <Url key="INTERFACE_QUERY_DEMO">https://h/second</Url>
    <Url>https://h/without-key</Url>
    <Url key="INTERFACE_QUERY_USERINFO"/>
  </InterfaceUrl>
  <Language>
    <LanguageItem id="2052" name="zh-cn"/>
    <Item id="1033" name="en-us"/>
    <LanguageItem id="x" name="zero"/>
    <LanguageItem id="1028"/>
  </Language>
</root>)"));
  std::pair<std::string, std::string> cred;
  Data().GetOauthKeySecret(cred);
  EXPECT_EQ(cred.first, "client-id");
  // The XML reader has turned the escaped ampersand of the file back into a plain one.
  EXPECT_EQ(cred.second, "s3cr&t");
  EXPECT_EQ(Data().GetChannelCoding(), "chan");
  EXPECT_EQ(Url(OAUTH_GET_TOKEN), "https://h/oauth/token");  // "OauthUrl" is read first
  EXPECT_EQ(Url(INTERFACE_QUERY_DEMO), "https://h/demo");    // first entry of a key wins
  EXPECT_EQ(Url(INTERFACE_GROUPS), "https://h/groups");      // any element name after the first "Url"
  EXPECT_EQ(Url(INTERFACE_QUERY_USERINFO), "");               // no URL text: skipped
  EXPECT_EQ(Url("INTERFACE_UNKNOWN"), "");

  Data().SetLanguage(1033);
  EXPECT_EQ(Language(), "en-us");
  // The item with id "x" is kept under 0, so the table holds 0, 1033 and 2052.
  Data().SetLanguage(0);  // a non-numeric id is stored under 0
  EXPECT_EQ(Language(), "zero");
  // 1028 is not in the table, as its item had no name; the smallest of 0, 1033 and 2052 is 0,
  // which again gives "zero".
  Data().SetLanguage(1028);  // no name: skipped, so the smallest id is chosen
  EXPECT_EQ(Language(), "zero");
  // The file says nothing about a time-out, so 5 is the container's own value.
  EXPECT_EQ(Data().GetTimeOut(), 5u);
}

// An empty "Language" element is enough for the load to succeed. With no entry to fall back on,
// the name is the fixed "en-us", whatever id was set.
TEST_F(ConfigFile, EmptyLanguageTableGivesEnglish) {
  ASSERT_TRUE(Load("<root><OauthKey>k</OauthKey><OauthSecret>s</OauthSecret><Language/></root>"));
  Data().SetLanguage(2052);
  EXPECT_EQ(Language(), "en-us");
}

// 2052 stands first in the file, yet 1033 is chosen for the unknown id 7: the size of the id
// decides, not its place in the file.
TEST_F(ConfigFile, UnknownLanguagePicksSmallestId) {
  ASSERT_TRUE(Load("<root><OauthKey>k</OauthKey><OauthSecret>s</OauthSecret><Language>"
                   "<LanguageItem id=\"2052\" name=\"zh-cn\"/><LanguageItem id=\"1033\" name=\"en-us\"/>"
                   "</Language></root>"));
  Data().SetLanguage(7);
  EXPECT_EQ(Language(), "en-us");
}

TEST_F(ConfigFile, ASecondLoadReplacesTheValuesOfTheFirst) {
  ASSERT_TRUE(Load("<root><OauthKey>k1</OauthKey><OauthSecret>s1</OauthSecret><ChannelCoding>old</ChannelCoding>"
                   "<InterfaceUrl><Url key=\"INTERFACE_GROUPS\">https://old/g</Url></InterfaceUrl><Language>"
                   "<LanguageItem id=\"1033\" name=\"en-old\"/><LanguageItem id=\"2052\" name=\"zh-cn\"/>"
                   "<LanguageItem id=\"1028\" name=\"zh-tw\"/></Language></root>"));
  // This language exists only in the first file, so a table merged with the old one would still
  // give "zh-tw" after the second load.
  Data().SetLanguage(1028);
  ASSERT_EQ(Language(), "zh-tw");
  // The rewritten file: renamed and dropped languages, no channel code, other URLs.
  ASSERT_TRUE(Load("<root><OauthKey>k2</OauthKey><OauthSecret>s2</OauthSecret>"
                   "<InterfaceUrl><Url key=\"INTERFACE_QUERY_DEMO\">https://new/d</Url></InterfaceUrl><Language>"
                   "<LanguageItem id=\"1033\" name=\"en-us\"/><LanguageItem id=\"2052\" name=\"zh-hans\"/>"
                   "</Language></root>"));
  struct Case {
    int id;
    const char* name;
  };
  const Case cases[] = {
      {1033, "en-us"},    // renamed: the new name
      {2052, "zh-hans"},  // renamed: the new name
      {1028, "en-us"},    // dropped: the smallest id of the new table
  };
  // The id is set again for each case after the second load, so the names come from the new table
  // and not from an earlier choice.
  for (const auto& c : cases) {
    Data().SetLanguage(c.id);
    EXPECT_EQ(Language(), c.name) << c.id;
  }
  EXPECT_EQ(Data().GetChannelCoding(), "") << "the first file's channel code is gone";
  std::pair<std::string, std::string> cred;
  Data().GetOauthKeySecret(cred);
  EXPECT_EQ(cred, (std::pair<std::string, std::string>{"k2", "s2"}));
  // The first file had a URL for this key. An empty answer shows that URLs are replaced as a whole
  // and not added to the old ones.
  EXPECT_EQ(Url(INTERFACE_GROUPS), "");
  EXPECT_EQ(Url(INTERFACE_QUERY_DEMO), "https://new/d");
}

// A key, a secret and a "Language" element under "root" are required; an empty key counts as
// missing. A refused load is not undone, so values read before the fault was found can remain.
TEST_F(ConfigFile, RefusesFilesMissingRequiredParts) {
  struct Case {
    const char* name;
    const char* xml;
  };
  // The case without "Language" stays last, because the check after the loop reads the URL which
  // that load left behind.
  const Case cases[] = {
      {"malformed", "<root><OauthKey>k</OauthKey>"},
      {"no root", "<top><OauthKey>k</OauthKey><OauthSecret>s</OauthSecret><Language/></top>"},
      {"no key", "<root><OauthSecret>s</OauthSecret><Language/></root>"},
      {"empty key", "<root><OauthKey></OauthKey><OauthSecret>s</OauthSecret><Language/></root>"},
      {"no secret", "<root><OauthKey>k</OauthKey><Language/></root>"},
      {"no language", "<root><OauthKey>k</OauthKey><OauthSecret>s</OauthSecret>"
                      "<InterfaceUrl><Url key=\"INTERFACE_GROUPS\">https://h/g</Url></InterfaceUrl></root>"},
  };
  for (const auto& c : cases) EXPECT_FALSE(Load(c.xml)) << c.name;
  // The keys of the file without "Language" were read all the same.
  EXPECT_EQ(Url(INTERFACE_GROUPS), "https://h/g");
  // A file that does not exist is refused by the return value, like a broken one.
  EXPECT_FALSE(Data().LoadConfig(home_.path() + "absent.xml"));
}

TEST_F(ConfigFile, CredentialsNeverReachTheLog) {
  testing_support::CapturingLog log;
  // The global handle now points at a local object, so it is emptied below before the test ends.
  g_meetingMgrLog = ModuleLogHandle(&log, 1);
  ASSERT_TRUE(Load("<root><OauthKey>the-client-key</OauthKey><OauthSecret>the-client-secret</OauthSecret>"
                   "<OauthUrl><Url key=\"OAUTH_GET_TOKEN\">https://h/t</Url></OauthUrl><Language/></root>"));
  g_meetingMgrLog = ModuleLogHandle();
  bool sawKeyLine = false;
  bool sawUrlLine = false;
  for (const auto& line : log.lines) {
    EXPECT_EQ(line.find("the-client-key"), std::string::npos) << line;
    EXPECT_EQ(line.find("the-client-secret"), std::string::npos) << line;
    // Whole lines are compared, line break included. Finding the masked line proves that the key
    // was logged as "***"; without it, the searches above would also pass on an empty log.
    sawKeyLine |= line == "OauthKey :***\n";
    sawUrlLine |= line == "OauthApi:OAUTH_GET_TOKEN : https://h/t.\n";
  }
  EXPECT_TRUE(sawKeyLine);
  EXPECT_TRUE(sawUrlLine);
}

// No file is loaded here: the token lives in the container independently of the configuration.
TEST_F(ConfigFile, TokenIsStoredCopiedAndCleared) {
  RespondTokenInfo t;
  t.access_token = "acc";
  t.refresh_token = "ref";
  t.expires_in = 3600;
  Data().SetToken(t);
  RespondTokenInfo out;
  Data().GetToken(out);
  EXPECT_EQ(out.access_token, "acc");
  EXPECT_EQ(out.refresh_token, "ref");
  EXPECT_EQ(out.expires_in, 3600);
  Data().ClearToken();
  // The same variable is filled again, so the old "acc" and "ref" in it must be overwritten by the
  // cleared values.
  Data().GetToken(out);
  EXPECT_TRUE(out.access_token.empty());
  EXPECT_TRUE(out.refresh_token.empty());
}

}  // namespace
}  // namespace meetingmanager
