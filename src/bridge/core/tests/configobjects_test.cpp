// The configuration objects at creation, and the login object's copy of
// another's login values.
#include <gtest/gtest.h>

#include <type_traits>

#include "bridge/configclient.h"
#include "bridge/configmedia.h"
#include "bridge/configother.h"
#include "configties.h"

namespace bridge {
namespace {

using configties::Tie;
using configties::Values;

// True when every field Tie names holds its type's zero: 0, false, an empty
// text, list or dictionary.
template <typename T>
bool CfgAllFieldsEmpty(const T& value) {
  // Each tuple entry is compared with a value-initialized object of its own type, and
  // remove_cvref_t first strips the const reference so that such an object can be made. The fold
  // stops at the first entry that differs and gives false, so the answer never tells which field
  // it was.
  return std::apply([](const auto&... f) { return ((f == std::remove_cvref_t<decltype(f)>{}) && ...); },
                    Tie(value));
}

TEST(ConfigObjectDefaults, EveryFieldStartsEmptyButTheEditionAndVerifyMode) {
  // The edition starts at 1, which the zero check would refuse. It is therefore checked by itself
  // and then set to 0, so that the one call below judges all the other tied fields.
  ClientConfigObj client;
  EXPECT_EQ(client.edition, 1);
  client.edition = 0;
  EXPECT_TRUE(CfgAllFieldsEmpty(client));  // room switches, server list and dictionary included

  // The results are worked out while the array is built, each from a temporary that outlives its
  // check, so the references Tie takes stay valid. The name is kept because the bool alone could
  // not say which type failed.
  struct Case {
    const char* name;
    bool empty;
  } cases[] = {
      {"RoomConfigObj", CfgAllFieldsEmpty(RoomConfigObj{})},
      {"LoginParamObj", CfgAllFieldsEmpty(LoginParamObj{})},
      {"NetworkParamObj", CfgAllFieldsEmpty(NetworkParamObj{})},  // its proxy's texts, type and port too
      {"SysParamObj", CfgAllFieldsEmpty(SysParamObj{})},
      {"VideoParamObj", CfgAllFieldsEmpty(VideoParamObj{})},
      {"AudioParamObj", CfgAllFieldsEmpty(AudioParamObj{})},
      {"CameraParamObj", CfgAllFieldsEmpty(CameraParamObj{})},
      {"AVParamObj", CfgAllFieldsEmpty(AVParamObj{})},
      {"CaptionParamObj", CfgAllFieldsEmpty(CaptionParamObj{})},
      {"VideoOSDParamObj", CfgAllFieldsEmpty(VideoOSDParamObj{})},
      {"RecordParamObj", CfgAllFieldsEmpty(RecordParamObj{})},
      {"LocalRecordParamObj", CfgAllFieldsEmpty(LocalRecordParamObj{})},
      {"MediaShareParamObj", CfgAllFieldsEmpty(MediaShareParamObj{})},
      {"FileParamObj", CfgAllFieldsEmpty(FileParamObj{})},
      {"MsgNotifyParamObj", CfgAllFieldsEmpty(MsgNotifyParamObj{})},
      {"DocShareParamObj", CfgAllFieldsEmpty(DocShareParamObj{})},
      {"HotKeyDefObj", CfgAllFieldsEmpty(HotKeyDefObj{})},
      {"tagOEMInfoObj", CfgAllFieldsEmpty(tagOEMInfoObj{})},
  };
  for (const Case& c : cases) EXPECT_TRUE(c.empty) << c.name;

  // This type has no Tie overload, so its fields are listed by hand, and a field added to it later
  // is not noticed here.
  const PaasLoginParamObj paas;
  EXPECT_EQ(std::tie(paas.userId, paas.companyId, paas.bRegisterUser, paas.terminalType),
            std::make_tuple(0u, 0u, false, 0));
  EXPECT_TRUE(paas.appId.empty() && paas.token.empty() && paas.mutexTerminal.empty() && paas.deviceId.empty() &&
              paas.serverAddrLink.empty());

  const FeatureConfigCondition condition;
  EXPECT_TRUE(condition.property.empty() && condition.value.empty());

  // The verify mode starts at 3 and so stays out of the tuple of zeros.
  const EditRoomInfoParamObj room;
  EXPECT_EQ(room.verifyModel, 3);
  EXPECT_EQ(std::tie(room.roomID, room.maxUserCount, room.isAllowToChair, room.isEnableRoomPassword),
            std::make_tuple(0, 0, 0, 0));
  EXPECT_TRUE(room.roomName.empty() && room.roomPassword.empty() && room.chairPassword.empty());
}

// Sets each of the 21 fields that Tie names to something other than its default, so that a value
// the copy leaves out differs from the source. A new field needs a non-default value here too.
LoginParamObj CfgLoginSource() {
  LoginParamObj s;
  s.bSetServerAddr = true;
  s.lsServerAddr = {"s1", "s2"};
  s.strLastServerAddr = "s2";
  s.lsUserName = {"u1"};
  s.lsNickName = {"n1", "n2"};
  s.strLastUserName = "u1";
  s.strLastNickName = "n2";
  s.strUserPassword = "pw";
  s.strRoomPassword = "rpw";
  s.bLoginWithUnRegister = true;
  s.bSaveUserPassword = true;
  s.nUserLoginType = 3;
  s.strLoginAddrLink = "link";
  s.dwLoginRoomID = 77;
  s.bAutoLogin = true;
  s.bRunFromCmdLine = true;
  s.strRunSeq = "seq";
  s.dwMeetingModel = 5;
  s.strLastLoginRoomName = "room";
  s.bExitNormalOnMeetingRoom = true;
  s.bMainSpeakerWhenException = true;
  return s;
}

TEST(LoginParamCopy, TakesTheLoginValuesButNotTheModelOrTheExitMarks) {
  const LoginParamObj source = CfgLoginSource();
  LoginParamObj target;
  // The model is 9 here and 5 in the source, yet 0 is expected: it is reset, neither taken nor
  // kept. The two marks are false here and true in the source, so a copied mark would show.
  target.dwMeetingModel = 9;
  target.bExitNormalOnMeetingRoom = false;
  target.bMainSpeakerWhenException = false;
  target.copyFrom(&source);

  LoginParamObj want = source;
  want.dwMeetingModel = 0;
  want.bExitNormalOnMeetingRoom = false;
  want.bMainSpeakerWhenException = false;
  EXPECT_EQ(Values(Tie(target)), Values(Tie(want)));

  // A missing source changes nothing.
  const LoginParamObj before = target;
  target.copyFrom(nullptr);
  EXPECT_EQ(Values(Tie(target)), Values(Tie(before)));

  // Taking its own values keeps them, but for the meeting model.
  LoginParamObj self = source;
  // Both marks are true before the call and are expected to stay true. Together with the first
  // check, where they stay false against a true source, this shows that the copy leaves the
  // target's marks alone instead of clearing them.
  self.copyFrom(&self);
  LoginParamObj selfWant = source;
  selfWant.dwMeetingModel = 0;
  EXPECT_EQ(Values(Tie(self)), Values(Tie(selfWant)));
}

TEST(LoginParamCopy, SourceWithoutTextsKeepsTheTargetsButNotTheRoomName) {
  LoginParamObj source;  // every text empty (none set)
  source.lsUserName = {"only"};
  LoginParamObj target = CfgLoginSource();
  // An empty source text is skipped, so the target's "s2" or "pw" survives, but the last room name
  // is taken even when empty and "room" becomes "".
  target.copyFrom(&source);
  EXPECT_EQ(target.strLastServerAddr, "s2");
  EXPECT_EQ(target.strLastUserName, "u1");
  EXPECT_EQ(target.strLastNickName, "n2");
  EXPECT_EQ(target.strUserPassword, "pw");
  EXPECT_EQ(target.strRoomPassword, "rpw");
  EXPECT_EQ(target.strLoginAddrLink, "link");
  EXPECT_EQ(target.strRunSeq, "seq");
  EXPECT_EQ(target.strLastLoginRoomName, "");
  // Lists are always the source's, empty ones included.
  EXPECT_EQ(target.lsUserName, (std::vector<std::string>{"only"}));
  // The target began with two servers and two nicknames, so empty lists here mean replacing, not
  // merging.
  EXPECT_TRUE(target.lsServerAddr.empty());
  EXPECT_TRUE(target.lsNickName.empty());

  // The copy's lists are its own.
  LoginParamObj copy(&source);
  copy.lsUserName.push_back("added");
  EXPECT_EQ(source.lsUserName, (std::vector<std::string>{"only"}));
}

TEST(LoginParamCopy, MadeFromASourceIsAPlainObjectTakingItsValues) {
  const LoginParamObj source = CfgLoginSource();
  // A new object has no earlier marks to keep, so both are false although the source's are true,
  // and the model is 0 instead of 5.
  const LoginParamObj made(&source);
  LoginParamObj want = source;
  want.dwMeetingModel = 0;
  want.bExitNormalOnMeetingRoom = false;
  want.bMainSpeakerWhenException = false;
  EXPECT_EQ(Values(Tie(made)), Values(Tie(want)));

  // The cast gives the null pointer the exact argument type of the constructor under test. The
  // result must equal a default object.
  const LoginParamObj empty(static_cast<const LoginParamObj*>(nullptr));
  EXPECT_EQ(Values(Tie(empty)), Values(Tie(LoginParamObj{})));
}

}  // namespace
}  // namespace bridge
