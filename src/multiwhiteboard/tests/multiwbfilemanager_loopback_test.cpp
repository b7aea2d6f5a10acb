// The whiteboard file manager end to end: the room's file-list client
// (CFileManager with the real transfer component) against the loopback
// file-list and file servers, its events coming back through the
// whiteboard dispatcher's file channel to the core's file interface.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "servers/files/fileserver.h"
#include "filetransfer/cfilemanager.h"
#include "framework/guidutil.h"
#include "framework/textutil.h"
#include "multiwhiteboard/msgdispatcher.h"
#include "multiwhiteboard/multiwbfilemanager.h"
#include "platform/mainloop.h"
#include "sessionmanager/wsessionmanager.h"
#include "testing/filelistsupport.h"
#include "testing/temphome.h"

namespace multiwhiteboard {
namespace {

using testing_support::PathExists;
using testing_support::ReadFile;
using servers::files::FileServer;
using testing_support::TransferFactory;

// The limit handed to the main loop for each wait, so an event that does not come fails the test
// instead of hanging it.
constexpr uint32_t kBound = 30000;

// Parses the braced text form back into a GUID. The scan goes through unsigned temporaries because
// %x writes a whole unsigned int, wider than the 16-bit and 8-bit fields. They start at zero, so
// groups that do not match stay 0.
GUID ToGuid(const std::string& text) {
  GUID g{};
  unsigned d[11] = {};
  std::sscanf(text.c_str(), "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}", &d[0], &d[1], &d[2], &d[3], &d[4], &d[5], &d[6],
              &d[7], &d[8], &d[9], &d[10]);
  g.Data1 = d[0];
  g.Data2 = static_cast<uint16_t>(d[1]);
  g.Data3 = static_cast<uint16_t>(d[2]);
  // The last 16 hex digits were read two at a time, so d[3] to d[10] fill Data4 in the order of
  // the text, with no byte swapping.
  for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<uint8_t>(d[3 + i]);
  return g;
}

// Makes repeatable content in which position and seed both count: seed 3 begins 21, 52, 83. The
// sequence repeats after 256 bytes, and different small seeds give different first bytes, so
// swapped pages are noticed.
std::string Pattern(size_t size, int seed) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 31 + seed * 7) & 0xFF);
  return s;
}

// The core's side, called on the dispatcher thread; progress is counted,
// everything else kept as a line.
class CoreLines : public IMultiWBFileNotify {
 public:
  void OnGetSubFile(uint32_t wb, const GUID& g, uint32_t index, const FILEMP_SUBFILE_INFO& info) override {
    char path[8192] = {};
    WBASELIB::WideToUtf8(info.wszPath, path, sizeof(path));
    Add("OnGetSubFile " + std::to_string(wb) + " " + Text(g) + " " + std::to_string(index) + " " + path);
  }
  void OnFileError(uint32_t wb, const GUID& g, bool sending) override {
    Add("OnFileError " + std::to_string(wb) + " " + Text(g) + " " + std::to_string(sending));
  }
  void OnFileFinished(uint32_t wb, const GUID& g, bool sending) override {
    Add("OnFileFinished " + std::to_string(wb) + " " + Text(g) + " " + std::to_string(sending));
  }
  void OnFileProgress(uint32_t, const GUID&, bool, uint32_t, uint32_t) override {
    // Progress is counted but not listed, since the number of such events depends on timing and
    // would make exact comparisons of the lines impossible.
    std::lock_guard<std::mutex> g(mu_);
    ++progress_;
  }
  int OnFileServerInfo(uint32_t wb, const GUID& g, uint32_t, uint16_t app, const char* link) override {
    Add("OnFileServerInfo " + std::to_string(wb) + " " + Text(g) + " " + std::to_string(app) + " " + link);
    return 1;
  }
  // Returns a copy made under the lock, so callers can walk it while the dispatcher thread adds
  // more lines.
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> g(mu_);
    return lines_;
  }
  // Matches whole lines only. It is called again and again from the waiting loop and works on a
  // fresh copy each time.
  bool Has(const std::string& line) {
    for (const auto& l : Lines()) {
      if (l == line) return true;
    }
    return false;
  }
  static std::string Text(const GUID& g) {
    char t[64] = {};
    WBASELIB::GuidToString(g, t, sizeof(t));
    return t;
  }

 private:
  void Add(std::string line) {
    std::lock_guard<std::mutex> g(mu_);
    lines_.push_back(std::move(line));
  }
  // Guards the lines and the progress count, which are written on the dispatcher thread while the
  // test thread reads the lines.
  std::mutex mu_;
  std::vector<std::string> lines_;
  int progress_ = 0;
};

class WBFileManagerLoopbackTest : public ::testing::Test {
 protected:
  // Builds the chain from the server upwards: server, session manager, file-list client, login,
  // then the whiteboard file manager. Each step uses what the one before it produced, so the order
  // matters.
  void SetUp() override {
    ASSERT_TRUE(factory_.ok());
    options_.storeFolder = home_.path() + "store";
    ASSERT_TRUE(server_.Start(options_));
    sm_ = new CWSessionManager(nullptr, nullptr);
    // This reference belongs to the fixture and is paired with the release in TearDown.
    sm_->NonDelegatingAddRef();
    ASSERT_EQ(S_OK, Sm()->Start(&factory_, 0));
    HRESULT hr = E_FAIL;
    unknown_ = CFileManager::CreateInstance(nullptr, &factory_, &hr);
    ASSERT_EQ(hr, S_OK);
    // Held apart from the reference the query below gives to files_, so TearDown releases both.
    unknown_->NonDelegatingAddRef();
    void* out = nullptr;
    ASSERT_EQ(S_OK, unknown_->NonDelegatingQueryInterface(IID_IFileManager, &out));
    files_ = static_cast<IFileManager*>(out);
    const std::string send = home_.path() + "send/";
    const std::string recv = home_.path() + "recv/";
    ASSERT_EQ(mkdir(send.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(recv.c_str(), 0700), 0);
    ASSERT_EQ(S_OK, files_->Initialize(Sm(), send.c_str(), recv.c_str()));
    ASSERT_EQ(S_OK, files_->Login(options_.listAppId, server_.ListLink().c_str(), "node-7", 3, 77, 0, "user-a", L"Ann",
                                  nullptr, nullptr, &owner_));
    // The result stays below zero until the login answer arrives, which happens only while the
    // main loop runs. The wait accepts any answer, and the next line demands success.
    ASSERT_TRUE(Pump([&] { return owner_.loginResult >= 0; }));
    ASSERT_EQ(owner_.loginResult, 0);

    wbFolder_ = home_.path() + "wb";
    ASSERT_EQ(mkdir(wbFolder_.c_str(), 0700), 0);
    ASSERT_TRUE(fm_.Init(0, &core_, &factory_, Sm(), files_, &dispatcher_));
    fm_.SetFolder(wbFolder_.c_str());
  }
  // Goes the opposite way. The dispatcher stops first so that no event is handled while records
  // are released, and the records go before the logout because stopping their transfers needs the
  // client. The null checks serve a SetUp that stopped half way.
  void TearDown() override {
    dispatcher_.Stop();
    fm_.ReleaseAll();
    if (files_ != nullptr) {
      files_->Logout();
      files_->Release();
    }
    if (unknown_ != nullptr) unknown_->NonDelegatingRelease();
    if (sm_ != nullptr) {
      Sm()->Stop();
      sm_->NonDelegatingRelease();
    }
    server_.Stop();
  }
  ISessionManager2* Sm() { return static_cast<ISessionManager2*>(sm_); }
  // The file-list client hands its events on from the main loop.
  bool Pump(const std::function<bool()>& done) { return platform::MainLoop::Main().RunUntil(done, kBound); }

  testing_support::TempHome home_;
  TransferFactory factory_;
  servers::files::FileServer::Options options_;
  // Takes the address of factory_, which therefore has to be declared before it.
  servers::files::FileServer server_{&factory_};
  CWSessionManager* sm_ = nullptr;
  FRAMEWORKSDK::INonDelegatingUnknown* unknown_ = nullptr;
  IFileManager* files_ = nullptr;
  testing_support::FileLoginOwner owner_;
  std::string wbFolder_;
  CoreLines core_;
  MsgDispatcher dispatcher_;
  // Declared last and so destroyed first, while the dispatcher and the core's side it was given by
  // address still exist.
  MultiWBFileManager fm_;
};

TEST_F(WBFileManagerLoopbackTest, APictureGoesUpByteIdentical) {
  const std::string pics = home_.path() + "pics/";
  ASSERT_EQ(mkdir(pics.c_str(), 0700), 0);
  const std::string content = Pattern(120000, 3);  // three chunks
  ASSERT_TRUE(testing_support::WriteFile(pics + "pic.png", content));
  const std::string guidText = servers::files::FileServer::NewGuid();
  const GUID guid = ToGuid(guidText);
  // The expected lines are built from the text and the calls use the parsed value, so the two must
  // agree before anything else is compared.
  ASSERT_EQ(CoreLines::Text(guid), guidText);

  // Adding only records the file. The upload starts with SendFile.
  ASSERT_TRUE(fm_.AddLocalFile(5, guid, 0, pics.c_str(), "pic.png"));
  ASSERT_TRUE(fm_.SendFile(guid, 0));
  const std::string finished = "OnFileFinished 5 " + guidText + " 1";
  // Also ends on the error line, so a failed upload shows up at once in the comparison below and
  // not after the full bound.
  ASSERT_TRUE(Pump([&] { return core_.Has(finished) || core_.Has("OnFileError 5 " + guidText + " 1"); }));
  // The server's location of the upload (for the document's file node),
  // then the end.
  EXPECT_EQ(core_.Lines(), std::vector<std::string>({"OnFileServerInfo 5 " + guidText + " " +
                                                         std::to_string(options_.fileAppId) + " " + server_.FileLink(),
                                                     finished}));
  // The finish event comes from the client, so the server's side is waited for separately before
  // its stored content is read.
  ASSERT_TRUE(server_.WaitForUpload(guidText));
  EXPECT_EQ(server_.StoredContent(guidText, "pic.png"), content);
  // The transfer is over: the record may be sent again, and the picture
  // reads back from its folder.
  WBFileInfo info{};
  ASSERT_TRUE(fm_.GetFileInfo(guid, &info));
  EXPECT_EQ(info.transferId, 0u);
  uint32_t read = 0;
  // Position 0 with length 0 asks for the whole file.
  auto data = fm_.LoadStream(guid, "pic.png", 0, 0, &read);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data.get()), read), content);
}

TEST_F(WBFileManagerLoopbackTest, ADocumentComesDownPageByPage) {
  // Six pages; each request fetches the page asked for and those within the
  // download page count either side of it, nothing more.
  servers::files::FileServer::FileSpec spec;
  std::vector<std::string> pages;
  for (int i = 0; i < 6; ++i) {
    // Page 4 is 70000 bytes and the others 500 to 505, so each page has its own size and one of
    // them is far larger than the rest.
    pages.push_back(Pattern(i == 4 ? 70000 : 500 + i, i));
    spec.subFiles.push_back({"p" + std::to_string(i) + ".png", pages.back()});
  }
  const std::string guidText = server_.AddFile(spec);
  const GUID guid = ToGuid(guidText);
  const std::string folder = wbFolder_ + "/" + guidText + "/";
  const std::string prefix = "OnGetSubFile 6 " + guidText + " ";
  // True once the core was told of page i under the exact path expected in the document's own
  // folder.
  auto got = [&](int i) {
    return core_.Has(prefix + std::to_string(i) + " " + folder + "p" + std::to_string(i) + ".png");
  };

  // With a count of 1, asking for page 4 covers 3 to 5 and asking for page 0 covers 0 and 1. Page
  // 2 then covers 1 to 3, of which only 2 is still new, and it completes the six.
  fm_.SetDownloadPageCount(1);
  ASSERT_TRUE(
      fm_.AddRemoteFile(6, guid, 1, 1, server_.FileLink().c_str(), options_.fileAppId, server_.CheckCodeOf(guidText)));
  ASSERT_TRUE(PathExists(folder));
  ASSERT_TRUE(fm_.DownloadSubFile(guid, 4));
  ASSERT_TRUE(Pump([&] { return got(3) && got(4) && got(5); }));
  ASSERT_TRUE(fm_.DownloadSubFile(guid, 0));
  ASSERT_TRUE(Pump([&] { return got(0) && got(1); }));
  ASSERT_TRUE(fm_.DownloadSubFile(guid, 2));
  const std::string finished = "OnFileFinished 6 " + guidText + " 0";
  ASSERT_TRUE(Pump([&] { return core_.Has(finished); }));

  std::vector<std::string> order;
  for (const auto& l : core_.Lines()) {
    // rfind with position 0 tests for a prefix. One character is enough for the index because the
    // pages run from 0 to 5.
    if (l.rfind(prefix, 0) == 0) {
      order.push_back(l.substr(prefix.size(), 1));
    } else if (l.rfind("OnFile", 0) == 0) {
      order.push_back(l);
    }
  }
  // Six pages and one finish line. A page reported twice, or an error line, would change the
  // count.
  ASSERT_EQ(order.size(), 7u);
  EXPECT_EQ(order[0], "4");  // the page asked for comes first
  // Only the requested page has a fixed place. Its neighbours 3 and 5 may arrive in either order,
  // so the first three are compared sorted.
  std::vector<std::string> first(order.begin(), order.begin() + 3);
  std::sort(first.begin(), first.end());
  EXPECT_EQ(first, std::vector<std::string>({"3", "4", "5"}));
  EXPECT_EQ(order[3], "0");
  EXPECT_EQ(order[4], "1");
  EXPECT_EQ(order[5], "2");
  EXPECT_EQ(order[6], finished);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(ReadFile(folder + "p" + std::to_string(i) + ".png"), pages[i]) << i;

  // A remote main file keeps its folder when it is let go.
  fm_.RemoveFile(guid);
  EXPECT_TRUE(PathExists(folder + "p1.png"));
}

}  // namespace
}  // namespace multiwhiteboard
