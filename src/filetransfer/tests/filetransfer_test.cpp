// The transfer base: folders made level by level, server results mapped to
// error codes, events carrying the low 16 bits of the file id, a queue that
// drops what it cannot hold, kept channel sessions, and stop with or
// without the control session.
#include "filetransfer/filetransfer.h"
#include "filetransfer/filesender.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "recordingsessions.h"
#include "testing/temphome.h"
#include "testing/transferevents.h"

namespace {

// stat follows links, so a link to a folder counts as a folder here too, and a missing name gives
// false.
bool IsDir(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// "a" exists before the call, so the first path covers one existing level and two new ones, and
// the file kept in "a" would be gone if that level were made anew. The second path ends in a
// slash, which must not count as a further, empty level.
TEST(CreateDirTest, EveryLevelIsMadeAndDoubledSlashesCountOnce) {
  testing_support::TempHome home;
  ASSERT_EQ(mkdir((home.path() + "a").c_str(), 0700), 0);  // an existing level is left alone
  ASSERT_TRUE(testing_support::WriteFile(home.path() + "a/keep", "x"));
  EXPECT_EQ(CreateDir((home.path() + "a//b/c").c_str()), 0);
  EXPECT_TRUE(IsDir(home.path() + "a/b"));
  EXPECT_TRUE(IsDir(home.path() + "a/b/c"));
  EXPECT_EQ(testing_support::ReadFile(home.path() + "a/keep"), "x");
  EXPECT_EQ(CreateDir((home.path() + "d/e/").c_str()), 0);
  EXPECT_TRUE(IsDir(home.path() + "d/e"));
  // A file in the way of a level cannot become a folder.
  EXPECT_EQ(CreateDir((home.path() + "a/keep/f").c_str()), -1);
  EXPECT_EQ(CreateDir(nullptr), -1);
}

TEST(StagingFolderTest, OwnerOnlyAndNeverThroughALink) {
  testing_support::TempHome home;
  // The folder name is built from prefix, guid and id, so id 41 gives "Send-{guid}-[41]/". "stage"
  // is not made beforehand: the call has to make the parent as well.
  const std::string made = MakeStagingFolder(home.path() + "stage", "Send", "{guid}", 41);
  ASSERT_EQ(made, home.path() + "stage/Send-{guid}-[41]/");
  struct stat st;
  ASSERT_EQ(stat(made.c_str(), &st), 0);
  // The mask drops the file type bits of st_mode and leaves just the permissions to compare.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A link planted at the name would send the copies elsewhere.
  ASSERT_EQ(mkdir((home.path() + "elsewhere").c_str(), 0700), 0);
  // The target is a real folder, so a check that follows links would accept it. The refusal shows
  // as an empty string, for this link as for the plain file at id 43.
  ASSERT_EQ(symlink((home.path() + "elsewhere").c_str(), (home.path() + "stage/Recv-{guid}-[42]").c_str()), 0);
  EXPECT_EQ(MakeStagingFolder(home.path() + "stage", "Recv", "{guid}", 42), "");
  ASSERT_TRUE(testing_support::WriteFile(home.path() + "stage/Send-{guid}-[43]", "file"));
  EXPECT_EQ(MakeStagingFolder(home.path() + "stage", "Send", "{guid}", 43), "");
  EXPECT_TRUE(RemoveTree(home.path() + "stage"));
  EXPECT_TRUE(IsDir(home.path() + "elsewhere"));  // a link is removed, never followed
}

TEST(FileErrorFromResultTest, ServerResultsMapToErrorCodes) {
  // Several results share one code: 0x1004, 0x1008 and 0x2002 to 0x2005 all give 12. Values such
  // as 0x1234 and 0xFFFF check that a result without a code of its own ends up as 1.
  const std::pair<uint16_t, uint32_t> table[] = {
      {0, 0},         {0x2006, 7},  {0x1007, 8},  {0x1003, 9},  {0x1006, 10}, {0x1005, 11}, {0x1004, 12},
      {0x1008, 12},   {0x2002, 12}, {0x2003, 12}, {0x2004, 12}, {0x2005, 12}, {0x2001, 13}, {0x2007, 1},
      {0x1234, 1},    {0xFFFF, 1},
  };
  // A failure prints the result in hex, as it is written in the table.
  for (const auto& [result, code] : table) EXPECT_EQ(FileErrorFromResult(result), code) << std::hex << result;
}

// Sessions that can be created (ids from 7 up).
class Sessions : public filetransfer_test::RecordingSessions {
 public:
  uint16_t CreateSession(const char*, uint16_t, uint16_t, const WBASE_NOTIFY*) override { return next++; }
  uint16_t next = 7;
};

// Opens inherited members to the tests, so that they can post, notify and park sessions on a
// transfer that was not started.
class OpenTransfer : public CFileTransfer {
 public:
  // A failed ASSERT leaves the test early; stopping here still ends the transfer while the
  // object's members exist.
  ~OpenTransfer() override { Stop(true); }
  using CFileTransfer::Notify;
  using CFileTransfer::ParkOrCloseSession;
  using CFileTransfer::PostFileMsg;
  using CFileTransfer::QueueNotify;
  uint16_t Spare(int i) const { return spare_[i]; }
  void SetFileId(uint32_t id) { fileId_ = id; }
};

TEST(FileTransferTest, EventsCarryTheLowSixteenBitsOfTheFileIdAndTheHighWord) {
  Sessions sessions;
  IMemoryAllocator* none = reinterpret_cast<IMemoryAllocator*>(&sessions);  // never used here
  OpenTransfer t;
  ASSERT_TRUE(t.SetServices(&sessions, none));
  testing_support::TransferEvents heard(77);
  testing_support::TempHome home;
  const WBASE_NOTIFY target = heard.Target();
  ASSERT_EQ(t.Start(GUID{}, 0x12345, 1, 2, 3, "TCP:127.0.0.1:1;", home.path().c_str(), &target), S_OK);
  // Stopped first, so that just the two Notify calls below add events. The id is then set again,
  // so the result does not depend on what Stop leaves in it.
  t.Stop(true);
  t.SetFileId(0x12345);
  t.Notify(FILEMP_EVENT_SUBFILEFINISHED, 0xBEEF);
  t.Notify(FILEMP_EVENT_FAILED, 0);
  std::lock_guard<std::mutex> g(heard.mu);
  // A count of two also shows that Start and Stop reported nothing themselves.
  ASSERT_EQ(heard.list.size(), 2u);
  // The argument goes into the high half, above the low half of the id: 0xBEEF << 16 | (0x12345 &
  // 0xFFFF) = 0xBEEF2345. With 0 as the argument, 0x2345 is left.
  EXPECT_EQ(heard.list[0], std::make_pair(FILEMP_EVENT_SUBFILEFINISHED, uint64_t{0xBEEF2345}));
  EXPECT_EQ(heard.list[1], std::make_pair(FILEMP_EVENT_FAILED, uint64_t{0x2345}));
}

TEST(FileTransferTest, AFullQueueDropsTheNotification) {
  OpenTransfer t;
  // Nothing takes messages out of a transfer that was not started, so these posts fill the queue
  // exactly. The next one has to return false; waiting for room would hang the test.
  for (uint32_t i = 0; i < kFileMsgQueueCapacity; ++i) ASSERT_TRUE(t.PostFileMsg(FILEMP_MSG_WAKE, 0, 0));
  EXPECT_FALSE(t.PostFileMsg(FILEMP_MSG_WAKE, 0, 0));
}

TEST(FileTransferTest, AFloodOfSessionEventsLeavesRoomForEveryChannelAndTaskReport) {
  // A data session that delivers faster than the transfer writes notifies
  // once per chunk; those notices must not crowd out the one-off reports.
  OpenTransfer t;
  const WBASE_NOTIFY session = t.QueueNotify(FILEMP_MSG_SESSION);
  // Ids 9, 10 and 11 take turns. Three times the capacity is delivered with nothing draining the
  // queue, so the notices can all succeed only if they do not each take a place.
  for (uint32_t i = 0; i < 3 * kFileMsgQueueCapacity; ++i) {
    EXPECT_TRUE(WBASELIB::DeliverNotify(session, 4100, 9 + i % 3));  // three sessions
  }
  const WBASE_NOTIFY channel = t.QueueNotify(FILEMP_MSG_CHANNEL);
  const WBASE_NOTIFY task = t.QueueNotify(FILEMP_MSG_TASK);
  // One report of each other kind must still find room after the flood.
  EXPECT_TRUE(WBASELIB::DeliverNotify(channel, kChannelReportFinished, 0x100));
  EXPECT_TRUE(WBASELIB::DeliverNotify(task, 0, 1));
}

TEST(FileTransferTest, WithBothSpareSlotsTakenASessionIsClosed) {
  Sessions sessions;
  OpenTransfer t;
  ASSERT_TRUE(t.SetServices(&sessions, reinterpret_cast<IMemoryAllocator*>(&sessions)));
  // The slots fill in order, so 21 and 22 are kept and 23 finds no place and is closed at once.
  // Stop then closes the kept ones in slot order, although the transfer was never started.
  t.ParkOrCloseSession(21);
  t.ParkOrCloseSession(22);
  t.ParkOrCloseSession(23);
  EXPECT_EQ(t.Spare(0), 21);
  EXPECT_EQ(t.Spare(1), 22);
  EXPECT_EQ(sessions.closed, std::vector<uint16_t>({23}));
  t.Stop(false);  // spare sessions never outlive a stop
  EXPECT_EQ(sessions.closed, std::vector<uint16_t>({23, 21, 22}));
}

TEST(FileTransferTest, StopKeepsOrClosesTheControlSession) {
  // Declared before t and so destroyed after it: t's destructor stops the transfer and must still
  // find the sessions alive.
  Sessions sessions;
  OpenTransfer t;
  ASSERT_TRUE(t.SetServices(&sessions, reinterpret_cast<IMemoryAllocator*>(&sessions)));
  testing_support::TempHome home;
  ASSERT_EQ(t.Start(GUID{}, 1, 1, 2, 3, "TCP:127.0.0.1:1;", home.path().c_str(), nullptr), S_OK);
  // The id is polled because the control session may not exist yet when Start returns; 7 is the
  // first id handed out.
  ASSERT_TRUE(testing_support::WaitUntil([&] { return t.ControlSessionId() == 7; }));
  t.Stop(false);
  EXPECT_EQ(t.ControlSessionId(), 7);
  EXPECT_TRUE(sessions.packets.empty());
  EXPECT_TRUE(sessions.closed.empty());
  // The transfer is already stopped, yet a second call must still say goodbye on the kept session,
  // close it and clear its id.
  t.Stop(true);
  EXPECT_EQ(t.ControlSessionId(), 0);
  ASSERT_EQ(sessions.packets.size(), 1u);
  EXPECT_EQ(sessions.packets[0], std::vector<uint8_t>({0x02, 0x14, 0x00, 0x00}));  // Bye
  EXPECT_EQ(sessions.sessions, std::vector<uint16_t>({7}));
  EXPECT_EQ(sessions.closed, std::vector<uint16_t>({7}));
  // Ids are handed out one by one from 7, so 8 means that exactly one session was created.
  EXPECT_EQ(sessions.next, 8);
}

TEST(FileTransferTest, StartWithoutServicesOrFolderFails) {
  OpenTransfer t;
  // Address and folder are given, and a null notify target is accepted elsewhere, so the error
  // comes from the missing services. The later calls have services and leave out one pointer each.
  EXPECT_EQ(t.Start(GUID{}, 1, 1, 2, 3, "TCP:127.0.0.1:1;", "/tmp/", nullptr), E_POINTER);
  Sessions sessions;
  ASSERT_TRUE(t.SetServices(&sessions, reinterpret_cast<IMemoryAllocator*>(&sessions)));
  EXPECT_EQ(t.Start(GUID{}, 1, 1, 2, 3, nullptr, "/tmp/", nullptr), E_POINTER);
  EXPECT_EQ(t.Start(GUID{}, 1, 1, 2, 3, "TCP:127.0.0.1:1;", nullptr, nullptr), E_POINTER);
}

TEST(FileSenderTest, TotalsPastTwoAndFourGiBStayRight) {
  testing_support::TempHome home;
  const std::string root = home.path() + "big/";
  ASSERT_EQ(CreateDir((root + "Part").c_str()), 0);
  // Sparse files: sizes past 2 GiB without the disk space.
  const std::pair<const char*, off_t> files[] = {{"One.iso", off_t{3} << 30}, {"Part/Two.iso", off_t{3} << 30}};
  for (const auto& [name, size] : files) {
    const int fd = ::open((root + name).c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // Growing a file with ftruncate leaves a hole instead of writing data.
    ASSERT_EQ(ftruncate(fd, size), 0);
    ::close(fd);
  }
  Sessions sessions;  // the control session is made but never reports: nothing is sent
  CFileSender sender;
  ASSERT_TRUE(sender.SetServices(&sessions, reinterpret_cast<IMemoryAllocator*>(&sessions)));
  // The main file is named in lower case while the disk has "Part/Two.iso": the match must ignore
  // case, and the record carries the lower-case name.
  ASSERT_EQ(sender.Start(GUID{}, 1, 1, 2, 3, "TCP:127.0.0.1:1;", 0, root.c_str(), "part/two.iso", nullptr), S_OK);
  ASSERT_TRUE(testing_support::WaitUntil([&] { return sender.GetSubFileCount() == 2; }));
  // done starts at 1 so that the 0 expected below must have been written by GetProgress.
  uint64_t total = 0, done = 1;
  ASSERT_TRUE(sender.GetProgress(&total, &done));
  // 3 GiB is too much for a signed 32-bit size, and the sum of 6 GiB for an unsigned one, which
  // would wrap to 2 GiB.
  EXPECT_EQ(total, uint64_t{6} << 30);
  EXPECT_EQ(done, 0u);
  SubFileRecord r;
  ASSERT_EQ(sender.GetSubFileInfo(1, &r), S_OK);
  EXPECT_STREQ(r.name, "part/two.iso");
  EXPECT_EQ(r.size, 3u << 30);
  EXPECT_EQ(r.main, 1);
  EXPECT_EQ(sender.DisplayName(), "part/two.iso");
  // With two records the valid indexes are 0 and 1, so 2 is the first one refused.
  EXPECT_EQ(sender.GetSubFileInfo(2, &r), E_INVALIDARG);
  sender.Stop(true);
}

}  // namespace
