// The room event objects start as the hub expects them, and a phone
// gateway's call user reaches the app with every field but the online flag.
#include "bridge/eventconvert.h"
#include "bridge/eventobjects.h"

#include <gtest/gtest.h>

namespace bridge {
namespace {

// The objects are created without any arguments and never assigned, so each value checked here
// comes from their own initialisation.
TEST(EventObjectsDefaults, ObjectsStartWithTheirOwnSubObjectsAndValues) {
  const insideOnWndState wnd;
  EXPECT_TRUE(wnd.bValidFullMode);
  EXPECT_FALSE(wnd.isNewProtocol);
  EXPECT_TRUE(wnd.state.isEqualTo(RoomWndStateObj()));

  const insideOnStartQuickRollCall rollCall;
  EXPECT_EQ(rollCall.quickRollCall.guid, "");
  EXPECT_EQ(rollCall.quickRollCall.dwUserID, 0);

  const insideFileOnRenameRep rename;
  EXPECT_EQ(rename.guidFile, "");
  EXPECT_EQ(rename.wszFileDisaplayName, "");
  EXPECT_EQ(rename.wResult, 0);

  const CallUserInfoObj call;
  EXPECT_FALSE(call.bSex || call.bOnline || call.bVirtualUser || call.bOp);
  EXPECT_EQ(call.callStatus, 0);
}

// The two ids above 2147483647 would come out wrong if they passed through a signed 32-bit value.
// Flags of 2 tell a test for non-zero from a comparison with 1.
CallUserInfo CallUserRecord() {
  CallUserInfo record;
  record.dwID = 4000000000u;
  record.strNickName = "Ana \xC3\xA9";
  record.bSex = 2;
  record.strPhoneNumber = "+4930123";
  record.strCallTime = "2026-12-16 16:00";
  record.callStatus = 801;
  record.dwAccountID = 5;
  record.dwUserID = 6;
  record.dwVirtualUserID = 4000000007u;
  record.bFlag = 1;
  record.bVirtualUser = 0;
  record.bOp = 2;
  return record;
}

TEST(EventObjectsCallUser, EveryFieldButTheOnlineFlagReachesTheApp) {
  CallUserInfoObj obj;
  ASSERT_TRUE(ToAppCallUserInfo(CallUserRecord(), &obj));
  EXPECT_EQ(obj.dwID, 4000000000u);
  EXPECT_EQ(obj.strNickName, "Ana \xC3\xA9");
  EXPECT_TRUE(obj.bSex);  // any non-zero byte
  EXPECT_EQ(obj.strPhoneNumber, "+4930123");
  EXPECT_EQ(obj.strCallTime, "2026-12-16 16:00");
  EXPECT_EQ(obj.callStatus, 801);
  EXPECT_EQ(obj.dwAccountID, 5u);
  EXPECT_EQ(obj.dwUserID, 6u);
  EXPECT_EQ(obj.dwVirtualUserID, 4000000007u);
  // This is the value the object started with; the conversion does not set it.
  EXPECT_FALSE(obj.bOnline);
  EXPECT_FALSE(obj.bVirtualUser);
  EXPECT_TRUE(obj.bOp);
  // A null target is accepted with true here, while the plain text conversion returns false for
  // one.
  EXPECT_TRUE(ToAppCallUserInfo(CallUserRecord(), nullptr));
}

TEST(EventObjectsCallUser, EmptyOrMalformedTextsLeaveTheStrings) {
  CallUserInfo record = CallUserRecord();
  record.strPhoneNumber.clear();
  record.strNickName = "\xC3";
  record.bSex = 0;
  CallUserInfoObj obj;
  ASSERT_TRUE(ToAppCallUserInfo(record, &obj));
  // These strings were empty before the call, so this alone cannot tell a string left alone from
  // one that was cleared. The second conversion, into the same object with "kept" in it, does.
  EXPECT_EQ(obj.strPhoneNumber, "");
  EXPECT_EQ(obj.strNickName, "");
  // Zero is a real value for a flag and is copied; only the texts have a rule for leaving the
  // target alone.
  EXPECT_FALSE(obj.bSex);

  obj.strNickName = "kept";
  ASSERT_TRUE(ToAppCallUserInfo(record, &obj));
  EXPECT_EQ(obj.strNickName, "kept");
}

}  // namespace
}  // namespace bridge
