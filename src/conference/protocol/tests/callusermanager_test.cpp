/*
 * Checks how CCallUserManager stores, finds, filters and clears call records, with a new manager
 * for each test or status case. Many expectations rest on two structures that can disagree: one
 * record per id, and a number index that may hold several entries for a number, some of them
 * without a record. Further tests cover the id sets behind the list filters, the two queues and
 * the record list. Within a test, later checks build on the state left by earlier ones, so the
 * order of the calls matters.
 */
#include "conference/callusermanager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The nickname follows from the id, so id 2 gives "n2" and a test can see whether the name was
// overwritten. The default status 800 does not count as being in a call.
CallUserInfo Call(uint32_t id, const std::string& number, uint32_t status = 800) {
  CallUserInfo c(number);
  c.dwID = id;
  c.callStatus = status;
  c.strNickName = "n" + std::to_string(id);
  return c;
}

// Keeps the order of the list, so a comparison checks order as well as membership.
std::vector<uint32_t> Ids(const CallUserList& users) {
  std::vector<uint32_t> out;
  for (const auto& u : users) out.push_back(u.dwID);
  return out;
}

// Only the number is passed in; the rest is what a new record starts with. The status test relies
// on bSex starting at 2.
TEST(CallUserManagerTest, RecordDefaults) {
  CallUserInfo c("5551234");
  EXPECT_EQ(c.strPhoneNumber, "5551234");
  EXPECT_EQ(c.dwID, 0u);
  EXPECT_EQ(c.bSex, 2);
  EXPECT_EQ(c.callStatus, 800u);
  EXPECT_EQ(c.dwUserID, 0u);
  EXPECT_EQ(c.dwVirtualUserID, 0u);
  EXPECT_EQ(c.bFlag, 1);
  EXPECT_EQ(c.bVirtualUser, 1);
  EXPECT_EQ(c.bOp, 1);
}

TEST(CallUserManagerTest, AddSameIdReplacesRecordButIndexesTwice) {
  CCallUserManager m;
  EXPECT_EQ(m.HasCallUser(), 0);
  CallUserInfo first = Call(1, "100");
  EXPECT_EQ(m.AddCallUser(first), 1);
  CallUserInfo second = Call(1, "100");
  second.strNickName = "second";
  // Replacing a record returns 1 just as adding a new one does, so the result does not tell the
  // two apart.
  EXPECT_EQ(m.AddCallUser(second), 1);
  CallUserMap all;
  EXPECT_EQ(m.GetAllCallUsers(all), 1);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[1].strNickName, "second");

  CallUserInfo out;
  ASSERT_EQ(m.GetCallUserByNumber("100", out), 1);
  EXPECT_EQ(out.strNickName, "second");
  // One remove takes the record and one of the two index entries; the
  // remaining entry leads nowhere.
  EXPECT_EQ(m.RemoveCallUser(second), 1);
  EXPECT_EQ(m.HasCallUser(), 0);
  EXPECT_EQ(m.GetCallUserByNumber("100", out), 0);
  EXPECT_EQ(m.GetAllCallUsers(all), 0);
  // A new record under the number is found through the index again.
  m.AddCallUser(Call(2, "100"));
  // To find id 2 the lookup has to pass over an entry whose record is gone instead of stopping
  // there.
  ASSERT_EQ(m.GetCallUserByNumber("100", out), 1);
  EXPECT_EQ(out.dwID, 2u);
}

TEST(CallUserManagerTest, FindByNumberTakesFirstLiveEntry) {
  CCallUserManager m;
  // Id 5 is added before id 3 so that insertion order and id order differ.
  m.AddCallUser(Call(5, "200"));
  m.AddCallUser(Call(3, "200"));
  // "200" is the beginning of this number, and "20" the beginning of all three, so the lookups
  // below show that a number must match as a whole.
  m.AddCallUser(Call(4, "2001"));
  CallUserInfo out;
  ASSERT_EQ(m.GetCallUserByNumber("200", out), 1);
  EXPECT_EQ(out.dwID, 5u);  // entries of one number in insertion order
  m.RemoveCallUser(Call(5, "200"));
  ASSERT_EQ(m.GetCallUserByNumber("200", out), 1);
  EXPECT_EQ(out.dwID, 3u);
  ASSERT_EQ(m.GetCallUserByNumber("2001", out), 1);
  EXPECT_EQ(out.dwID, 4u);
  // A marker that no stored record carries, to show whether a failed lookup writes to its output.
  out.dwID = 77;
  EXPECT_EQ(m.GetCallUserByNumber("20", out), 0);
  EXPECT_EQ(out.dwID, 77u);  // untouched
}

TEST(CallUserManagerTest, NumberInCallByStatus) {
  struct Case {
    uint32_t status;
    int inCall;
  };
  const std::vector<Case> cases = {{800, 0}, {801, 1}, {802, 1}, {803, 0}, {804, 1},
                                   {805, 0}, {808, 0}, {812, 0}, {815, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    CCallUserManager m;
    // This record stays at 800, so a positive answer has to come from the second one: a single
    // entry in a call is enough, wherever it stands.
    m.AddCallUser(Call(1, "300", 800));
    m.AddCallUser(Call(2, "300", c.status));
    EXPECT_EQ(m.IsNumberInCall("300"), c.inCall);
    EXPECT_EQ(m.IsNumberInCall("301"), 0);
    // Name updates only reach a record in a call.
    EXPECT_EQ(m.UpdateNickName(2, "renamed", 0), 0);
    CallUserInfo out;
    ASSERT_EQ(m.GetCallUserByID(2, out), 1);
    // The update returned 0 in both situations, so only the record itself shows whether it took
    // effect. With status 801 it reads "renamed" and 0; with 803 it keeps "n2" and 2.
    EXPECT_EQ(out.strNickName, c.inCall ? "renamed" : "n2");
    EXPECT_EQ(out.bSex, c.inCall ? 0 : 2);
  }
}

TEST(CallUserManagerTest, LookupsByIdAndVirtualId) {
  CCallUserManager m;
  CallUserInfo zero = Call(0, "0");
  zero.dwVirtualUserID = 9;
  m.AddCallUser(zero);
  CallUserInfo a = Call(7, "700");
  a.dwVirtualUserID = 70;
  a.dwUserID = 1007;
  CallUserInfo b = Call(8, "800");
  b.dwVirtualUserID = 70;
  // The record with id 8 goes in before the one with id 7, so getting 7 for the shared virtual id
  // shows that insertion order does not decide.
  m.AddCallUser(b);
  m.AddCallUser(a);

  CallUserInfo out;
  EXPECT_EQ(m.GetCallUserByID(0, out), 0);  // id 0 is never looked up
  EXPECT_EQ(m.GetCallUserByID(99, out), 0);
  ASSERT_EQ(m.GetCallUserByID(7, out), 1);
  EXPECT_EQ(out.dwUserID, 1007u);

  ASSERT_EQ(m.GetCallUserByVirtualID(70, out), 1);
  EXPECT_EQ(out.dwID, 7u);  // first in id order
  EXPECT_EQ(m.GetCallUserByVirtualID(0, out), 0);
  EXPECT_EQ(m.GetCallUserByVirtualID(71, out), 0);
  // A match whose id is 0 is copied but reported as not found.
  EXPECT_EQ(m.GetCallUserByVirtualID(9, out), 0);
  EXPECT_EQ(out.strPhoneNumber, "0");
}

TEST(CallUserManagerTest, StatusOperationsAndUpdate) {
  CCallUserManager m;
  CallUserInfo stored = Call(4, "400");
  stored.dwUserID = 44;
  m.AddCallUser(stored);

  EXPECT_EQ(m.SetCallStatus(4, 801), 1);
  EXPECT_EQ(m.SetCallStatus(5, 801), 0);
  CallUserInfo io;
  // Only the id is needed on the way in; the call fills the rest from the stored record, such as
  // the number 400.
  io.dwID = 4;
  ASSERT_EQ(m.SetCallStatusAndGet(io, 802), 1);
  EXPECT_EQ(io.callStatus, 802u);
  EXPECT_EQ(io.strPhoneNumber, "400");
  ASSERT_EQ(m.SetCallOpAndGet(io, 2), 1);
  EXPECT_EQ(io.bOp, 2);
  CallUserInfo unknown;
  unknown.dwID = 6;
  EXPECT_EQ(m.SetCallStatusAndGet(unknown, 802), 0);
  EXPECT_EQ(m.SetCallOpAndGet(unknown, 2), 0);

  CallUserInfo update = Call(4, "400", 803);
  // Differs from the stored 44 on purpose, to show that an update keeps the room user id while
  // taking over the other fields set here.
  update.dwUserID = 999;
  update.dwVirtualUserID = 123;
  update.strNickName = "gateway name";
  update.dwAccountID = 5;
  ASSERT_EQ(m.UpdateCallUser(update), 1);
  EXPECT_EQ(update.dwUserID, 44u);  // the stored room user id comes back
  CallUserInfo out;
  m.GetCallUserByID(4, out);
  EXPECT_EQ(out.dwUserID, 44u);
  EXPECT_EQ(out.dwVirtualUserID, 123u);
  EXPECT_EQ(out.strNickName, "gateway name");
  EXPECT_EQ(out.callStatus, 803u);
  EXPECT_EQ(out.dwAccountID, 5u);
  CallUserInfo missing = Call(9, "9");
  EXPECT_EQ(m.UpdateCallUser(missing), 0);

  EXPECT_TRUE(m.IsCallStatus(out, 803));
  EXPECT_FALSE(m.IsCallStatus(out, 800));
}

TEST(CallUserManagerTest, ReplaceKeepsOneIndexEntry) {
  CCallUserManager m;
  m.AddCallUser(Call(1, "500", 802));
  // Only the status changes between these calls. Adding the same id and number again with
  // AddCallUser would leave an extra index entry, as the earlier test shows.
  m.ReplaceCallUser(Call(1, "500", 801));
  m.ReplaceCallUser(Call(1, "500", 804));
  m.RemoveCallUser(Call(1, "500"));
  // Each replace swaps the index entry instead of adding one, so after the
  // remove nothing under the number leads to a record.
  CallUserInfo out;
  EXPECT_EQ(m.GetCallUserByNumber("500", out), 0);
  EXPECT_EQ(m.IsNumberInCall("500"), 0);
}

TEST(CallUserManagerTest, Filters) {
  CCallUserManager m;
  CallUserList list = {Call(1, "1", 801), Call(2, "2", 802), Call(3, "3", 801), Call(4, "4", 800)};

  CallUserList accepted = list;
  m.AddAcceptedID(3);
  m.AddAcceptedID(1);
  // The ids were accepted as 3 and then 1, but the filtered list keeps its own order.
  EXPECT_EQ(m.FilterAccepted(accepted), 1);
  EXPECT_EQ(Ids(accepted), (std::vector<uint32_t>{1, 3}));

  CallUserList ex1 = list;
  for (uint32_t id : {1u, 2u, 3u, 4u}) m.AddExcludedID1(id);
  // The filter returns 1 even when nothing is left, whereas FilterByStatus below returns false for
  // an empty result.
  EXPECT_EQ(m.FilterExcluded1(ex1), 1);
  EXPECT_TRUE(ex1.empty());

  CallUserList ex2 = list;
  m.AddExcludedID2(2);
  m.FilterExcluded2(ex2);
  EXPECT_EQ(Ids(ex2), (std::vector<uint32_t>{1, 3, 4}));

  CallUserList byStatus = list;
  EXPECT_TRUE(m.FilterByStatus(byStatus, 801));
  EXPECT_EQ(Ids(byStatus), (std::vector<uint32_t>{1, 3}));
  EXPECT_FALSE(m.FilterByStatus(byStatus, 805));
  EXPECT_TRUE(byStatus.empty());

  // Removing a user also drops it from both excluded sets.
  m.AddCallUser(Call(2, "2"));
  // User 2 is in both excluded sets at this point. Afterwards the second set is empty and lets all
  // four pass, while the first still holds 1, 3 and 4, so only 2 remains.
  m.RemoveCallUser(Call(2, "2"));
  CallUserList again = list;
  m.FilterExcluded2(again);
  EXPECT_EQ(again.size(), 4u);
  again = list;
  m.FilterExcluded1(again);
  EXPECT_EQ(Ids(again), (std::vector<uint32_t>{2}));
}

TEST(CallUserManagerTest, QueuesRecordsAndClear) {
  CCallUserManager m;
  uint32_t v = 0;
  EXPECT_EQ(m.PopQueue1(v), 0);
  m.PushQueue1({1, 2});
  m.PushQueue1({3});
  // The 9 must not turn up among the values popped from the first queue.
  m.PushQueue2({9});
  std::vector<uint32_t> popped;
  while (m.PopQueue1(v) == 1) popped.push_back(v);
  EXPECT_EQ(popped, (std::vector<uint32_t>{1, 2, 3}));

  m.SetValue1(5);
  m.SetValue2(6);
  EXPECT_EQ(m.GetValue2(), 6u);

  CallUserList records;
  EXPECT_FALSE(m.GetRecords(records));
  // Appending nothing returns false; the two appends that follow add to the list instead of
  // replacing it.
  EXPECT_FALSE(m.AppendRecords({}));
  EXPECT_TRUE(m.AppendRecords({Call(1, "a"), Call(2, "b")}));
  EXPECT_TRUE(m.AppendRecords({Call(3, "c")}));
  ASSERT_TRUE(m.GetRecords(records));
  EXPECT_EQ(Ids(records), (std::vector<uint32_t>{1, 2, 3}));

  m.AddCallUser(Call(1, "a"));
  m.AddAcceptedID(1);
  m.PushQueue1({4});
  m.ClearUsers();
  EXPECT_EQ(m.HasCallUser(), 0);
  // Id 1 was accepted above, so it would pass the filter if ClearUsers had kept that set.
  CallUserList filtered = {Call(1, "a")};
  m.FilterAccepted(filtered);
  EXPECT_TRUE(filtered.empty());  // accepted set emptied
  ASSERT_EQ(m.PopQueue1(v), 1);  // queues kept by ClearUsers
  EXPECT_EQ(v, 4u);

  // The first queue was just emptied by the pop, so it needs a new value for the check after Clear
  // to prove anything. The second was given 9 and never popped.
  m.PushQueue1({5});
  m.Clear();
  EXPECT_EQ(m.PopQueue1(v), 0);
  EXPECT_EQ(m.PopQueue2(v), 0);
  EXPECT_TRUE(m.GetRecords(records));  // Clear keeps the record list
  m.ClearRecords();
  EXPECT_FALSE(m.GetRecords(records));
}

}  // namespace
