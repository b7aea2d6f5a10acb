// The room's files and whiteboard in the main program, run as a child
// process in its demo meeting: the scripted participant shares a file, the
// client prints the list's events, lists the files on "/files", downloads one
// into the documents folder on "/get N" (printing its size and SHA-256
// checksum) and uploads a local file on "/put PATH"; other lines stay chat.
// The participant draws on the room's whiteboard and the client prints each
// drawing as it arrives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bridge/meetinginsidemanager.h"
#include "bridge/roomfileadaptor.h"
#include "childclient.h"
#include "conference/confdatacontainer.h"
#include "demo/demomeeting.h"
#include "host/roomfiles.h"
#include "platform/mainloop.h"
#include "testing/filemanagerstub.h"
#include "testing/stagingfolders.h"
#include "testing/temphome.h"

namespace {

using hosttest::Client;

// The checksum line a finished download prints, and what it names.
struct Downloaded {
  std::string path;
  unsigned long long size = 0;
  std::string sha256;
};

bool FindDownload(const std::string& out, const std::string& name, Downloaded* d) {
  const std::string head = "file: downloaded " + name + " to ";
  const size_t at = out.find(head);
  if (at == std::string::npos) return false;
  const size_t end = out.find('\n', at);
  const std::string line = out.substr(at + head.size(), end - at - head.size());
  const size_t colon = line.find(": 100%, ");
  if (colon == std::string::npos) return false;
  d->path = line.substr(0, colon);
  char sha[65] = {};
  if (std::sscanf(line.c_str() + colon, ": 100%%, %llu bytes, sha256 %64s", &d->size, sha) != 2) return false;
  d->sha256 = sha;
  return true;
}

std::string Checksum(const std::string& path) {
  std::string sha;
  uint64_t size = 0;
  return host::RoomFiles::FileChecksum(path, &sha, &size) ? sha : std::string();
}

// The checksum is SHA-256 of the file's bytes (known answers; the last one
// spans several reads).
TEST(RoomFilesChecksum, KnownAnswers) {
  testing_support::TempHome home;
  const struct {
    std::string content;
    const char* sha256;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(1 << 17, 'a'), "b44ffb72fcc259676bd80495fef1b44b808ca8f1ffe1b1706a4d7911b0e31f11"},
  };
  for (const auto& c : cases) {
    const std::string path = home.path() + "f";
    ASSERT_TRUE(testing_support::WriteFile(path, c.content));
    std::string sha;
    uint64_t size = 0;
    ASSERT_TRUE(host::RoomFiles::FileChecksum(path, &sha, &size));
    EXPECT_EQ(c.content.size(), size);
    EXPECT_EQ(c.sha256, sha) << c.content.size() << " bytes";
  }
  std::string sha;
  uint64_t size = 0;
  EXPECT_FALSE(host::RoomFiles::FileChecksum(home.path() + "missing", &sha, &size));
}

// A listed file's display name comes from the server: the name a download
// asks for stays one plain name inside the download folder.
TEST(RoomFilesLocalName, ServerGivenNamesStayInsideTheFolder) {
  const std::string longName = std::string(300, 'x') + ".pdf";
  const struct {
    std::string display;
    std::string local;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"Plan (v2) \xe7\x99\xbd\xe6\x9d\xbf.docx", "Plan (v2) \xe7\x99\xbd\xe6\x9d\xbf.docx"},
      {"../../etc/passwd", "passwd"},
      {"/etc/passwd", "passwd"},
      {"..", "file"},
      {".", "file"},
      {"", "file"},
      {"dir/", "file"},
      {"a\\b\\..\\c.txt", "c.txt"},
      {"tab\tand\x01" "ctl", "tab_and_ctl"},
      {longName, longName.substr(longName.size() - 200)},
      // Cut to the last 200 bytes, never inside a character.
      {std::string(199, 'y') + "\xe7\x99\xbd", std::string(197, 'y') + "\xe7\x99\xbd"},
      {"\xe7\x99\xbd" + std::string(199, 'y'), std::string(199, 'y')},
  };
  for (const auto& c : cases) EXPECT_EQ(c.local, host::RoomFiles::LocalFileName(c.display)) << c.display;
}

// A room's file list that answers its query and nothing else.
class QuietFileList : public CountedFileManagerStub {
 public:
  HRESULT QueryFileList() override { return S_OK; }
};

// A name in the room's list is the sharer's text: it reaches the terminal
// on one line without control characters, so an escape sequence in it
// cannot act on the screen.
TEST(RoomFilesLines, NamesFromTheListDropControlCharacters) {
  testing_support::TempHome home;
  ASSERT_TRUE(testing_support::WriteFile(home.path() + "config.xml", "<root></root>"));
  CConfDataContainer* box = CConfDataContainer::GetInstance();
  ASSERT_EQ(box->LoadDevPriorList((home.path() + "config.xml").c_str(), (home.path() + "data").c_str()), 1);
  FileManagerFactoryStub<QuietFileList> factory;
  box->AttachServices(&factory, nullptr, nullptr);
  box->InitFileComponent();
  std::vector<std::string> lines;
  {
    host::RoomFiles files(
        std::make_unique<bridge::RoomFileAdaptor>(), home.path() + "downloads/",
        [&lines](const std::string& l) { lines.push_back(l); },
        [&lines](const std::string& l) { lines.push_back("error: " + l); },
        [](uint32_t id) { return "user " + std::to_string(id); }, 1);
    ASSERT_TRUE(files.Start());
    bridge::FileListItemObj item;
    item.guidFile = "1,2,3,4,5,6,7,8,9,10,11";
    item.strFileDisplayName = "notes\x1b]0;owned\x07\x1b[2J.txt\r\n";
    item.dwFileSize = 5;
    item.dwCreatorID = 9;
    bridge::MeetingInsideManager::instance()->signalAddFile.OnNext(item);
    // The same file again (the list and the add notice both bring it): not
    // told twice.
    bridge::MeetingInsideManager::instance()->signalAddFile.OnNext(item);
    bridge::MeetingInsideManager::instance()->signalDelFile.OnNext(item.guidFile);
    // Added again after its removal: told again.
    bridge::MeetingInsideManager::instance()->signalAddFile.OnNext(item);
    files.Stop();
  }
  box->Release();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "file added: notes ]0;owned  [2J.txt   (5 bytes) from user 9");
  EXPECT_EQ(lines[1], "file removed: notes ]0;owned  [2J.txt  ");
  EXPECT_EQ(lines[2], lines[0]);
}

TEST(RoomFilesFailureReason, SaysWhatLiesBehindAFailedTransfer) {
  EXPECT_EQ(host::RoomFiles::FailureReason(ENOSPC), "no space left on the device");
  EXPECT_EQ(host::RoomFiles::FailureReason(ETIMEDOUT), "the file server stopped answering");
  EXPECT_EQ(host::RoomFiles::FailureReason(EFBIG), "the file is larger than this system allows");
  EXPECT_EQ(host::RoomFiles::FailureReason(0), "");
  EXPECT_FALSE(host::RoomFiles::FailureReason(EACCES).empty());
}

TEST(ClientProgramDemo, ParticipantSharesAFileWhichIsListedDownloadedAndUploadedBack) {
  testing_support::TempHome home;
  Client client({"--user", "Ann"}, home.path());
  ASSERT_TRUE(client.OutHas("joined room 1000 \"Demo room\" as Ann\n")) << client.Err();
  // Bob shares a file; the list's event names it.
  ASSERT_TRUE(client.OutHas("file added: welcome.txt (")) << client.Out() << client.Err();
  const std::string added = client.Out().substr(client.Out().find("file added: welcome.txt ("));
  unsigned long long welcomeSize = 0;
  ASSERT_EQ(1, std::sscanf(added.c_str(), "file added: welcome.txt (%llu bytes) from Bob\n", &welcomeSize)) << added;
  EXPECT_GT(welcomeSize, 0u);
  // Beside it, in a folder of the room's top folder, his document of three
  // picture pages.
  size_t documentSize = 0;
  for (int page = 1; page <= demo::DemoMeeting::kDocumentPages; ++page)
    documentSize += demo::DemoMeeting::DocumentPage(page).size();
  ASSERT_TRUE(client.OutHas("folder added: Pictures from Bob\n")) << client.Out();
  ASSERT_TRUE(client.OutHas("file added: Bob's pictures (" + std::to_string(documentSize) + " bytes) from Bob\n"))
      << client.Out();
  EXPECT_EQ(std::string::npos, client.Out().find("Room files")) << client.Out();

  client.Write("/files\n");
  ASSERT_TRUE(client.OutHas("files: 2 in the room\n  1. welcome.txt (" + std::to_string(welcomeSize) +
                            " bytes, from Bob)\n  2. Pictures/Bob's pictures (3 pages, " +
                            std::to_string(documentSize) + " bytes, from Bob)\n"))
      << client.Out();

  // Downloaded into the documents folder, with its size and checksum.
  client.Write("/get 1\n");
  ASSERT_TRUE(client.OutHas("file: downloaded welcome.txt to ")) << client.Out() << client.Err();
  Downloaded welcome;
  ASSERT_TRUE(FindDownload(client.Out(), "welcome.txt", &welcome)) << client.Out();
  EXPECT_EQ(home.path() + "downloads/welcome.txt", welcome.path);
  EXPECT_EQ(welcomeSize, welcome.size);
  EXPECT_EQ(Checksum(welcome.path), welcome.sha256);
  EXPECT_EQ(0u, testing_support::ReadFile(welcome.path).rfind("Welcome to the Korvana demo room.\n", 0));

  // The document comes whole: each page as the picture he shared.
  client.Write("/get 2\n");
  ASSERT_TRUE(client.OutHas("file: downloading Bob's pictures (" + std::to_string(documentSize) + " bytes)\n"))
      << client.Out() << client.Err();
  std::vector<Downloaded> pages;
  ASSERT_TRUE(testing_support::WaitUntil([&] {
    const std::string out = client.Out();
    pages.clear();
    const std::string head = "file: downloaded Bob's pictures to ";
    for (size_t at = out.find(head); at != std::string::npos; at = out.find(head, at + 1)) {
      Downloaded d;
      if (FindDownload(out.substr(at), "Bob's pictures", &d)) pages.push_back(d);
    }
    return pages.size() == static_cast<size_t>(demo::DemoMeeting::kDocumentPages);
  }, std::chrono::milliseconds(60000))) << client.Out() << client.Err();
  std::vector<std::string> contents;
  for (const Downloaded& d : pages) {
    EXPECT_EQ(Checksum(d.path), d.sha256) << d.path;
    contents.push_back(testing_support::ReadFile(d.path));
  }
  for (int page = 1; page <= demo::DemoMeeting::kDocumentPages; ++page)
    EXPECT_NE(std::find(contents.begin(), contents.end(), demo::DemoMeeting::DocumentPage(page)), contents.end())
        << "page " << page;

  // A local file of more than one chunk goes up, is listed for the room and
  // comes back byte-identical.
  std::string notes;
  for (int i = 0; notes.size() < 70000; ++i) notes += "note " + std::to_string(i * 7919 % 10007) + "\n";
  const std::string local = home.path() + "notes.txt";
  ASSERT_TRUE(testing_support::WriteFile(local, notes));
  const std::string sha = Checksum(local);
  client.Write("/put " + local + "\n");
  ASSERT_TRUE(client.OutHas("file: uploaded notes.txt: 100%, " + std::to_string(notes.size()) + " bytes, sha256 " +
                            sha + "\n"))
      << client.Out() << client.Err();
  ASSERT_TRUE(client.OutHas("file added: notes.txt (" + std::to_string(notes.size()) + " bytes) from Ann\n"))
      << client.Out();
  client.Write("/files\n");
  ASSERT_TRUE(client.OutHas("files: 3 in the room\n  1. welcome.txt (" + std::to_string(welcomeSize) +
                            " bytes, from Bob)\n  2. Pictures/Bob's pictures (3 pages, " +
                            std::to_string(documentSize) + " bytes, from Bob)\n  3. notes.txt (" +
                            std::to_string(notes.size()) + " bytes, from Ann)\n"))
      << client.Out();
  client.Write("/get 3\n");
  ASSERT_TRUE(client.OutHas("file: downloaded notes.txt to ")) << client.Out() << client.Err();
  Downloaded back;
  ASSERT_TRUE(FindDownload(client.Out(), "notes.txt", &back)) << client.Out();
  EXPECT_EQ(home.path() + "downloads/notes.txt", back.path);
  EXPECT_EQ(sha, back.sha256);
  EXPECT_EQ(notes, testing_support::ReadFile(back.path));

  // A command that cannot be done says why and is not chat, nor is an
  // unknown command; other lines are chat.
  client.Write("/get 4\n");
  client.Write("/put " + home.path() + "missing.txt\n");
  client.Write("/filesystem is not a command\n");
  client.Write("files are fine\n");
  ASSERT_TRUE(client.OutHas("chat Bob: You said: files are fine\n")) << client.Out();
  client.CloseInput();
  EXPECT_EQ(0, client.Wait()) << client.Err();
  EXPECT_EQ("korvana: files: \"/get N\" takes N from 1 to 3 (see \"/files\")\n"
            "korvana: files: " +
                home.path() + "missing.txt is not a file with content\n"
                "korvana: unknown command \"/filesystem\", not sent (commands: /files, /get N, /put PATH, /report TEXT, /to NAME TEXT, "
                "/vote 1=A 2=BD, /users, /present, /draw X,Y X,Y ..., /erase ID, /help, /quit)\n",
            client.Err());
  EXPECT_EQ(std::string::npos, client.Out().find("You said: /")) << client.Out();
  // Nothing of the transfers or of the demo's file store is left.
  EXPECT_TRUE(testing_support::StagingFolders(home.path()).empty()) << testing_support::StagingFolders(home.path()).front();
  EXPECT_FALSE(testing_support::PathExists(home.path() + "demo-files"));
}

// The participant opens a board and draws on it through its own whiteboard
// engine and the room's whiteboard server; the client's whiteboard session
// prints the board and each drawing, in the order drawn.
TEST(ClientProgramDemo, ParticipantDrawsOnTheWhiteboardAndTheClientPrintsEachDrawing) {
  testing_support::TempHome home;
  Client client({"--user", "Ann"}, home.path());
  ASSERT_TRUE(client.OutHas("joined room 1000 \"Demo room\" as Ann\n")) << client.Err();
  ASSERT_TRUE(client.OutHas("whiteboard: connected\n")) << client.Out();
  ASSERT_TRUE(client.OutHas(" added \"Hello from Bob\"\n")) << client.Out() << client.Err();
  std::vector<std::string> lines;
  const std::string out = client.Out();
  for (size_t at = out.find("whiteboard: "); at != std::string::npos; at = out.find("whiteboard: ", at + 1))
    lines.push_back(out.substr(at, out.find('\n', at) - at));
  ASSERT_GE(lines.size(), 7u) << out;
  EXPECT_EQ("whiteboard: connected", lines[0]);
  // His board comes after the document when he opens it once the client is
  // in, and inside it (its line first) when he was quicker: either way the
  // document is loaded once and his drawings follow his board's line.
  EXPECT_EQ(1, std::count(lines.begin(), lines.end(), "whiteboard: document loaded")) << out;
  size_t opened = 1;
  unsigned long board = 0;
  while (opened < lines.size() &&
         std::sscanf(lines[opened].c_str(), "whiteboard: board %lu \"Bob's sketch\" opened", &board) != 1)
    ++opened;
  ASSERT_LT(opened, lines.size()) << out;
  const std::string prefix = "whiteboard: board " + std::to_string(board) + " page 1: ";
  std::vector<std::string> drawn;
  for (size_t i = opened + 1; i < lines.size(); ++i)
    if (lines[i].rfind(prefix, 0) == 0) drawn.push_back(lines[i]);
  ASSERT_EQ(4u, drawn.size()) << out;
  const char* kinds[] = {"rectangle ", "pencil stroke ", "arrow ", "text "};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(0u, drawn[i].rfind(prefix + kinds[i], 0)) << drawn[i];
    EXPECT_NE(std::string::npos, drawn[i].find(" added")) << drawn[i];
  }
  client.CloseInput();
  EXPECT_EQ(0, client.Wait()) << client.Err();
  EXPECT_TRUE(client.Err().empty()) << client.Err();
  // The whiteboard's lines stop at the leave.
  EXPECT_EQ(std::string::npos, client.Out().find("whiteboard: ", client.Out().find("left room 1000\n")));
  EXPECT_FALSE(testing_support::PathExists(home.path() + "demo-files"));
}

// Ann asks to present and Bob makes her presenter; the stroke she draws on
// his board reaches his whiteboard engine with its type, page and points,
// and so does her erasing it; what cannot be drawn or erased says why.
TEST(ClientProgramDemo, BobGrantsThePresenterRequestAndHisEngineReceivesHerStrokeAndItsErasing) {
  testing_support::TempHome home;
  Client client({"--user", "Ann"}, home.path());
  ASSERT_TRUE(client.OutHas("joined room 1000 \"Demo room\" as Ann\n")) << client.Err();
  ASSERT_TRUE(client.OutHas(" added \"Hello from Bob\"\n")) << client.Out() << client.Err();
  const std::string opened = client.Out().substr(client.Out().find("whiteboard: board "));
  unsigned long board = 0;
  ASSERT_EQ(1, std::sscanf(opened.c_str(), "whiteboard: board %lu \"Bob's sketch\" opened", &board)) << opened;
  ASSERT_TRUE(client.OutHas("presenter: Bob\n")) << client.Out();

  client.Write("/present\n");
  ASSERT_TRUE(client.OutHas("presenter: you asked to present\n")) << client.Out() << client.Err();
  ASSERT_TRUE(client.OutHas("presenter: Ann\nroles: Ann (you): attender, presenter\n")) << client.Out();
  client.Write("/present\n");
  EXPECT_TRUE(client.ErrHas("presenter: you are the presenter already")) << client.Err();

  client.Write("/draw 100,300 130,320 170,310\n");
  const std::string where = "whiteboard: board " + std::to_string(board) + " page 1: ";
  ASSERT_TRUE(client.OutHas(" sent (3 points)\n")) << client.Out() << client.Err();
  const std::string out0 = client.Out();
  const size_t sentAt = out0.rfind(where + "pencil stroke ", out0.find(" sent (3 points)\n"));
  ASSERT_NE(std::string::npos, sentAt) << out0;
  const std::string sent = out0.substr(sentAt + where.size());
  unsigned long stroke = 0;
  ASSERT_EQ(1, std::sscanf(sent.c_str(), "pencil stroke %lu sent (3 points)", &stroke)) << sent;
  const std::string id = std::to_string(stroke);
  EXPECT_TRUE(client.OutHas("whiteboard: Bob received a pencil stroke (type 3, object " + id +
                            ") on page 1 of \"Bob's sketch\", width 6, colour 0x000000, 3 points: 100,300 130,320 "
                            "170,310\n"))
      << client.Out();
  client.Write("/erase " + id + "\n");
  EXPECT_TRUE(client.OutHas(where + "object " + id + " erased\n")) << client.Out();
  EXPECT_TRUE(client.OutHas("whiteboard: Bob received the removal of object " + id +
                            " on page 1 of \"Bob's sketch\"\n"))
      << client.Out();

  const struct {
    const char* line;
    const char* error;
  } refused[] = {
      {"/draw", "whiteboard: \"/draw X,Y X,Y ...\" takes 1 to 1000 points"},
      {"/draw 1,2 3", "whiteboard: \"/draw X,Y X,Y ...\" takes 1 to 1000 points"},
      {"/draw 1,2 100001,0", "whiteboard: \"/draw X,Y X,Y ...\" takes 1 to 1000 points"},
      {"/draw a,b", "whiteboard: \"/draw X,Y X,Y ...\" takes 1 to 1000 points"},
      {"/erase", "whiteboard: \"/erase ID\" takes the id of an object"},
      {"/erase -3", "whiteboard: \"/erase ID\" takes the id of an object"},
      {"/erase 99999999999", "whiteboard: \"/erase ID\" takes the id of an object"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.line);
    client.Write(std::string(r.line) + "\n");
  }
  client.CloseInput();
  EXPECT_EQ(0, client.Wait()) << client.Err();
  const std::string err = client.Err();
  size_t at = 0;
  for (const auto& r : refused) {
    at = err.find(r.error, at);
    EXPECT_NE(std::string::npos, at) << r.line << "\n" << err;
    if (at == std::string::npos) break;
    ++at;
  }
  // Bob's engine told each of her changes once, and nothing of his own.
  const std::string out = client.Out();
  size_t told = 0;
  for (size_t p = out.find("whiteboard: Bob received"); p != std::string::npos;
       p = out.find("whiteboard: Bob received", p + 1))
    ++told;
  EXPECT_EQ(2u, told) << out;
  EXPECT_EQ(std::string::npos, out.find("chat Bob: You said: /")) << out;
}

}  // namespace
