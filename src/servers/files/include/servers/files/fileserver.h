#pragma once
// A loopback file-list server and file server for tests and the in-process
// demo, on our own session layer's listening side (TCP on 127.0.0.1).
//
// Two servers share one store and one lock:
//   - the file-list server (Options::listAppId, its own port) reads the
//     conference command frame (flag byte 0 plain / 1 zlib, then one TinyXML
//     "cmd" element whose values are children with a "val" attribute) and
//     answers the file list's requests:
//       8700 login -> 8800 (UserID per "UserNodeID", counting from
//            Options::firstUserId; Right; EnableSaveFile); the session then
//            belongs to the room named by "RoomID";
//       8701 logout (leaves the room), 8716 cancel upload (drops its grant
//            and what came of it): no reply;
//       8702 upload -> 8802 (a check code, the file server's app id and link);
//       8703 take into the list -> 8803, then 8804 with the entry to the room;
//       8704 -> 8804 (the room's files, in pages below 60,000 bytes of text)
//            then 8808 (its folders);
//       8705 -> 8805, then 8806 to the room; 8707 -> 8807, then 8808 to the
//            room; 8709 -> 8809, then 8806 / 8810 to the room for every entry
//            below the folder (deepest first) and the folder itself;
//       8711 -> 8811 and 8712 -> 8812, to the whole room when they succeeded
//            (to the asker alone otherwise);
//       8713 download -> 8813 (the stored file's check code, app id, link).
//     An upload asked with NeedConvert gets its conversion reports 8815 on
//     the uploader's list session once its data is complete (the scripted
//     reports, else one report with status 2 naming the stored file).
//   - the file server (Options::fileAppId, its own port) speaks the binary
//     transfer messages 0x1400-0x1425 (little-endian, packed): SendLogin ->
//     SendLoginRep, RecvLogin -> RecvLoginRep, SendReq -> SendRep, RecvReq ->
//     RecvRep; on a channel session SendStart -> FileSeek (from the bytes it
//     already holds of that sub-file, so a retried upload resumes), FileData,
//     SendOK -> RecvOK (or FileSeek when bytes are missing); RecvStart,
//     FileSeek -> FileData in chunks of 49,152 bytes, then SendOK; RecvOK.
//     A channel session kept alive by the client may start the next channel.
// Everything is kept below Options::storeFolder: "<GUID text>.wire/<index>"
// holds an upload's sub-file as its bytes come (a retried channel resumes
// from there); once complete, "<GUID text>/<sub-file name>" holds the plain
// content (a compressed sub-file is inflated there, bounded by
// Options::maxInflatedBytes, and its wire copy stays). Files a test adds keep
// their content by index ("<GUID text>.plain/<index>"), so a served name is
// never a path of the store; gzip copies for downloads go to
// "<GUID text>.gz/<index>". The server writes nowhere else.
//
// Result codes the server uses of its own (the scripts may send any):
//   kResultUnknownFile  a download, take-into-list, delete, rename or move of
//                       a GUID it does not hold;
//   kResultBadCheck     a file-server login whose GUID and check code match
//                       no grant or stored file, or a download asked with
//                       another check code;
//   kResultBadPassword  a list login with another room password than
//                       Options::roomPassword (when that is not empty);
//   kResultBadRequest   a SendReq or RecvReq with an index outside the
//                       transfer, a SendReq whose name leaves its folder, an
//                       existing folder GUID added again, a move below a
//                       missing folder.
//
// Requests on a list session before an accepted login, and messages that
// break their layout or come on the wrong kind of session, are recorded and
// not answered. Every public operation is safe from any thread. Every received and sent
// message is recorded in one time order.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/frameunknown.h"

namespace servers::files {

class FileServer {
 public:
  static constexpr int kResultUnknownFile = 0x2003;
  static constexpr int kResultBadCheck = 0x1003;
  static constexpr int kResultBadPassword = 0x2101;
  static constexpr int kResultBadRequest = 0x2002;
  static constexpr int kResultAskLater = 0x2007;  // a receive reply: the sub-file is not whole yet
  static constexpr uint32_t kChunkSize = 49152;

  struct Options {
    uint16_t listAppId = 0x6a10;  // application id of the file-list sessions
    uint16_t fileAppId = 0x6a11;  // application id of the transfer sessions
    uint16_t listPort = 0;        // 0: a free port
    uint16_t filePort = 0;
    // Required: the folder the store lives in (a test's temporary folder).
    std::string storeFolder;
    uint32_t firstUserId = 1001;  // "UserID" of the first user node seen
    int right = 1;                // "Right" of a login reply
    bool enableSaveFile = true;   // "EnableSaveFile" of a login reply
    std::string roomPassword;     // empty: any room password is taken
    bool compressFrames = true;   // reply texts over 256 bytes go out zlib
    bool resumeUploads = true;    // SendStart is answered from the bytes held
    // Most bytes a compressed upload may inflate to; beyond that (a gzip
    // bomb) the sub-file is kept as received and marked inflateFailed.
    uint64_t maxInflatedBytes = 64ull << 20;
    std::string urlPrefix = "http://files.test/";  // login reply URL: prefix + GUID text
  };

  // One sub-file of a file put into the store by a test.
  struct SubFileSpec {
    SubFileSpec(std::string n = std::string(), std::string c = std::string(), bool m = false, bool g = false,
                std::string w = std::string())
        : name(std::move(n)), content(std::move(c)), main(m), gzip(g), wire(std::move(w)) {}
    std::string name;     // sent as it is in RecvRep (hostile names welcome)
    std::string content;  // the plain bytes
    bool main = false;
    bool gzip = false;  // served as a gzip stream (compressed flag 1)
    // When not empty: the bytes served as they are, instead of content (or
    // its gzip stream); with gzip set they are announced as compressed (a
    // gzip bomb, a broken stream).
    std::string wire;
  };

  // A file put into the store; list fields as in the list's "File" entries.
  struct FileSpec {
    std::string guid;    // GUID text; "" makes one
    std::string parent;  // GUID text; "" is the null GUID
    std::string displayName, fileName, exName;
    uint32_t creatorId = 0;
    int type = 0, width = 0, height = 0;
    uint32_t checkCode = 0;  // 0 makes one
    std::vector<SubFileSpec> subFiles;
  };

  // One entry of a room's list (a folder fills the GUIDs, the display name,
  // the creator and the type).
  struct ListEntry {
    std::string guid, parent, displayName, fileName, exName, url, addrLink;
    uint32_t size = 0, checkCode = 0, creatorId = 0;
    int type = 0, width = 0, height = 0, subFileCount = 0, serverAppId = 0;
  };

  // One 8815 report; the values as the keys name them.
  struct ConvertReport {
    int status = 2;
    uint32_t remainTime = 0, fileSize = 0, subFileCount = 0, width = 0, height = 0, checkCode = 0, queueFiles = 0,
             serverAppId = 0;
    std::string exName, fileUrl, serverAddrLink;
  };

  // A list login (8700) as received.
  struct Login {
    uint16_t sessionId = 0;
    std::string roomNodeId, userNodeId, userName, userPassword, roomPassword, loginServerAddr;
    int terminalType = 0, roomId = 0, loginNameType = 0;
    bool hasUserPassword = false, hasRoomPassword = false, hasLoginServerAddr = false;
    int result = -1;  // what 8800 answered
    uint32_t userId = 0;
  };

  struct SubFileState {
    uint32_t index = 0;
    std::string name;
    uint32_t size = 0;  // announced (the wire size when compressed)
    bool compressed = false, main = false;
    uint32_t received = 0;  // contiguous bytes held
    bool complete = false;  // RecvOK went out
    bool inflateFailed = false;
    std::string storedPath;  // the plain content once complete
  };

  // An upload: its 8702 request, the file-server login and its sub-files.
  struct UploadState {
    std::string guid;
    uint32_t listUserId = 0, checkCode = 0;
    std::string extName, convertFormat;
    uint32_t fileSize = 0;
    int convertQuality = 0;
    bool saveInServer = false, needConvert = false;
    bool loggedIn = false;  // a SendLogin was taken
    uint32_t userId = 0, totalSize = 0;
    uint16_t subFileCount = 0;
    std::string displayName;
    bool hasDisplayName = false;         // n was not 0
    std::vector<SubFileState> subFiles;  // in the order of their SendReq
    bool complete = false;
    bool cancelled = false;
  };

  // One download channel of a sub-file.
  struct DownloadState {
    std::string guid;
    uint32_t index = 0, channelId = 0;
    std::vector<uint32_t> seeks;  // FileSeek offsets the client sent
    uint64_t bytesSent = 0;       // FileData payload bytes handed to the session
    bool sendOk = false, recvOk = false;
  };

  // One message received or sent, in time order.
  struct Record {
    uint64_t order = 0;
    bool list = false;  // the file-list server (else the file server)
    bool sent = false;
    uint16_t sessionId = 0;
    int id = -1;                 // "cmd" id / message id (-1 unreadable)
    std::string text;            // list: the XML text; file: empty
    std::vector<uint8_t> bytes;  // file: the message (FileData: its 14-byte head)
  };

  enum class DropWhere { kChannel, kControl };

  explicit FileServer(IComponentFactory* factory);
  ~FileServer();
  FileServer(const FileServer&) = delete;
  FileServer& operator=(const FileServer&) = delete;

  // Starts both listens; false (nothing left running) without a store folder
  // or when a listen fails. A running server is stopped first. Records,
  // sessions and scripts start empty; the store and the rooms stay.
  bool Start(const Options& options);
  void Stop();
  bool Running() const;
  std::string ListLink() const;  // "TCP:127.0.0.1:P;"
  std::string FileLink() const;
  const Options& options() const;

  // -- the store and the rooms --
  // Stores a file for download; with roomId set it is also listed there (8804
  // with the entry to the room). Answers its GUID text.
  std::string AddFile(const FileSpec& file, std::optional<int> roomId = std::nullopt);
  // Adds a folder to a room's list (8808 to the room). Answers its GUID text.
  // type is its "FileType" (0 a folder, 4 the room's top folder).
  std::string AddDir(int roomId, const std::string& name, const std::string& parent = "", std::string guid = "",
                     uint32_t creatorId = 0, int type = 0);
  std::vector<ListEntry> RoomFiles(int roomId) const;
  std::vector<ListEntry> RoomDirs(int roomId) const;
  // The plain content of a stored sub-file by name ("" when none).
  std::string StoredContent(const std::string& guid, const std::string& name) const;
  // The store entry's check code (0 when the GUID is not stored).
  uint32_t CheckCodeOf(const std::string& guid) const;

  // -- scripts --
  // The next `times` replies `replyId` for key carry `result` instead of the
  // server's own. replyId: 8800 (key: "UserNodeID"), 8802, 8803, 8805, 8807,
  // 8809, 8811, 8812, 8813 (key: GUID text), 0x1410 / 0x1411 (key: GUID
  // text) and 0x1414 / 0x1415 (key: GUID text; index: the sub-file, -1 any).
  // key "" matches any; times 0 or below: every time. 0x2008 in 8802 is answered with the file's server
  // values as for 0; 0x2007 in 0x1415 carries the index and no channel.
  void ScriptResult(int replyId, const std::string& key, int result, int times = 1, int index = -1);
  // Serves the sub-files of this stored file as gzip streams (flag 1).
  void SetGzipDownloads(const std::string& guid, bool on);
  // RecvRep names this sub-file so (a hostile name, an overlong one).
  void ScriptSubFileName(const std::string& guid, uint32_t index, const std::string& name);
  // The next download of this sub-file sends its second chunk before its
  // first (once; the sub-file needs two chunks or more).
  void ScriptOutOfOrder(const std::string& guid, uint32_t index);
  // Once: closes the channel's session or its transfer's control session as
  // soon as `afterBytes` bytes of a sub-file of this GUID went out
  // (download) or came in (upload).
  void ScriptDrop(const std::string& guid, DropWhere where, uint32_t afterBytes);
  // Conversion reports for an upload asked with NeedConvert, sent in order
  // once its data is complete (replacing the default report).
  void ScriptConversion(const std::string& guid, const std::vector<ConvertReport>& reports);

  // -- commands --
  // 8815 now, on the list session that asked for the upload; false when
  // there is none.
  bool SendConvertReport(const std::string& guid, const ConvertReport& report);
  // Bye (0x1402) on every control session of transfers of this GUID.
  bool SendBye(const std::string& guid);
  // Closes every list session of a room from the server's side.
  bool DropListSessions(int roomId);
  // Sends these bytes as they are on a list session (a malformed frame).
  bool SendRawList(uint16_t sessionId, const std::vector<uint8_t>& bytes);

  // -- what it received --
  std::vector<Login> Logins() const;
  std::optional<UploadState> Upload(const std::string& guid) const;
  std::vector<DownloadState> Downloads(const std::string& guid) const;
  size_t OpenListSessions() const;
  size_t OpenFileSessions() const;
  std::vector<Record> Records() const;
  std::vector<Record> Received(int id, bool list) const;
  std::vector<Record> Sent(int id, bool list) const;
  void ClearRecords();

  // -- waits (bounded; true when reached within timeoutMs) --
  bool WaitFor(const std::function<bool()>& condition, uint32_t timeoutMs = 20000) const;
  bool WaitForReceived(int id, bool list, size_t count = 1, uint32_t timeoutMs = 20000) const;
  bool WaitForSent(int id, bool list, size_t count = 1, uint32_t timeoutMs = 20000) const;
  bool WaitForUpload(const std::string& guid, uint32_t timeoutMs = 20000) const;

  // -- helpers for tests --
  // A gzip stream (RFC 1952) of plain at zlib level 1.
  static std::string Gzip(const std::string& plain);
  // A small gzip stream of `inflatedSize` zero bytes.
  static std::string GzipBomb(uint64_t inflatedSize);
  // A new GUID text in the list's form (lower case, braces).
  static std::string NewGuid();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace servers::files
