#include "filetransfer/filemgrmsgprocessor.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "filetransfer/filetransferlog.h"
#include "framework/textutil.h"
#include "testing/capturinglog.h"
#include "testing/inertsessionmanager.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Keeps what the processor sends instead of sending it. The two vectors grow together, so
// frames[i] went out on sessions[i] until a test clears one of them alone.
class RecordingSessions : public testing_support::InertSessionManager {
 public:
  HRESULT SendData(uint16_t sessionId, const uint8_t* data, uint32_t len) override {
    // Copies the bytes, because the caller's buffer need not outlive this call.
    frames.emplace_back(data, data + len);
    sessions.push_back(sessionId);
    return S_OK;
  }
  HRESULT GetSessionInfo(uint16_t, SESSION_INFO* info) override {
    // Failing is the default, so a login normally carries no LoginServerAddr; the test that sets
    // knowsAddress expects one.
    if (!knowsAddress) return E_FAIL;
    *info = SESSION_INFO{};
    const uint8_t quad[4] = {127, 0, 0, 1};  // network order
    std::memcpy(&info->remoteIp, quad, 4);
    info->remotePort = 5000;
    return S_OK;
  }

  std::vector<Bytes> frames;
  std::vector<uint16_t> sessions;
  bool knowsAddress = false;
};

// Turns a wide field into UTF-8 for the recorded lines. A result of 0 from the conversion shows up
// as "?", which makes a failed conversion visible in a comparison; the empty names the tests
// expect must therefore convert with a nonzero result.
std::string Utf8(const wchar_t* wide) {
  // Shared by all calls, yet several calls in one Note argument list do not overwrite each other's
  // text, since each return copies the buffer into its own std::string.
  static char out[16384];
  if (WBASELIB::WideToUtf8(wide, out, sizeof(out)) == 0) return "?";
  return out;
}

// Short form of a GUID: of the eight Data4 bytes only the first and the last are printed. GUIDs
// that differ only in the six bytes between them give the same text, so pick test values that
// differ elsewhere.
std::string GuidText(const GUID& g) {
  char out[64];
  std::snprintf(out, sizeof(out), "%08x-%04x-%04x-%02x%02x", g.Data1, g.Data2, g.Data3, g.Data4[0], g.Data4[7]);
  return out;
}

// One line of text per reader call.
class RecordingReader : public IFileMgrMsgReader {
 public:
  bool OnLoginRep(uint32_t userId, uint16_t result, uint8_t right, bool saveAllowed) override {
    return Note("LoginRep u=%u r=0x%x right=%u save=%d", userId, result, right, saveAllowed);
  }
  // A null link is printed as (null) and an empty one as nothing, so the expected lines can tell
  // an absent SrvAddrLink from one that is present but empty.
  bool OnSendFileRep(const GUID& g, uint16_t result, uint32_t check, uint16_t app, const char* link) override {
    return Note("SendFileRep %s r=0x%x check=%u app=%u link=%s", GuidText(g).c_str(), result, check, app,
                link ? link : "(null)");
  }
  bool OnAddFileRep(const GUID& g, uint16_t result) override {
    return Note("AddFileRep %s r=0x%x", GuidText(g).c_str(), result);
  }
  bool OnAddFile(const FileListItem& i) override {
    // The full record is kept besides its line, for tests that look at field lengths or raw bytes.
    // Receive clears calls but not items, so items adds up over a whole test.
    items.push_back(i);
    return Note("AddFile %s parent=%s disp=%s name=%s ext=%s size=%u check=%u creator=%u type=%u w=%u h=%u sub=%u "
                "url=%s app=%u link=%s",
                GuidText(i.guidFile).c_str(), GuidText(i.guidParent).c_str(), Utf8(i.strFileDisplayName).c_str(),
                Utf8(i.strFileName).c_str(), Utf8(i.strFileExName).c_str(), i.dwFileSize, i.dwCheckCode,
                i.dwCreatorID, i.wFileType, i.wFileWidth, i.wFileHeight, i.wSubFileCount,
                Utf8(i.strFileUrl).c_str(), i.wFileServerAppID, i.strFileServerAddrLink);
  }
  bool OnDeleteFileRep(const GUID& g, uint16_t result) override {
    return Note("DeleteFileRep %s r=0x%x", GuidText(g).c_str(), result);
  }
  bool OnDeleteFile(const GUID& g) override { return Note("DeleteFile %s", GuidText(g).c_str()); }
  // Prints the size although the folder list test expects 0 there even when the entry carries a
  // FileSize: this shows that the value is not taken over for folders.
  bool OnAddDir(const FileListItem& d) override {
    return Note("AddDir %s parent=%s disp=%s creator=%u type=%u size=%u", GuidText(d.guidFile).c_str(),
                GuidText(d.guidParent).c_str(), Utf8(d.strFileDisplayName).c_str(), d.dwCreatorID, d.wFileType,
                d.dwFileSize);
  }
  bool OnDeleteDir(const GUID& g) override { return Note("DeleteDir %s", GuidText(g).c_str()); }
  bool OnAddDirRep(const GUID& g, uint16_t result) override {
    return Note("AddDirRep %s r=0x%x", GuidText(g).c_str(), result);
  }
  bool OnDeleteDirRep(const GUID& g, uint16_t result) override {
    return Note("DeleteDirRep %s r=0x%x", GuidText(g).c_str(), result);
  }
  bool OnRenameFile(const GUID& g, const wchar_t* name, uint16_t result) override {
    return Note("RenameFile %s name=%s r=0x%x", GuidText(g).c_str(), Utf8(name).c_str(), result);
  }
  bool OnMoveFile(const GUID& g, const GUID& parent, uint16_t result) override {
    return Note("MoveFile %s parent=%s r=0x%x", GuidText(g).c_str(), GuidText(parent).c_str(), result);
  }
  bool OnConvertFile(const FileConvertState& s) override {
    return Note("ConvertFile %s status=%u remain=%u size=%u sub=%u w=%u h=%u check=%u queue=%u app=%u link=%s "
                "url=%s ext=%s",
                GuidText(s.guid).c_str(), s.dwConvertStatus, s.dwRemainTime, s.dwFileSize, s.dwSubFileCount,
                s.dwFileWidth, s.dwFileHeight, s.dwCheckCode, s.dwQueueFiles, s.dwServerAppID, s.strServerAddrLink,
                s.strFileUrl, s.strFileExName);
  }
  bool OnRecvFileRep(const GUID& g, uint16_t result, uint32_t check, uint16_t app, const char* link) override {
    return Note("RecvFileRep %s r=0x%x check=%u app=%u link=%s", GuidText(g).c_str(), result, check, app,
                link ? link : "(null)");
  }

  // Formats one call and appends it to calls. Arguments go through C varargs, so strings must be
  // passed as char pointers; the c_str() of a temporary stays valid because the temporary lives
  // until the full calling expression ends. The result is always true, which lets Receive equate
  // an accepted message with a recorded call.
  template <typename... Args>
  bool Note(const char* format, Args... args) {
    // snprintf cuts at this size rather than overrunning. It leaves ample room for the longest
    // texts in these tests, a list entry with two names of 1039 characters.
    std::vector<char> line(20000);
    std::snprintf(line.data(), line.size(), format, args...);
    calls.emplace_back(line.data());
    return true;
  }

  std::vector<std::string> calls;
  std::vector<FileListItem> items;
};

// The Data4 bytes all differ, so a wrong byte order in the written GUID text would show.
const GUID kFile = {0x11112222, 0x3333, 0x4444, {0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc}};
const GUID kParent = {0xabcdef01, 0x2345, 0x6789, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}};
// The form GUIDs take on the wire: braces, lowercase hex, and Data4 split into two bytes and six
// bytes.
const char* const kFileText = "{11112222-3333-4444-5566-778899aabbcc}";
const char* const kParentText = "{abcdef01-2345-6789-0102-030405060708}";
// As GuidText writes them.
const char* const kFileShort = "11112222-3333-4444-55cc";
// Data4 runs from 0x01 to 0x08, and GuidText keeps just those two ends, hence 0108.
const char* const kParentShort = "abcdef01-2345-6789-0108";

// Opens a sent frame and returns its XML text. Failures come back as marker strings instead of
// exceptions, so a comparison with the expected text fails with a readable reason.
std::string Decoded(const Bytes& frame) {
  if (frame.empty()) return "(empty)";
  const std::string payload(frame.begin() + 1, frame.end());
  // Flag 0 means the payload is the text itself; any other flag is treated as zlib here, and the
  // tests check the flag value separately.
  if (frame[0] == 0) return payload;
  std::vector<uint8_t> out(65536);
  // On entry n is the room in the buffer, on return the number of bytes produced. 65536 is enough
  // because the processor does not send texts over 65535 bytes.
  uLongf n = out.size();
  if (uncompress(out.data(), &n, frame.data() + 1, frame.size() - 1) != Z_OK) return "(bad zlib)";
  return std::string(out.begin(), out.begin() + n);
}

Bytes Plain(const std::string& text) {
  // Parentheses matter: this is one byte of value 0, the plain flag, while braces would make two
  // bytes, 1 and 0.
  Bytes f(1, 0);
  f.insert(f.end(), text.begin(), text.end());
  return f;
}

// Builds a compressed frame for receiving. The vector is filled with 1, so its first byte is
// already the zlib flag, and the compressed data is written from the second byte on.
Bytes Zlib(const std::string& text) {
  uLongf n = compressBound(text.size());
  Bytes f(n + 1, 1);
  EXPECT_EQ(compress(f.data() + 1, &n, reinterpret_cast<const Bytef*>(text.data()), text.size()), Z_OK);
  // compress has replaced the upper bound in n with the real length; without the resize, filler
  // bytes would trail the stream.
  f.resize(n + 1);
  return f;
}

// One child element as the processor writes it. The value is inserted unescaped, so a test with
// special characters has to pass them already escaped, as the rename case does with
// a&lt;b&gt;&amp;c.
std::string Val(const char* key, const std::string& value) {
  return std::string("<") + key + " val=\"" + value + "\" />";
}

// An item with every field set that kItemChildren spells out; the two must be changed together.
FileListItem FullItem() {
  FileListItem item;
  // Clears padding and the unused tails of the text arrays too. The round-trip test compares whole
  // records with memcmp, so stray bytes there would make equal items look different.
  std::memset(&item, 0, sizeof(item));
  item.guidFile = kFile;
  item.guidParent = kParent;
  std::wcscpy(item.strFileDisplayName, L"Plan \u00e9t\u00e9");
  std::wcscpy(item.strFileName, L"plan");
  std::wcscpy(item.strFileExName, L"PDF");
  item.dwFileSize = 0x90000000u;  // past 2 GiB: written as the signed number
  item.dwCheckCode = 77;
  item.dwCreatorID = 12;
  item.wFileType = 3;
  item.wFileWidth = 800;
  item.wFileHeight = 600;
  item.wSubFileCount = 4;
  std::wcscpy(item.strFileUrl, L"http://f/1");
  item.wFileServerAppID = 21;
  std::strcpy(item.strFileServerAddrLink, "TCP:10.0.0.1:8000;");
  return item;
}

// FullItem as wire text, in the order the processor must write it. FileSize shows the signed
// reading of the 32-bit value: 0x90000000 is 2415919104, and minus 4294967296 that gives
// -1879048192. CheckCode has to stay directly before FileUrl, because the log test cuts the string
// at these two names to swap in the masked value.
const std::string kItemChildren = Val("Guid", kFileText) + Val("GuidParent", kParentText) +
                                  Val("FileDisplayName", "Plan \xc3\xa9t\xc3\xa9") + Val("FileName", "plan") +
                                  Val("FileExName", "PDF") + Val("FileSize", "-1879048192") + Val("CreatorID", "12") +
                                  Val("FileType", "3") + Val("FileWidth", "800") + Val("FileHeight", "600") +
                                  Val("SubFileCount", "4") + Val("CheckCode", "77") + Val("FileUrl", "http://f/1") +
                                  Val("ServerAppID", "21") + Val("ServerAddrLink", "TCP:10.0.0.1:8000;");

class FileMgrMsgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedLog_ = g_fileManagerLog;
    // Done before Init, so that whatever the processor logs from then on lands in log_.
    g_fileManagerLog = ModuleLogHandle(&log_, 1);
    ASSERT_TRUE(processor_.Init(&sessions_, &reader_));
  }
  // Puts the old handle back while log_ still exists; otherwise the global would refer to a
  // destroyed log once the fixture is gone.
  void TearDown() override { g_fileManagerLog = savedLog_; }

  // The reader call a received frame made, or "" when it was dropped.
  std::string Receive(const Bytes& frame) {
    // Starts each frame with no recorded calls, so the returned text belongs to this frame alone.
    reader_.calls.clear();
    const bool taken = processor_.ProcessMsg(frame.data(), static_cast<uint32_t>(frame.size()));
    // ProcessMsg must return true exactly when it made at least one reader call. That also covers
    // an empty list, which is well formed but makes no call and so counts as not taken.
    EXPECT_EQ(taken, !reader_.calls.empty());
    std::string all;
    // A list frame makes one call per usable entry; they are joined with newlines in the order
    // they came.
    for (const std::string& c : reader_.calls) all += (all.empty() ? "" : "\n") + c;
    return all;
  }

  testing_support::CapturingLog log_;
  ModuleLogHandle savedLog_;
  RecordingSessions sessions_;
  RecordingReader reader_;
  // Declared last, hence destroyed first, while the sessions and the reader whose addresses it
  // received in Init are still alive.
  CFileMgrMsgProcessor processor_;
};

// One request: a label for failure messages, the call that writes it, and the full text it must
// produce. The calls pass session 9, which the loop checks.
struct WriteCase {
  const char* what;
  std::function<void(CFileMgrMsgProcessor&)> write;
  std::string text;
};

// Compares whole texts, so an extra, missing or reordered child fails. Optional texts follow one
// rule: nullptr leaves the element out, as with RoomPassword and ConvertFormat, while "" writes it
// with an empty val. Unsigned 32-bit numbers are written as signed, so check code 4000000000 goes
// out as 4000000000 - 4294967296 = -294967296, whereas the 16-bit app ID 65535 stays as it is.
TEST_F(FileMgrMsgTest, EveryRequestHasItsChildrenInOrder) {
  // Captured by reference in the item cases, so it has to outlive the loop that runs them.
  const FileListItem item = FullItem();
  const std::vector<WriteCase> cases = {
      {"login with everything",
       [](CFileMgrMsgProcessor& p) {
         p.WriteLoginReq("room-1", 3, 1001, 2, "user-1", L"Zo\u00eb", "pw", "rp", 9);
       },
       "<cmd id=\"8700\" ver=\"0\">" + Val("RoomNodeID", "room-1") + Val("TerminalType", "3") +
           Val("RoomID", "1001") + Val("LoginNameType", "2") + Val("UserNodeID", "user-1") +
           Val("UserName", "Zo\xc3\xab") + Val("UserPassword", "pw") + Val("RoomPassword", "rp") + "</cmd>"},
      {"login without a room password, with an empty user password",
       [](CFileMgrMsgProcessor& p) { p.WriteLoginReq("r", -1, 0, 0, "u", L"", "", nullptr, 9); },
       "<cmd id=\"8700\" ver=\"0\">" + Val("RoomNodeID", "r") + Val("TerminalType", "-1") + Val("RoomID", "0") +
           Val("LoginNameType", "0") + Val("UserNodeID", "u") + Val("UserName", "") + Val("UserPassword", "") +
           "</cmd>"},
      {"logout", [](CFileMgrMsgProcessor& p) { p.WriteLogoutReq(9); }, "<cmd id=\"8701\" />"},
      {"upload request",
       [](CFileMgrMsgProcessor& p) { p.WriteSendFileReq(kFile, L"JPG", 123456, true, false, "png", 150, 9); },
       "<cmd id=\"8702\">" + Val("Guid", kFileText) + Val("ExtName", "JPG") + Val("FileSize", "123456") +
           Val("SaveInServer", "1") + Val("NeedConvert", "0") + Val("ConvertFormat", "png") +
           Val("ConvertDPIQuality", "150") + "</cmd>"},
      {"upload request without a format",
       [](CFileMgrMsgProcessor& p) { p.WriteSendFileReq(kFile, L"", 1, false, true, nullptr, 0, 9); },
       "<cmd id=\"8702\">" + Val("Guid", kFileText) + Val("ExtName", "") + Val("FileSize", "1") +
           Val("SaveInServer", "0") + Val("NeedConvert", "1") + Val("ConvertDPIQuality", "0") + "</cmd>"},
      {"take into the list", [&](CFileMgrMsgProcessor& p) { p.WriteAddFileReq(item, 9); },
       "<cmd id=\"8703\">" + kItemChildren + "</cmd>"},
      {"list query", [](CFileMgrMsgProcessor& p) { p.WriteQueryFileListReq(9); }, "<cmd id=\"8704\" />"},
      {"delete file", [](CFileMgrMsgProcessor& p) { p.WriteDeleteFileReq(kFile, 9); },
       "<cmd id=\"8705\">" + Val("Guid", kFileText) + "</cmd>"},
      {"add folder", [&](CFileMgrMsgProcessor& p) { p.WriteAddDirReq(item, 9); },
       "<cmd id=\"8707\">" + kItemChildren + "</cmd>"},
      {"delete folder", [](CFileMgrMsgProcessor& p) { p.WriteDeleteDirReq(kParent, 9); },
       "<cmd id=\"8709\">" + Val("Guid", kParentText) + "</cmd>"},
      {"rename", [](CFileMgrMsgProcessor& p) { p.WriteRenameFileReq(kFile, L"a<b>&c", 9); },
       "<cmd id=\"8711\">" + Val("Guid", kFileText) + Val("FileDisplayName", "a&lt;b&gt;&amp;c") + "</cmd>"},
      {"move", [](CFileMgrMsgProcessor& p) { p.WriteMoveFileReq(kFile, kParent, 9); },
       "<cmd id=\"8712\">" + Val("Guid", kFileText) + Val("ParentGuid", kParentText) + "</cmd>"},
      {"download request",
       [](CFileMgrMsgProcessor& p) { p.WriteRecvFileReq(kFile, 4000000000u, 65535, "TCP:1.2.3.4:80;", 9); },
       "<cmd id=\"8713\">" + Val("Guid", kFileText) + Val("CheckCode", "-294967296") + Val("SrvAppID", "65535") +
           Val("SrvAddrLink", "TCP:1.2.3.4:80;") + "</cmd>"},
      {"cancel upload", [](CFileMgrMsgProcessor& p) { p.WriteCancelSendFileReq(kFile, 9); },
       "<cmd id=\"8716\">" + Val("Guid", kFileText) + "</cmd>"},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.what);
    sessions_.frames.clear();
    c.write(processor_);
    ASSERT_EQ(sessions_.frames.size(), 1u);
    EXPECT_EQ(Decoded(sessions_.frames[0]), c.text);
    // The flag depends on the length of the text before compression. The delete request is 15 + 53
    // + 6 = 74 bytes and goes out plain; the item requests are well past 256 and go out as zlib.
    EXPECT_EQ(sessions_.frames[0][0], c.text.size() > 256 ? 1 : 0);
    // The session list is not cleared between cases, so the entry of the current request is the
    // last one.
    EXPECT_EQ(sessions_.sessions.back(), 9);
  }
}

// With both passwords null, the address follows UserName directly as the last child.
TEST_F(FileMgrMsgTest, LoginNamesTheServerAddressWhenTheSessionKnowsIt) {
  sessions_.knowsAddress = true;
  processor_.WriteLoginReq("r", 1, 2, 3, "u", L"n", nullptr, nullptr, 4);
  ASSERT_EQ(sessions_.frames.size(), 1u);
  EXPECT_EQ(Decoded(sessions_.frames[0]), "<cmd id=\"8700\" ver=\"0\">" + Val("RoomNodeID", "r") +
                                              Val("TerminalType", "1") + Val("RoomID", "2") +
                                              Val("LoginNameType", "3") + Val("UserNodeID", "u") +
                                              Val("UserName", "n") + Val("LoginServerAddr", "127.0.0.1:5000") +
                                              "</cmd>");
}

// Covers both sides of the masking: the frame must hold the real values, since the server needs
// them, while the log line keeps the same elements with *** as their val.
TEST_F(FileMgrMsgTest, PasswordsAndCheckCodesTravelButNeverReachTheLog) {
  processor_.WriteLoginReq("room-1", 3, 1001, 2, "user-1", L"n", "SecretUser1", "SecretRoom2", 9);
  ASSERT_EQ(sessions_.frames.size(), 1u);
  const std::string sent = Decoded(sessions_.frames[0]);
  EXPECT_NE(sent.find(Val("UserPassword", "SecretUser1")), std::string::npos);
  EXPECT_NE(sent.find(Val("RoomPassword", "SecretRoom2")), std::string::npos);

  EXPECT_FALSE(log_.Contains("SecretUser1"));
  EXPECT_FALSE(log_.Contains("SecretRoom2"));
  // The line is checked in two pieces, start and end, because the part between them is not the
  // subject here.
  EXPECT_TRUE(log_.Contains("Write:ID:9,data:<cmd id=\"8700\" ver=\"0\">" + Val("RoomNodeID", "room-1")));
  EXPECT_TRUE(log_.Contains(Val("UserPassword", "***") + Val("RoomPassword", "***") + "</cmd>.\n"));

  // Check codes open a file's data: sent, but masked in the log.
  log_.Take();
  processor_.WriteRecvFileReq(kFile, 4711, 3, "TCP:1.2.3.4:80;", 9);
  processor_.WriteAddFileReq(FullItem(), 9);
  // Frames are not cleared in this test: index 0 is the login, 1 the download request and 2 the
  // list item.
  EXPECT_NE(Decoded(sessions_.frames[1]).find(Val("CheckCode", "4711")), std::string::npos);
  EXPECT_NE(Decoded(sessions_.frames[2]).find(Val("CheckCode", "77")), std::string::npos);
  // Compares the complete list of lines, which proves that these two requests log one line each
  // and that nothing but the check code is altered. The item line is kItemChildren with the
  // stretch from <CheckCode up to <FileUrl replaced.
  EXPECT_EQ(log_.Take(), std::vector<std::string>(
                             {"Write:ID:9,data:<cmd id=\"8713\">" + Val("Guid", kFileText) + Val("CheckCode", "***") +
                                  Val("SrvAppID", "3") + Val("SrvAddrLink", "TCP:1.2.3.4:80;") + "</cmd>.\n",
                              "Write:ID:9,data:<cmd id=\"8703\">" +
                                  kItemChildren.substr(0, kItemChildren.find("<CheckCode")) + Val("CheckCode", "***") +
                                  kItemChildren.substr(kItemChildren.find("<FileUrl")) + "</cmd>.\n"}));

  // Other commands are logged whole; the list query not at all.
  log_.Take();
  processor_.WriteDeleteFileReq(kFile, 9);
  processor_.WriteQueryFileListReq(9);
  const std::vector<std::string> lines = log_.Take();
  // Two requests but one line: the list query left no trace.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Write:ID:9,data:<cmd id=\"8705\">" + Val("Guid", kFileText) + "</cmd>.\n");
}

// Tests both sides of the limit: a 156-character name makes 256 bytes and stays plain, 157 makes
// 257 and is compressed. The fixed part is 15 for the opening tag, 53 for the Guid, 26 around the
// name and 6 for the closing tag.
TEST_F(FileMgrMsgTest, TextsLongerThan256BytesGoOutCompressed) {
  // <cmd id="8711"><Guid val="{...}" /><FileDisplayName val="..." /></cmd> is 100 bytes besides the name.
  for (size_t nameLen : {156u, 157u, 3000u}) {
    SCOPED_TRACE(nameLen);
    sessions_.frames.clear();
    const std::wstring name(nameLen, L'a');
    processor_.WriteRenameFileReq(kFile, name.c_str(), 9);
    ASSERT_EQ(sessions_.frames.size(), 1u);
    const std::string text = Decoded(sessions_.frames[0]);
    EXPECT_EQ(text.size(), 100 + nameLen);
    EXPECT_EQ(sessions_.frames[0][0], text.size() > 256 ? 1 : 0);
    if (nameLen == 3000) {
      // A long run of one letter shrinks strongly, so this small size shows that the payload
      // really was compressed and not merely flagged.
      EXPECT_LT(sessions_.frames[0].size(), 500u);
    }
  }
}

// The text would be 100 + 65600 = 65700 bytes. A run of one letter would compress to far less, so
// the limit applies to the text and not to the finished frame.
TEST_F(FileMgrMsgTest, TextsOver65535BytesAreNotSent) {
  const std::wstring name(65600, L'a');
  processor_.WriteRenameFileReq(kFile, name.c_str(), 9);
  EXPECT_TRUE(sessions_.frames.empty());
}

// One received text and the reader line it must cause.
struct ReplyCase {
  const char* what;
  std::string text;
  std::string call;  // "" = dropped
};

// Fixes the defaults: a missing Result reads as 0xffff, so silence is not mistaken for success,
// and other missing numbers read as 0. Some children are required, and without them the message is
// dropped: a well-formed Guid in everything but the login, ParentGuid in a move, ConvertStatus in
// a conversion report. Numbers outside the table of replies, such as 8801, 8814 or a request's own
// 8705, make no call.
TEST_F(FileMgrMsgTest, RepliesMakeTheirReaderCall) {
  const std::string g = Val("Guid", kFileText);
  // Recorded lines carry the short GUID form, whereas g above holds the full wire form.
  const std::string f = kFileShort;
  // Numbers are narrowed to the reader's types: Right 511 keeps its low 8 bits, 255; SrvAppID
  // 70000 becomes 70000 - 65536 = 4464; CheckCode -1 becomes 4294967295. Overlong texts differ by
  // field: a 512-byte SrvAddrLink in a download answer reads as absent, a conversion report cuts
  // ServerAddrLink to 511 bytes, but drops a FileUrl of 512 or a FileExName of 16 entirely. At 511
  // and 15 those two still arrive whole.
  const std::vector<ReplyCase> cases = {
      {"login", "<cmd id=\"8800\">" + Val("Result", "0") + Val("UserID", "42") + Val("Right", "511") +
                    Val("EnableSaveFile", "2") + "</cmd>",
       "LoginRep u=42 r=0x0 right=255 save=1"},
      {"login with nothing", "<cmd id=\"8800\" />", "LoginRep u=0 r=0xffff right=0 save=0"},
      {"upload answer", "<cmd id=\"8802\">" + g + Val("Result", "8200") + Val("CheckCode", "-1") +
                            Val("SrvAppID", "70000") + Val("SrvAddrLink", "TCP:1.1.1.1:1;") + "</cmd>",
       "SendFileRep " + f + " r=0x2008 check=4294967295 app=4464 link=TCP:1.1.1.1:1;"},
      {"upload answer without a result", "<cmd id=\"8802\">" + g + "</cmd>",
       "SendFileRep " + f + " r=0xffff check=0 app=0 link=(null)"},
      {"upload answer without a Guid", "<cmd id=\"8802\">" + Val("Result", "0") + "</cmd>", ""},
      {"upload answer with a malformed Guid", "<cmd id=\"8802\">" + Val("Guid", "{1111}") + "</cmd>", ""},
      {"list registration", "<cmd id=\"8803\">" + g + Val("Result", "4") + "</cmd>", "AddFileRep " + f + " r=0x4"},
      {"list registration without a Guid", "<cmd id=\"8803\" />", ""},
      {"delete answer", "<cmd id=\"8805\">" + g + "</cmd>", "DeleteFileRep " + f + " r=0xffff"},
      {"file deleted", "<cmd id=\"8806\">" + g + "</cmd>", "DeleteFile " + f},
      {"file deleted without a Guid", "<cmd id=\"8806\" />", ""},
      {"add-folder answer", "<cmd id=\"8807\">" + g + Val("Result", "0") + "</cmd>", "AddDirRep " + f + " r=0x0"},
      {"delete-folder answer", "<cmd id=\"8809\">" + g + Val("Result", "1") + "</cmd>",
       "DeleteDirRep " + f + " r=0x1"},
      {"folder deleted", "<cmd id=\"8810\">" + g + "</cmd>", "DeleteDir " + f},
      {"renamed", "<cmd id=\"8811\">" + g + Val("Result", "0") + Val("FileDisplayName", "N\xc3\xa9w") + "</cmd>",
       "RenameFile " + f + " name=N\xc3\xa9w r=0x0"},
      {"renamed without a name", "<cmd id=\"8811\">" + g + "</cmd>", "RenameFile " + f + " name= r=0xffff"},
      {"moved", "<cmd id=\"8812\">" + g + Val("ParentGuid", kParentText) + Val("Result", "0") + "</cmd>",
       "MoveFile " + f + " parent=" + kParentShort + " r=0x0"},
      {"moved without its parent", "<cmd id=\"8812\">" + g + Val("Result", "0") + "</cmd>", ""},
      {"download answer", "<cmd id=\"8813\">" + g + Val("Result", "0") + Val("CheckCode", "9") +
                              Val("SrvAppID", "7") + Val("SrvAddrLink", "") + "</cmd>",
       "RecvFileRep " + f + " r=0x0 check=9 app=7 link="},
      {"download answer with a link of 512 bytes",
       "<cmd id=\"8813\">" + g + Val("SrvAddrLink", std::string(512, 'l')) + "</cmd>",
       "RecvFileRep " + f + " r=0xffff check=0 app=0 link=(null)"},
      {"conversion report", "<cmd id=\"8815\">" + g + Val("ConvertStatus", "2") + Val("RemainTime", "5") +
                                Val("FileSize", "100") + Val("SubFileCount", "3") + Val("FileWidth", "640") +
                                Val("FileHeight", "480") + Val("CheckCode", "8") + Val("QueueFiles", "1") +
                                Val("ServerAppID", "21") + Val("ServerAddrLink", "TCP:a:1;") +
                                Val("FileUrl", "u/1") + Val("FileExName", "JPG") + "</cmd>",
       "ConvertFile " + f + " status=2 remain=5 size=100 sub=3 w=640 h=480 check=8 queue=1 app=21 link=TCP:a:1; "
                            "url=u/1 ext=JPG"},
      {"conversion report with overlong texts",
       "<cmd id=\"8815\">" + g + Val("ConvertStatus", "1") + Val("ServerAddrLink", std::string(600, 's')) +
           Val("FileUrl", std::string(512, 'u')) + Val("FileExName", std::string(16, 'e')) + "</cmd>",
       "ConvertFile " + f + " status=1 remain=0 size=0 sub=0 w=0 h=0 check=0 queue=0 app=0 link=" +
           std::string(511, 's') + " url= ext="},
      {"conversion report with the longest texts",
       "<cmd id=\"8815\">" + g + Val("ConvertStatus", "1") + Val("FileUrl", std::string(511, 'u')) +
           Val("FileExName", std::string(15, 'e')) + "</cmd>",
       "ConvertFile " + f + " status=1 remain=0 size=0 sub=0 w=0 h=0 check=0 queue=0 app=0 link= url=" +
           std::string(511, 'u') + " ext=" + std::string(15, 'e')},
      {"conversion report without a status", "<cmd id=\"8815\">" + g + Val("RemainTime", "5") + "</cmd>", ""},
      {"8801 is not a reply", "<cmd id=\"8801\">" + g + Val("Result", "0") + "</cmd>", ""},
      {"8814 is not a reply", "<cmd id=\"8814\">" + g + "</cmd>", ""},
      {"a request number", "<cmd id=\"8705\">" + g + "</cmd>", ""},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Receive(Plain(c.text)), c.call);
  }
}

// An entry without a Guid is passed over without ending the list, so the entry after it still
// arrives. A Guid that occurs twice, as in the folder list, gives a call each time; entries are
// not merged.
TEST_F(FileMgrMsgTest, ListEntriesEachMakeOneCallAndEntriesWithoutGuidAreSkipped) {
  const std::string entry = "<File>" + kItemChildren + "</File>";
  const std::string noGuid = "<File>" + Val("FileName", "lost") + Val("FileSize", "5") + "</File>";
  const std::string sparse = "<File>" + Val("Guid", kParentText) + "</File>";
  const std::string text = "<cmd id=\"8804\">" + entry + noGuid + sparse + "</cmd>";
  // The size is unsigned again here: -1879048192 on the wire comes back as 2415919104.
  const std::string full = std::string("AddFile ") + kFileShort + " parent=" + kParentShort +
                           " disp=Plan \xc3\xa9t\xc3\xa9 name=plan ext=PDF size=2415919104 check=77 creator=12 type=3 "
                           "w=800 h=600 sub=4 url=http://f/1 app=21 link=TCP:10.0.0.1:8000;";
  // The record is zeroed before each entry: nothing of the first leaks into the third.
  const std::string empty = std::string("AddFile ") + kParentShort +
                            " parent=00000000-0000-0000-0000 disp= name= ext= size=0 check=0 creator=0 type=0 "
                            "w=0 h=0 sub=0 url= app=0 link=";
  // Sent as zlib to take the list through the decompressing path; the other lists in this test are
  // plain.
  EXPECT_EQ(Receive(Zlib(text)), full + "\n" + empty);
  EXPECT_EQ(Receive(Plain("<cmd id=\"8804\" />")), "");

  // The first folder has a FileSize of 9, yet its expected line says size=0.
  const std::string dirs = "<cmd id=\"8808\">" + std::string("<FileDir>") + Val("Guid", kFileText) +
                           Val("GuidParent", kParentText) + Val("FileDisplayName", "One") + Val("CreatorID", "3") +
                           Val("FileType", "1") + Val("FileSize", "9") + "</FileDir>" + "<FileDir>" +
                           Val("Guid", kParentText) + Val("FileDisplayName", "Two") + "</FileDir>" + "<FileDir>" +
                           Val("Guid", kFileText) + "</FileDir>" + "</cmd>";
  EXPECT_EQ(Receive(Plain(dirs)), std::string("AddDir ") + kFileShort + " parent=" + kParentShort +
                                      " disp=One creator=3 type=1 size=0\n" + "AddDir " + kParentShort +
                                      " parent=00000000-0000-0000-0000 disp=Two creator=0 type=0 size=0\n" +
                                      "AddDir " + kFileShort +
                                      " parent=00000000-0000-0000-0000 disp= creator=0 type=0 size=0");
}

// List entries shorten overlong texts instead of dropping them, leaving room for the terminator:
// 1039 characters for both names, 15 for the extension, 511 for the URL and the link. FileName is
// given exactly 1039 characters, to show that the longest fitting text stays whole.
TEST_F(FileMgrMsgTest, ListTextsAreCutToTheirFields) {
  const std::string text = "<cmd id=\"8804\"><File>" + Val("Guid", kFileText) +
                           Val("FileDisplayName", std::string(1100, 'd')) + Val("FileName", std::string(1039, 'n')) +
                           Val("FileExName", std::string(20, 'e')) + Val("FileUrl", std::string(600, 'u')) +
                           Val("ServerAddrLink", std::string(700, 's')) + "</File></cmd>";
  ASSERT_NE(Receive(Plain(text)), "");
  ASSERT_EQ(reader_.items.size(), 1u);
  const FileListItem& item = reader_.items[0];
  EXPECT_EQ(std::wstring(item.strFileDisplayName), std::wstring(1039, L'd'));
  EXPECT_EQ(std::wstring(item.strFileName), std::wstring(1039, L'n'));
  EXPECT_EQ(std::wstring(item.strFileExName), std::wstring(15, L'e'));
  EXPECT_EQ(std::wstring(item.strFileUrl), std::wstring(511, L'u'));
  EXPECT_EQ(std::string(item.strFileServerAddrLink), std::string(511, 's'));
}

// Ties writing and reading together: what the processor writes for an item must, as a list entry,
// rebuild the same record, including the é characters and the size past 2 GiB.
TEST_F(FileMgrMsgTest, AWrittenListItemReadsBackAsAListEntry) {
  processor_.WriteAddFileReq(FullItem(), 9);
  ASSERT_EQ(sessions_.frames.size(), 1u);
  std::string text = Decoded(sessions_.frames[0]);
  // The same children, as one entry of a list reply.
  const std::string head = "<cmd id=\"8703\">";
  // Confirms the prefix before it is cut off by length, since the next line relies on its
  // position.
  ASSERT_EQ(text.rfind(head, 0), 0u);
  // The 6 is the length of the closing </cmd>, which is removed along with the old opening tag so
  // that only the children remain.
  text = "<cmd id=\"8804\"><File>" + text.substr(head.size(), text.size() - head.size() - 6) + "</File></cmd>";
  ASSERT_NE(Receive(Plain(text)), "");
  ASSERT_EQ(reader_.items.size(), 1u);
  const FileListItem expected = FullItem();
  // Compares every byte, padding and unused array tails included. It holds only if the processor
  // fills a zeroed record, as FullItem does.
  EXPECT_EQ(std::memcmp(&reader_.items[0], &expected, sizeof(FileListItem)), 0);
}

// Frames that cannot be unpacked, do not parse or have another root element share one log line; a
// proper cmd without an id is noticed one step later and has its own.
TEST_F(FileMgrMsgTest, MalformedFramesAreDroppedWithTheirLogLine) {
  struct {
    const char* what;
    Bytes frame;
    const char* line;
  } cases[] = {
      {"unknown flag", Bytes{2, '<', 'c', '>'}, "CFileMgrMsgProcessor::ProcessMsg m_msgPack faild!.\n"},
      {"one byte", Bytes{0}, "CFileMgrMsgProcessor::ProcessMsg m_msgPack faild!.\n"},
      {"broken zlib", Bytes{1, 0x78, 0x9c, 0x00, 0x01}, "CFileMgrMsgProcessor::ProcessMsg m_msgPack faild!.\n"},
      {"not XML", Plain("<cmd id=\"8806\"><Guid"), "CFileMgrMsgProcessor::ProcessMsg m_msgPack faild!.\n"},
      {"not a cmd", Plain("<rep id=\"8806\" />"), "CFileMgrMsgProcessor::ProcessMsg m_msgPack faild!.\n"},
      {"no id", Plain("<cmd><Guid val=\"x\" /></cmd>"),
       "CFileMgrMsgProcessor::ProcessMsg WXmlParser_GetCommand faild!.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Empties the log, so that the line found below was caused by this frame and not by an earlier
    // one.
    log_.Take();
    EXPECT_EQ(Receive(c.frame), "");
    EXPECT_TRUE(log_.Has(c.line));
  }
  log_.Take();
  // A good frame after the bad ones must still work, so a failed frame leaves no lasting state
  // behind. Its log line gives the id in decimal and in hex, 8806 being 0x2266.
  EXPECT_EQ(Receive(Plain("<cmd id=\"8806\">" + Val("Guid", kFileText) + "</cmd>")),
            std::string("DeleteFile ") + kFileShort);
  EXPECT_TRUE(log_.Has("CFileMgrMsgProcessor::ProcessMsg 8806 0x2266.\n"));
}

// Does without the fixture, whose SetUp already calls Init, because the state before a successful
// Init is what matters first.
TEST(FileMgrMsgInitTest, WithoutReaderNothingIsReadAndNothingIsSent) {
  testing_support::CapturingLog log;
  const ModuleLogHandle saved = g_fileManagerLog;
  g_fileManagerLog = ModuleLogHandle(&log, 1);
  RecordingSessions sessions;
  RecordingReader reader;
  CFileMgrMsgProcessor processor;
  // Init needs both partners, and a refused Init must leave the processor unusable rather than
  // half set up: the calls below neither read nor send.
  EXPECT_FALSE(processor.Init(nullptr, &reader));
  EXPECT_FALSE(processor.Init(&sessions, nullptr));
  const Bytes frame = Plain("<cmd id=\"8806\">" + Val("Guid", kFileText) + "</cmd>");
  EXPECT_FALSE(processor.ProcessMsg(frame.data(), static_cast<uint32_t>(frame.size())));
  EXPECT_TRUE(log.Has("CFileMgrMsgProcessor::ProcessMsg reader is empty!.\n"));
  processor.WriteLogoutReq(1);
  EXPECT_TRUE(sessions.frames.empty());

  // Once set up it works; after the codec is released it sends nothing, and
  // a new Init brings it back.
  ASSERT_TRUE(processor.Init(&sessions, &reader));
  processor.WriteLogoutReq(1);
  // Releasing stops both directions, so the next request and the next frame are refused until Init
  // is called again on the same object.
  processor.ReleaseCodec();
  processor.WriteLogoutReq(1);
  EXPECT_FALSE(processor.ProcessMsg(frame.data(), static_cast<uint32_t>(frame.size())));
  ASSERT_TRUE(processor.Init(&sessions, &reader));
  processor.WriteLogoutReq(1);
  // Three logouts were written since the first successful Init; the one between release and the
  // second Init is not among the sent frames.
  EXPECT_EQ(sessions.frames.size(), 2u);
  EXPECT_TRUE(processor.ProcessMsg(frame.data(), static_cast<uint32_t>(frame.size())));
  g_fileManagerLog = saved;
}

}  // namespace
