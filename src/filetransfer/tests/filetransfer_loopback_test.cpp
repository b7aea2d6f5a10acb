// Sends and receives over our own session layer on 127.0.0.1, against a
// small file server written here from the wire format (0x1400-0x1425,
// chunks of 49,152 bytes): files and folder trees go up and come back
// byte-identical, gzip sub-files both ways, busy replies, sessions dropped
// mid-transfer, names that would leave the folder, and a gzip bomb.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "filetransfer/filereceiver.h"
#include "filetransfer/filesender.h"
#include "framework/guidutil.h"
#include "servers/sessionhost/sessionhost.h"

#include "filepeertest.h"

namespace {

using namespace filepeer;

bool IsDir(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Adds whole transfers to the shared set-up. Upload and Download start a transfer, wait for its
// end event, read the error code and stop it; StartReceiver returns with the transfer still
// running, for tests that watch it on the way and then stop it themselves.
class FileTransferLoopbackTest : public FilePeerTest {
 protected:
  void SetUp() override {
    FilePeerTest::SetUp();
    // Made under the test's home after the base set-up. Upload, Download and StartReceiver name it
    // as the staging root, and the gzip test checks that it ends up empty.
    mkdir((home_.path() + "stage").c_str(), 0700);
  }

  // Uploads path; answers the sender's error code (0 after FINISHED).
  uint32_t Upload(const GUID& guid, const std::string& path, int32_t compress, const char* display,
                  Events* events = nullptr) {
    // Declared before sender so that it is destroyed after it: the sender reports to these events,
    // and they must outlive it.
    Events local;
    Events& ev = events != nullptr ? *events : local;
    CFileSender sender;
    EXPECT_TRUE(sender.SetServices(Sm(), allocator_));
    sender.SetStagingRoot((home_.path() + "stage").c_str());
    const WBASE_NOTIFY target = ev.Target();
    EXPECT_EQ(sender.Start(guid, 1, 5, 9, kAppId, peer_.Link().c_str(), compress, path.c_str(), display, &target),
              S_OK);
    // EXPECT is used since a function that returns a value cannot use ASSERT. After a timeout the
    // code goes on, so the sender is still stopped and its error code still returned.
    EXPECT_TRUE(testing_support::WaitUntil([&] { return ev.Ended(); }, std::chrono::milliseconds(30000)));
    uint64_t total = 0, done = 0;
    sender.GetProgress(&total, &done);
    if (ev.Count(FILEMP_EVENT_FINISHED) != 0) {
      EXPECT_EQ(total, done);
    }
    const uint32_t error = sender.GetErrorCode();
    sender.Stop(true);
    return error;
  }

  // Downloads into folder; answers the receiver's error code.
  uint32_t Download(const GUID& guid, const std::string& folder, const char* name = "",
                    const FileTransferSettings& settings = FileTransferSettings(), Events* events = nullptr,
                    uint32_t fileId = 2) {
    Events local;
    Events& ev = events != nullptr ? *events : local;
    CFileReceiver receiver;
    EXPECT_TRUE(receiver.SetServices(Sm(), allocator_));
    receiver.SetStagingRoot((home_.path() + "stage").c_str());
    receiver.SetSettings(settings);
    const WBASE_NOTIFY target = ev.Target();
    EXPECT_EQ(receiver.Start(guid, fileId, 5, 9, kAppId, peer_.Link().c_str(), folder.c_str(), name, 0, &target),
              S_OK);
    // The wait is 30 seconds, so a stallTimeoutMs that is meant to end the transfer has to be
    // shorter; the default of 30000 is not.
    EXPECT_TRUE(testing_support::WaitUntil([&] { return ev.Ended(); }, std::chrono::milliseconds(30000)));
    const uint32_t error = receiver.GetErrorCode();
    if (error != 0) {
      // A failed download never has a sub-file counted that is not whole.
      for (uint32_t i = 0; i < receiver.GetSubFileCount(); ++i) {
        SubFileRecord r;
        EXPECT_EQ(receiver.GetSubFileInfo(i, &r), S_OK);
        if (r.done == r.size && r.size != 0) {
          EXPECT_EQ(testing_support::ReadFile(folder + r.name).size(), r.size);
        }
      }
    }
    receiver.Stop(true);
    return error;
  }

  // Starts receiver on g into folder with settings, events to ev.
  void StartReceiver(CFileReceiver* receiver, const GUID& g, const std::string& folder,
                     const FileTransferSettings& settings, Events* ev) {
    // A failed ASSERT leaves only this helper, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE; otherwise they would go on to wait for a receiver that was not
    // started.
    ASSERT_TRUE(receiver->SetServices(Sm(), allocator_));
    receiver->SetStagingRoot((home_.path() + "stage").c_str());
    receiver->SetSettings(settings);
    const WBASE_NOTIFY target = ev->Target();
    ASSERT_EQ(receiver->Start(g, 2, 5, 9, kAppId, peer_.Link().c_str(), folder.c_str(), "", 0, &target), S_OK);
  }

  // Answers a copy made under the peer's lock, so a test can compare it afterwards without holding
  // the peer up.
  std::vector<SubFile> Stored(const GUID& g) {
    std::lock_guard<std::mutex> l(peer_.Lock());
    return peer_.files[Key(g)];
  }
};

// The size spans several chunks and ends in a short one: 150001 is 3 times 49152 plus 2545. The
// mixed-case name shows that a single file's name is kept, unlike the lower-cased names of a
// folder upload.
TEST_F(FileTransferLoopbackTest, AFileGoesUpAndComesBackByteIdentical) {
  const Bytes content = Pattern(150001, 1);
  mkdir((home_.path() + "up").c_str(), 0700);
  ASSERT_TRUE(testing_support::WriteFile(home_.path() + "up/Report.PDF", content));
  const GUID g = MakeGuid(1);
  Events up;
  ASSERT_EQ(Upload(g, home_.path() + "up/Report.PDF", FILE_ENCRYPT_NONE, "Report.PDF", &up), 0u);
  EXPECT_EQ(up.Count(FILEMP_EVENT_FILEURL), 1u);
  EXPECT_EQ(up.Count(FILEMP_EVENT_SUBFILEFINISHED), 1u);
  const std::vector<SubFile> stored = Stored(g);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].name, "Report.PDF");  // a single file keeps its name
  EXPECT_EQ(stored[0].main, 1);
  EXPECT_EQ(stored[0].data, content);
  {
    std::lock_guard<std::mutex> l(peer_.Lock());
    EXPECT_EQ(peer_.displayNames[Key(g)], "Report.PDF");
  }

  Events down;
  ASSERT_EQ(Download(g, home_.path() + "down", "", FileTransferSettings(), &down), 0u);
  EXPECT_EQ(testing_support::ReadFile(home_.path() + "down/Report.PDF"), content);
  EXPECT_EQ(down.Count(FILEMP_EVENT_FINISHED), 1u);
  // With a requested name and one sub-file the data lands under that name.
  ASSERT_EQ(Download(g, home_.path() + "named", "Mine.pdf"), 0u);
  EXPECT_EQ(testing_support::ReadFile(home_.path() + "named/Mine.pdf"), content);
  // Each transfer said Bye before closing its control session.
  EXPECT_TRUE(testing_support::WaitUntil([&] {
    std::lock_guard<std::mutex> l(peer_.Lock());
    // One upload and two downloads make three. The check polls because a Bye may reach the peer
    // after the transfer helper has returned.
    return peer_.byes == 3;
  }));
}

// Sub-files travel under lower-case paths relative to the root: Sub/Inner.Bin is stored as
// sub/inner.bin. The display name, given in that form, picks the one sub-file marked main.
TEST_F(FileTransferLoopbackTest, AFolderTreeGoesUpByItsRealNamesAndComesBackWhole) {
  const std::string root = home_.path() + "Tree/";
  ASSERT_EQ(CreateDir((root + "Sub/Deeper").c_str()), 0);
  // The sizes cover the chunk edges: 100000 bytes are two full chunks and 1696 more, Exact.dat is
  // precisely one chunk, and Empty.dat has no data at all.
  const std::map<std::string, Bytes> files = {
      {"Top.TXT", Pattern(70000, 2)},
      {"Sub/Inner.Bin", Pattern(100000, 3)},
      {"Sub/Deeper/Exact.dat", Pattern(kChunk, 4)},
      {"Sub/Deeper/Empty.dat", ""},
  };
  for (const auto& [name, data] : files) ASSERT_TRUE(testing_support::WriteFile(root + name, data));
  const GUID g = MakeGuid(2);
  ASSERT_EQ(Upload(g, root, FILE_ENCRYPT_NONE, "sub/inner.bin"), 0u);
  const std::vector<SubFile> stored = Stored(g);
  ASSERT_EQ(stored.size(), files.size());
  EXPECT_EQ(stored[0].name, "top.txt");  // a folder's own files come before its sub-folders'
  std::map<std::string, Bytes> got;
  for (const SubFile& s : stored) {
    got[s.name] = s.data;
    EXPECT_EQ(s.main, s.name == "sub/inner.bin" ? 1 : 0) << s.name;
  }
  for (const auto& [name, data] : files) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The count is asserted first because got[lower] would insert an empty entry for a missing
    // name, and that would pass as the content of empty.dat.
    ASSERT_EQ(got.count(lower), 1u) << lower;
    EXPECT_EQ(got[lower], data) << lower;
  }

  Events down;
  ASSERT_EQ(Download(g, home_.path() + "back", "", FileTransferSettings(), &down), 0u);
  EXPECT_EQ(down.Count(FILEMP_EVENT_SUBFILEFINISHED), files.size());
  for (const SubFile& s : stored) {
    EXPECT_EQ(testing_support::ReadFile(home_.path() + "back/" + s.name), s.data) << s.name;
  }
  struct stat st;
  EXPECT_EQ(stat((home_.path() + "back/sub/deeper/empty.dat").c_str(), &st), 0);  // the empty one is made too
}

// The peer keeps the stream as it came, so the gzip tool can confirm the upload independently; the
// same stored stream is then what the download has to expand.
TEST_F(FileTransferLoopbackTest, GzipSubFilesBothWays) {
  const Bytes content = Pattern(200000, 5);
  mkdir((home_.path() + "up").c_str(), 0700);
  ASSERT_TRUE(testing_support::WriteFile(home_.path() + "up/Notes.txt", content));
  const GUID g = MakeGuid(3);
  ASSERT_EQ(Upload(g, home_.path() + "up/Notes.txt", 1, nullptr), 0u);
  std::vector<SubFile> stored = Stored(g);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].compressed, 1);
  ASSERT_TRUE(testing_support::WriteFile(home_.path() + "sent.gz", stored[0].data));
  ASSERT_EQ(std::system(("gzip -dc '" + home_.path() + "sent.gz' > '" + home_.path() + "sent.out'").c_str()), 0);
  EXPECT_EQ(testing_support::ReadFile(home_.path() + "sent.out"), content);
  // The staging copies went with the send.
  EXPECT_EQ(std::system(("test -z \"$(ls -A '" + home_.path() + "stage')\"").c_str()), 0);

  // The server hands back its gzip stream marked compressed: the plain file lands.
  ASSERT_EQ(Download(g, home_.path() + "down"), 0u);
  EXPECT_EQ(testing_support::ReadFile(home_.path() + "down/Notes.txt"), content);
  EXPECT_EQ(std::system(("test -z \"$(ls -A '" + home_.path() + "stage')\"").c_str()), 0);
}

// The stream holds 8 MiB of zeros and the bound is 1 MiB. No size was listed for the file, so
// maxDecompressedBytes decides.
TEST_F(FileTransferLoopbackTest, AGzipBombFailsTheSubFileWithCode5) {
  const GUID g = MakeGuid(4);
  {
    std::lock_guard<std::mutex> l(peer_.Lock());
    peer_.files[Key(g)] = {SubFile{"bomb.bin", Gzip(Bytes(8 << 20, '\0')), 1, 0}};
  }
  FileTransferSettings settings;
  settings.maxDecompressedBytes = 1 << 20;
  Events ev;
  EXPECT_EQ(Download(g, home_.path() + "down", "", settings, &ev), FILEMP_ERROR_COMPRESSION);
  EXPECT_EQ(ev.Count(FILEMP_EVENT_FINISHED), 0u);
  EXPECT_EQ(ev.Count(FILEMP_EVENT_SUBFILEFINISHED), 0u);
  EXPECT_LE(testing_support::ReadFile(home_.path() + "down/bomb.bin").size(), 1u << 20);
}

// With two busy replies the third ask is served, within the limit of three retries. With 1000 the
// limit ends it: the first ask plus three retries make four requests, then FILEMP_ERROR_REFUSED.
TEST_F(FileTransferLoopbackTest, BusyRepliesAreRetriedUpToTheLimit) {
  const GUID g = MakeGuid(5);
  const Bytes content = Pattern(60000, 6);
  {
    std::lock_guard<std::mutex> l(peer_.Lock());
    peer_.files[Key(g)] = {SubFile{"a.bin", content, 0, 1}};
    peer_.busyLeft = 2;
  }
  FileTransferSettings settings;
  settings.busyRetryLimit = 3;
  settings.busyRetryDelayMs = 5;
  ASSERT_EQ(Download(g, home_.path() + "ok", "", settings), 0u);
  EXPECT_EQ(testing_support::ReadFile(home_.path() + "ok/a.bin"), content);
  {
    std::lock_guard<std::mutex> l(peer_.Lock());
    EXPECT_EQ(peer_.recvReqs, std::vector<uint16_t>({0, 0, 0}));
    peer_.recvReqs.clear();
    peer_.busyLeft = 1000;
  }
  Events ev;
  EXPECT_EQ(Download(g, home_.path() + "never", "", settings, &ev), FILEMP_ERROR_REFUSED);
  EXPECT_EQ(ev.Count(FILEMP_EVENT_FINISHED), 0u);
  std::lock_guard<std::mutex> l(peer_.Lock());
  EXPECT_EQ(peer_.recvReqs.size(), 4u);  // the first ask and three more
}

// Losing a data session is recoverable while the control session lives. Sub-file 0 is asked for
// twice and then 1, so the dropped one is taken up again before the next begins, and it is
// reported finished once.
TEST_F(FileTransferLoopbackTest, ADataSessionDroppedMidTransferIsAskedForAgain) {
  const GUID g = MakeGuid(6);
  const Bytes content = Pattern(3 * kChunk + 11, 7);
  {
    std::lock_guard<std::mutex> l(peer_.Lock());
    peer_.files[Key(g)] = {SubFile{"x/long.bin", content, 0, 1}, SubFile{"y.bin", Pattern(10, 8), 0, 0}};
    peer_.dropDataOnce = true;
  }
  Events ev;
  ASSERT_EQ(Download(g, home_.path() + "down", "", FileTransferSettings(), &ev), 0u);
  EXPECT_EQ(testing_support::ReadFile(home_.path() + "down/x/long.bin"), content);
  EXPECT_EQ(ev.Count(FILEMP_EVENT_SUBFILEFINISHED), 2u);
  std::lock_guard<std::mutex> l(peer_.Lock());
  EXPECT_EQ(peer_.recvReqs, std::vector<uint16_t>({0, 0, 1}));
}

// The peer withholds its reply to each upload request, which keeps the first two channels
// occupied. Two held replies with a request count of 2 show that the third file had not been asked
// for yet.
TEST_F(FileTransferLoopbackTest, AnUploadRunsTwoChannelsAtOnceAndTheThirdWaits) {
  const std::string root = home_.path() + "three/";
  ASSERT_EQ(CreateDir(root.c_str()), 0);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(testing_support::WriteFile(root + "f" + std::to_string(i), Pattern(20000 + i, i)));
  }
  {
    std::lock_guard<std::mutex> l(peer_.Lock());
    peer_.holdRecvOK = true;
  }
  const GUID g = MakeGuid(14);
  Events ev;
  CFileSender sender;
  ASSERT_TRUE(sender.SetServices(Sm(), allocator_));
  const WBASE_NOTIFY target = ev.Target();
  ASSERT_EQ(sender.Start(g, 1, 5, 9, kAppId, peer_.Link().c_str(), 0, root.c_str(), nullptr, &target), S_OK);
  ASSERT_TRUE(testing_support::WaitUntil([&] {
    std::lock_guard<std::mutex> l(peer_.Lock());
    return peer_.heldRecvOK.size() == 2;
  }));
  {
    std::lock_guard<std::mutex> l(peer_.Lock());
    EXPECT_EQ(peer_.sendReqs, 2u);
    // Freeing the two channels lets the third file go; without this the upload would not finish.
    peer_.ReleaseRecvOK();
  }
  ASSERT_TRUE(testing_support::WaitUntil([&] { return ev.Ended(); }));
  EXPECT_EQ(ev.Count(FILEMP_EVENT_FINISHED), 1u);
  EXPECT_EQ(ev.Count(FILEMP_EVENT_SUBFILEFINISHED), 3u);
  sender.Stop(true);
  // The source names are lower case already, so the stored names find the source files even where
  // case matters.
  for (const SubFile& s : Stored(g)) EXPECT_EQ(testing_support::ReadFile(root + s.name), s.data) << s.name;
}

// The size is two chunks and 5 bytes. The repeat has to start from the first byte: stored data
// equal to content shows that nothing of the broken attempt was kept in front of it and nothing
// was left out.
TEST_F(FileTransferLoopbackTest, AnUploadWhoseDataSessionDropsIsSentAgainWhole) {
  const Bytes content = Pattern(2 * kChunk + 5, 12);
  mkdir((home_.path() + "up").c_str(), 0700);
  ASSERT_TRUE(testing_support::WriteFile(home_.path() + "up/a.bin", content));
  {
    std::lock_guard<std::mutex> l(peer_.Lock());
    peer_.dropUploadOnce = true;
  }
  const GUID g = MakeGuid(13);
  Events ev;
  ASSERT_EQ(Upload(g, home_.path() + "up/a.bin", FILE_ENCRYPT_NONE, nullptr, &ev), 0u);
  EXPECT_EQ(ev.Count(FILEMP_EVENT_SUBFILEFINISHED), 1u);
  const std::vector<SubFile> stored = Stored(g);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].data, content);
  std::lock_guard<std::mutex> l(peer_.Lock());
  EXPECT_EQ(peer_.sendReqs, 2u);
}

// Unlike a lost data session, a lost control session ends the transfer with an error. The short
// reconnect window set by the fixture keeps the wait for that brief.
TEST_F(FileTransferLoopbackTest, AControlSessionDroppedMidTransferFailsWithCode3) {
  const GUID g = MakeGuid(7);
  {
    std::lock_guard<std::mutex> l(peer_.Lock());
    peer_.files[Key(g)] = {SubFile{"a.bin", Pattern(1000, 9), 0, 1}};
    peer_.dropControlOnRecvReq = true;
  }
  Events ev;
  EXPECT_EQ(Download(g, home_.path() + "down", "", FileTransferSettings(), &ev), FILEMP_ERROR_SESSION_CLOSED);
  EXPECT_EQ(ev.Count(FILEMP_EVENT_FINISHED), 0u);
  EXPECT_EQ(ev.Count(FILEMP_EVENT_SUBFILEFINISHED), 0u);
}

// The name has no ".." in it; it is the folder on disk that leads elsewhere, since down/sub is a
// link to outside. The result is FILEMP_ERROR_NOTHING, not the FILEMP_ERROR_GENERAL given for
// names refused by their text.
TEST_F(FileTransferLoopbackTest, ANameThroughALinkIsRefusedAndNothingIsWrittenOutside) {
  const GUID g = MakeGuid(8);
  {
    std::lock_guard<std::mutex> l(peer_.Lock());
    peer_.files[Key(g)] = {SubFile{"sub/evil.txt", "owned", 0, 1}};
  }
  ASSERT_EQ(mkdir((home_.path() + "down").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((home_.path() + "outside").c_str(), 0700), 0);
  ASSERT_EQ(symlink((home_.path() + "outside").c_str(), (home_.path() + "down/sub").c_str()), 0);
  EXPECT_EQ(Download(g, home_.path() + "down"), FILEMP_ERROR_NOTHING);
  EXPECT_FALSE(testing_support::PathExists(home_.path() + "outside/evil.txt"));
}

// Two of the names climb out, one is absolute, and the last two would stay inside but hold a "."
// or an empty part, which fails the download as well. From in/down, ../evil.txt would land at
// in/evil.txt, still within the test's home, where the checks look for it.
TEST_F(FileTransferLoopbackTest, NamesThatWouldLeaveTheFolderFailTheDownload) {
  const char* names[] = {"../evil.txt", "/evil.txt", "a/../../evil.txt", "./evil.txt", "a//evil.txt"};
  uint8_t seed = 20;
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const GUID g = MakeGuid(seed++);
    {
      std::lock_guard<std::mutex> l(peer_.Lock());
      peer_.files[Key(g)] = {SubFile{name, "owned", 0, 1}};
    }
    Events ev;
    EXPECT_EQ(Download(g, home_.path() + "in/down", "", FileTransferSettings(), &ev), FILEMP_ERROR_GENERAL);
    EXPECT_EQ(ev.Count(FILEMP_EVENT_FINISHED), 0u);
    EXPECT_FALSE(testing_support::PathExists(home_.path() + "in/evil.txt"));
    EXPECT_FALSE(testing_support::PathExists(home_.path() + "evil.txt"));
  }
}

TEST_F(FileTransferLoopbackTest, ALimitedSubFileRequestFetchesOnlyItsRange) {
  const GUID g = MakeGuid(30);
  const std::vector<SubFile> pages = StorePagesHoldingLogin(g, 6, 5000);
  Events ev;
  CFileReceiver receiver;
  ASSERT_TRUE(receiver.SetServices(Sm(), allocator_));
  const WBASE_NOTIFY target = ev.Target();
  const std::string folder = home_.path() + "doc/";
  ASSERT_EQ(receiver.Start(g, 3, 5, 9, kAppId, peer_.Link().c_str(), folder.c_str(), "", 0, &target), S_OK);
  // The range is set before the login reply brings the sub-file list, or the receiver could start
  // on pages outside it. Page 4 with a range of 1 covers pages 3, 4 and 5.
  ASSERT_TRUE(WhileLoginHeld([&] { return receiver.TransferSubFile(4, 1, true) == S_OK; }));
  ASSERT_TRUE(testing_support::WaitUntil([&] { return ev.Count(FILEMP_EVENT_SUBFILEFINISHED) == 3; }));
  // Nothing beyond the range was asked for: the next request is the next page asked for.
  ASSERT_EQ(receiver.TransferSubFile(0, 0, true), S_OK);
  ASSERT_TRUE(testing_support::WaitUntil([&] { return ev.Count(FILEMP_EVENT_SUBFILEFINISHED) == 4; }));
  {
    std::lock_guard<std::mutex> l(peer_.Lock());
    // The page asked for comes first, then the one after it, then the one before; the later call
    // with a range of 0 adds page 0 alone.
    EXPECT_EQ(peer_.recvReqs, std::vector<uint16_t>({4, 5, 3, 0}));
  }
  // Pages 1 and 2 were not fetched, so the download as a whole is not finished.
  EXPECT_EQ(ev.Count(FILEMP_EVENT_FINISHED), 0u);
  for (int i : {0, 3, 4, 5}) {
    EXPECT_EQ(testing_support::ReadFile(folder + pages[i].name), pages[i].data);
  }
  SubFileRecord r;
  ASSERT_EQ(receiver.GetSubFileInfo(1, &r), S_OK);
  EXPECT_EQ(r.size, 0u);  // never asked for
  receiver.Stop(true);
}

TEST_F(FileTransferLoopbackTest, ALongReceivedNameBecomesTheGuidTextWithItsExtension) {
  const GUID g = MakeGuid(9);
  // The first name has 300 characters and the second 255, the longest a file name may be on common
  // Linux file systems. So the first is replaced and the second is kept.
  const std::string longName = std::string(296, 'n') + ".pdf";
  const std::string shortName = std::string(251, 's') + ".pdf";
  {
    std::lock_guard<std::mutex> l(peer_.Lock());
    peer_.files[Key(g)] = {SubFile{longName, "L", 0, 1}, SubFile{shortName, "S", 0, 0}};
  }
  ASSERT_EQ(Download(g, home_.path() + "down"), 0u);
  char text[64];
  WBASELIB::GuidToString(g, text, sizeof(text));
  EXPECT_EQ(testing_support::ReadFile(home_.path() + "down/" + text + ".pdf"), "L");
  EXPECT_EQ(testing_support::ReadFile(home_.path() + "down/" + shortName), "S");
}

// An empty list is a success and not FILEMP_ERROR_NOTHING: FINISHED comes once and the target
// folder is still created.
TEST_F(FileTransferLoopbackTest, ALoginReplyWithNoSubFilesFinishesAtOnce) {
  const GUID g = MakeGuid(10);
  {
    std::lock_guard<std::mutex> l(peer_.Lock());
    peer_.files[Key(g)] = {};
  }
  Events ev;
  ASSERT_EQ(Download(g, home_.path() + "down", "", FileTransferSettings(), &ev), 0u);
  EXPECT_EQ(ev.Count(FILEMP_EVENT_FINISHED), 1u);
  EXPECT_TRUE(IsDir(home_.path() + "down"));
}

// Two ways to fail: a path that does not exist is reported through the events after Start has
// accepted it, while a relative path is turned down by Start itself.
TEST_F(FileTransferLoopbackTest, NothingToSendFailsWithCode4) {
  EXPECT_EQ(Upload(MakeGuid(11), home_.path() + "missing-folder", FILE_ENCRYPT_NONE, nullptr), FILEMP_ERROR_NOTHING);
  ASSERT_TRUE(testing_support::WriteFile(home_.path() + "rel", "x"));
  CFileSender sender;
  ASSERT_TRUE(sender.SetServices(Sm(), allocator_));
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
  // The test moves into its home so that "rel" names a file that exists; the refusal is then about
  // the relative path and not about a missing file.
  ASSERT_EQ(chdir(home_.path().c_str()), 0);
  // EXPECT lets the test reach the chdir back: the working directory belongs to the whole process
  // and would carry over into later tests.
  EXPECT_EQ(sender.Start(MakeGuid(11), 1, 5, 9, kAppId, peer_.Link().c_str(), 0, "rel", nullptr, nullptr),
            E_INVALIDARG);
  ASSERT_EQ(chdir(previous), 0);
}

// Compression answers 0 for an empty input and that counts as failure, while an empty file sent
// uncompressed goes through, as Empty.dat does in the folder test.
TEST_F(FileTransferLoopbackTest, ACompressedEmptyFileFailsWithCode5) {
  mkdir((home_.path() + "up").c_str(), 0700);
  ASSERT_TRUE(testing_support::WriteFile(home_.path() + "up/empty.txt", ""));
  EXPECT_EQ(Upload(MakeGuid(12), home_.path() + "up/empty.txt", 1, nullptr), FILEMP_ERROR_COMPRESSION);
}

bool PathExists(const std::string& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

// Nothing of the download is left in folder: no file, no partial file.
bool FolderHoldsNoFile(const std::string& folder) {
  DIR* d = opendir(folder.c_str());
  // A folder that cannot be opened counts as holding nothing, which covers a download that did not
  // create it.
  if (d == nullptr) return true;
  bool none = true;
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) none = false;
  }
  closedir(d);
  return none;
}

// Two chunks are 98304 of the 300000 bytes, so the silence falls in the middle of the sub-file.
// The data waits at the partial name until the stall time ends the download, and it must be gone
// before FAILED is told.
TEST_F(FileTransferLoopbackTest, AServerThatFallsSilentFailsTheDownloadAfterTheStallTimeAndLeavesNoFile) {
  const GUID g = MakeGuid(20);
  const Bytes content = Pattern(300000, 20);
  {
    std::lock_guard<std::mutex> l(peer_.Lock());
    peer_.files[Key(g)] = {SubFile{"big.bin", content, 0, 1}};
    peer_.stallAfterChunks = 2;
  }
  FileTransferSettings settings;
  // Long enough that a loaded machine still sees the two chunks at the
  // partial name before the silence ends the download and removes them.
  settings.stallTimeoutMs = 6000;
  const std::string folder = home_.path() + "down/";
  Events ev;
  // Whether a file was still in the folder when the failure was told.
  std::atomic<int> leftWhenTold{-1};
  // Runs when the event is delivered, so it sees the folder as the owner would on being told. The
  // variable is atomic because this may be another thread than the test's, and -1 means that no
  // failure was told.
  ev.onEvent = [&](uint32_t event) {
    if (event == FILEMP_EVENT_FAILED) leftWhenTold = FolderHoldsNoFile(folder) ? 0 : 1;
  };
  CFileReceiver receiver;
  ASSERT_NO_FATAL_FAILURE(StartReceiver(&receiver, g, folder, settings, &ev));
  // Two chunks came: they wait at the partial name, not under the final one.
  ASSERT_TRUE(testing_support::WaitUntil(
      [&] { return testing_support::ReadFile(PartialPath(folder + "big.bin")).size() == 2 * kChunk; },
      std::chrono::milliseconds(30000)));
  EXPECT_FALSE(PathExists(folder + "big.bin"));
  ASSERT_TRUE(testing_support::WaitUntil([&] { return ev.Ended(); }, std::chrono::milliseconds(30000)));
  EXPECT_EQ(ev.Count(FILEMP_EVENT_FAILED), 1u);
  EXPECT_EQ(receiver.GetErrorCode(), FILEMP_ERROR_SESSION_CLOSED);
  // A dropped control session and a stall both give FILEMP_ERROR_SESSION_CLOSED; the detail
  // ETIMEDOUT marks the stall.
  EXPECT_EQ(receiver.GetErrorDetail(), static_cast<uint32_t>(ETIMEDOUT));
  // The failure is told with nothing left behind, before the owner stops it.
  EXPECT_EQ(leftWhenTold, 0);
  EXPECT_TRUE(FolderHoldsNoFile(folder));
  receiver.Stop(true);
  EXPECT_TRUE(FolderHoldsNoFile(folder));
}

// No sub-file has been asked for at this point, so the stall time must cover the login phase and
// not just the data.
TEST_F(FileTransferLoopbackTest, AWaitForTheLoginReplyAlsoEndsAtTheStallTime) {
  const GUID g = MakeGuid(21);
  {
    std::lock_guard<std::mutex> l(peer_.Lock());
    peer_.files[Key(g)] = {SubFile{"a.bin", Pattern(1000, 1), 0, 1}};
    peer_.holdLogin = true;
  }
  FileTransferSettings settings;
  // Long enough for the session and the login request to get through on a
  // loaded machine (a shorter stall ended the wait before the login was
  // sent, and the peer never held it).
  settings.stallTimeoutMs = 2000;
  Events ev;
  EXPECT_EQ(Download(g, home_.path() + "held", "", settings, &ev), FILEMP_ERROR_SESSION_CLOSED);
  EXPECT_EQ(ev.Count(FILEMP_EVENT_FAILED), 1u);
  std::lock_guard<std::mutex> l(peer_.Lock());
  // Shows that the request had reached the peer, so the time ran out on the reply and not while
  // still connecting.
  EXPECT_TRUE(peer_.loginHeld);
}

// Takes the place of the write call and fails as a full disk does: errno is set, then -1 is
// returned. The receiver passes that errno on as the error detail.
long LoopbackFullDevice(int, const void*, unsigned long) {
  errno = ENOSPC;
  return -1;
}

TEST_F(FileTransferLoopbackTest, AFullDeviceFailsTheDownloadWithCode6AndNoSpaceBehindItAndLeavesNoFile) {
  const GUID g = MakeGuid(22);
  {
    std::lock_guard<std::mutex> l(peer_.Lock());
    peer_.files[Key(g)] = {SubFile{"a.bin", Pattern(100000, 3), 0, 1}};
  }
  FileTransferSettings settings;
  settings.writer = &LoopbackFullDevice;
  const std::string folder = home_.path() + "full/";
  CFileReceiver receiver;
  Events ev;
  ASSERT_NO_FATAL_FAILURE(StartReceiver(&receiver, g, folder, settings, &ev));
  ASSERT_TRUE(testing_support::WaitUntil([&] { return ev.Ended(); }, std::chrono::milliseconds(30000)));
  EXPECT_EQ(receiver.GetErrorCode(), FILEMP_ERROR_WRITE);
  EXPECT_EQ(receiver.GetErrorDetail(), static_cast<uint32_t>(ENOSPC));
  EXPECT_TRUE(FolderHoldsNoFile(folder));
  // ev was declared after receiver and is destroyed first, so the receiver is stopped here while
  // its events still exist.
  receiver.Stop(true);
}

struct ListedBoundCase {
  const char* what;
  size_t subFiles;
  uint64_t listed;  // UINT64_MAX: none given
  uint64_t unlistedBound;
  uint32_t error;
};

// Each sub-file expands to 65536 bytes. Listed as 65535 it fails although the general bound is 1
// GiB, and listed as 0 it fails too, so 0 is a real bound and not "unknown". With two sub-files
// the listed 10 is not applied, and both expand under the general bound of 65536.
TEST_F(FileTransferLoopbackTest, AGzipSubFileExpandsNoFurtherThanItsListedSize) {
  const Bytes plain = Pattern(65536, 8);
  const ListedBoundCase cases[] = {
      {"listed as 0 bytes", 1, 0, 1ull << 30, FILEMP_ERROR_COMPRESSION},
      {"listed one byte short", 1, 65535, 1ull << 30, FILEMP_ERROR_COMPRESSION},
      {"listed at its size", 1, 65536, 1ull << 30, 0},
      {"no size listed, within the bound", 1, UINT64_MAX, 65536, 0},
      {"no size listed, past the bound", 1, UINT64_MAX, 65535, FILEMP_ERROR_COMPRESSION},
      {"a folder's files: the listed total is not theirs", 2, 10, 65536, 0},
  };
  uint8_t seed = 30;
  for (const ListedBoundCase& c : cases) {
    SCOPED_TRACE(c.what);
    const GUID g = MakeGuid(seed);
    const std::string folder = home_.path() + "gz" + std::to_string(seed++) + "/";
    {
      std::lock_guard<std::mutex> l(peer_.Lock());
      std::vector<SubFile> subs;
      for (size_t i = 0; i < c.subFiles; ++i) subs.push_back(SubFile{"p" + std::to_string(i), Gzip(plain), 1, 0});
      peer_.files[Key(g)] = subs;
    }
    FileTransferSettings settings;
    settings.maxDecompressedBytes = c.unlistedBound;
    CFileReceiver receiver;
    // The call is left out for UINT64_MAX, since that value marks a case with no listed size; the
    // receiver then falls back on maxDecompressedBytes.
    if (c.listed != UINT64_MAX) receiver.SetListedSize(c.listed);
    Events ev;
    ASSERT_NO_FATAL_FAILURE(StartReceiver(&receiver, g, folder, settings, &ev));
    ASSERT_TRUE(testing_support::WaitUntil([&] { return ev.Ended(); }, std::chrono::milliseconds(30000)));
    EXPECT_EQ(receiver.GetErrorCode(), c.error);
    if (c.error == 0) {
      for (size_t i = 0; i < c.subFiles; ++i) {
        EXPECT_EQ(testing_support::ReadFile(folder + "p" + std::to_string(i)), plain);
      }
    } else {
      EXPECT_TRUE(FolderHoldsNoFile(folder));
    }
    receiver.Stop(true);
  }
}

// Pins the defaults, which tests above replace with smaller values where they need a bound or a
// stall to be reached.
TEST(FileTransferSettingsTest, AnUnlistedGzipSubFileIsBoundedAt1GiBAndAStalledTransferAt30s) {
  const FileTransferSettings defaults;
  EXPECT_EQ(defaults.maxDecompressedBytes, 1ull << 30);
  EXPECT_EQ(defaults.stallTimeoutMs, 30000u);
}

}  // namespace
