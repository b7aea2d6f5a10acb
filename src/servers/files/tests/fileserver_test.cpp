// The file-list and file test server over loopback: requests written by hand
// from the message layouts and compared byte for byte with the replies the
// layouts fix, then the client's own pieces (command codec, send and receive
// channels) against it.
#include "servers/files/fileserver.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tinyxml.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <string>
#include <vector>

#include "filetransfer/filechannel.h"
#include "filetransfer/filemgrmsgprocessor.h"
#include "filetransfer/filemsgprocessor.h"
#include "filetransfer/filereceiver.h"
#include "filetransfer/filesender.h"
#include "sessionmanager/wsession.h"
#include "sessionmanager/wsessionmanager.h"
#include "testing/channelrunner.h"
#include "testing/rawsessionclient.h"
#include "testing/servicefactory.h"
#include "testing/sessiontimes.h"
#include "testing/temphome.h"
#include "testing/transferevents.h"

namespace {

using testing_support::RawSessionClient;
using servers::files::FileServer;
using testing_support::WaitUntil;
using Bytes = std::vector<uint8_t>;

// Low byte first: 0x1401 goes out as 01 14, the order in which the expected byte lists below are
// written.
void Put16(Bytes* b, uint16_t v) {
  b->push_back(static_cast<uint8_t>(v));
  b->push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutRaw(Bytes* b, const std::string& s) { b->insert(b->end(), s.begin(), s.end()); }
// There is no bounds check, so the message must hold at least at + 2 bytes; tests that cannot be
// sure of that compare its size first.
uint16_t Get16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
uint32_t Get32(const Bytes& b, size_t at) {
  // The top byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would not
  // fit a signed int.
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// "{aabbccdd-eeff-0011-2233-445566778899}" as the 16 bytes on the wire: the
// 32-bit and the two 16-bit fields little-endian, then eight bytes in order.
Bytes GuidBytes(const std::string& text) {
  unsigned a = 0, b = 0, c = 0, d[8] = {};
  // The widths split the unbroken digits into single bytes. "{0a0b0c0d-1a1b-2a2b-3a3b-...}" leaves
  // a = 0x0a0b0c0d, which Put32 then writes as 0d 0c 0b 0a, while 3a 3b stay in reading order.
  // Fields the text does not reach keep their zero.
  std::sscanf(text.c_str(), "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}", &a, &b, &c, &d[0], &d[1], &d[2], &d[3], &d[4],
              &d[5], &d[6], &d[7]);
  Bytes out;
  Put32(&out, a);
  Put16(&out, static_cast<uint16_t>(b));
  Put16(&out, static_cast<uint16_t>(c));
  for (unsigned x : d) out.push_back(static_cast<uint8_t>(x));
  return out;
}

GUID ToGuid(const std::string& text) {
  const Bytes b = GuidBytes(text);
  GUID g;
  // The wire bytes can be copied straight into the structure because its integer fields are
  // little-endian in memory as well; this holds on a little-endian machine.
  std::memcpy(&g, b.data(), 16);
  return g;
}

Bytes Frame(const std::string& text) {
  // The leading 0 is the flag for plain text, so the server parses the rest as it stands. Tests
  // that need a compressed or a bad flag build their bytes themselves.
  Bytes f{0};
  PutRaw(&f, text);
  return f;
}

// The text of a received frame (flag 0 plain, 1 zlib).
std::string Unframe(const Bytes& f) {
  // Problems come back as bracketed marker texts instead of failing here, so the comparison in the
  // calling test fails and shows what arrived.
  if (f.empty()) return "(none)";
  if (f[0] == 0) return std::string(f.begin() + 1, f.end());
  if (f[0] != 1) return "(bad flag)";
  std::vector<Bytef> out(65536);
  // n goes in as the room in the buffer and comes out as the length of the text. A text above
  // 65,536 bytes does not fit and ends as "(bad zlib)".
  uLongf n = out.size();
  if (uncompress(out.data(), &n, f.data() + 1, f.size() - 1) != Z_OK) return "(bad zlib)";
  return std::string(out.begin(), out.begin() + n);
}

// Builds a child exactly as TinyXML prints it, with the space before the slash, so joined pieces
// can be compared with a whole reply. The value is not escaped and must not hold quotes,
// ampersands or angle brackets.
std::string Val(const char* key, const std::string& value) {
  return std::string("<") + key + " val=\"" + value + "\" />";
}

// The "val" of a child of the reply's "cmd".
std::string ReplyVal(const std::string& text, const char* key) {
  TiXmlDocument doc;
  doc.Parse(text.c_str());
  const TiXmlElement* cmd = doc.RootElement();
  const TiXmlElement* child = cmd != nullptr ? cmd->FirstChildElement(key) : nullptr;
  const char* v = child != nullptr ? child->Attribute("val") : nullptr;
  // A missing child or attribute gives "(absent)", which differs from a value that is present but
  // empty. The result is copied into a string before doc, which owns v, is destroyed.
  return v != nullptr ? v : "(absent)";
}

// The i / 301 term keeps the pattern from repeating every 256 bytes. With seed 0, byte 0 is 0 but
// byte 49152 is 163, because 49152 * 7 is a multiple of 256 and 49152 / 301 is 163. A chunk stored
// at another chunk's offset therefore shows up in a comparison.
std::string Pattern(size_t n, int seed = 0) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 301 + seed) & 0xff);
  return s;
}

// The whole input is handed over at once and only the output is taken in pieces. A cut stream runs
// out of input, so inflate returns something other than Z_OK and the result is "(broken)" instead
// of the part that could be read.
std::string Inflate(const std::string& gz) {
  z_stream zs{};
  inflateInit2(&zs, 15 + 16);
  std::string out;
  std::vector<unsigned char> buf(65536);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  zs.avail_in = static_cast<uInt>(gz.size());
  int r = Z_OK;
  while (r == Z_OK) {
    zs.next_out = buf.data();
    zs.avail_out = static_cast<uInt>(buf.size());
    r = inflate(&zs, Z_NO_FLUSH);
    out.append(reinterpret_cast<char*>(buf.data()), buf.size() - zs.avail_out);
  }
  inflateEnd(&zs);
  return r == Z_STREAM_END ? out : "(broken)";
}

// Both logins name room 77 and the password that SetUp puts into the options, and differ in the
// user node and the name. The server numbers user nodes as it first sees them, so where A logs in
// before B they get 1001 and 1002.
const char kLoginA[] =
    "<cmd id=\"8700\" ver=\"0\"><RoomNodeID val=\"node-7\" /><TerminalType val=\"3\" /><RoomID val=\"77\" />"
    "<LoginNameType val=\"0\" /><UserNodeID val=\"user-a\" /><UserName val=\"Ann\" /><RoomPassword val=\"pw\" /></cmd>";
const char kLoginB[] =
    "<cmd id=\"8700\" ver=\"0\"><RoomNodeID val=\"node-7\" /><TerminalType val=\"3\" /><RoomID val=\"77\" />"
    "<LoginNameType val=\"0\" /><UserNodeID val=\"user-b\" /><UserName val=\"Bob\" /><RoomPassword val=\"pw\" /></cmd>";

// Holds one server and two raw clients, one per port, and builds requests byte by byte. SetUp
// leaves the server stopped so that a test can still change options_ before it calls Start. The
// message builders return bytes without sending them; Grant, UploadControl, UploadChannel and
// FinishUpload do send, and follow one another in that order for an upload, with a SendReq between
// the second and the third.
class FileServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(factory_.ok());
    ASSERT_TRUE(list_.ok());
    ASSERT_TRUE(file_.ok());
    options_.storeFolder = home_.path() + "store";
    options_.roomPassword = "pw";
  }
  void Start() { ASSERT_TRUE(server_.Start(options_)); }

  // The link is asked for at each open because the ports are left at 0 in the options, so the real
  // ones are known only once the server runs.
  uint16_t OpenList() { return list_.OpenApp(server_.ListLink(), options_.listAppId); }
  uint16_t OpenFile() { return file_.OpenApp(server_.FileLink(), options_.fileAppId); }
  std::string ListNext(uint16_t sid) { return Unframe(list_.Next(sid)); }
  // A logged-in list session.
  uint16_t LoggedIn(const char* login) {
    const uint16_t sid = OpenList();
    EXPECT_NE(sid, 0);
    list_.Send(sid, Frame(login));
    // Reading the reply here also takes it out of the queue, so the next ListNext of the test sees
    // the answer to its own request.
    EXPECT_EQ(ReplyVal(ListNext(sid), "Result"), "0");
    return sid;
  }

  // A stored file's RecvLogin, by hand.
  Bytes RecvLogin(uint32_t user, uint32_t check, const std::string& guid) {
    // The message is 28 bytes: id, a zero word, user, check code and the 16 GUID bytes.
    // MalformedInputIsDroppedAndTheServerGoesOn cuts the last of them to get a login of the wrong
    // length.
    Bytes b;
    Put16(&b, 0x1401);
    Put16(&b, 0);
    Put32(&b, user);
    Put32(&b, check);
    const Bytes g = GuidBytes(guid);
    b.insert(b.end(), g.begin(), g.end());
    return b;
  }
  // Twelve bytes that open a channel: 0x1420 for an upload and 0x1421 for a download. Channel and
  // token must be the pair from the SendRep or RecvRep; another token makes the server close the
  // session.
  Bytes Start(uint16_t id, uint32_t channel, uint32_t token) {
    Bytes b;
    Put16(&b, id);
    b.push_back(1);
    b.push_back(0);
    Put32(&b, channel);
    Put32(&b, token);
    return b;
  }
  // Serves SendOK (0x1423) and RecvOK (0x1424), which differ in the id alone. The side that sent
  // the data writes the first and the side that took it writes the second.
  Bytes Msg6(uint16_t id, uint32_t channel) {
    Bytes b;
    Put16(&b, id);
    Put32(&b, channel);
    return b;
  }
  // The same message goes both ways: tests send it to ask for download data, and compare it with
  // what the server sends when it asks for upload data.
  Bytes Seek(uint32_t channel, uint32_t offset) {
    Bytes b;
    Put16(&b, 0x1422);
    Put32(&b, channel);
    Put32(&b, offset);
    return b;
  }
  // SendLogin by hand: 36 bytes, then the display name with its zero when
  // there is one.
  Bytes SendLogin(uint32_t user, uint32_t check, const std::string& guid, uint32_t total, uint16_t subFiles,
                  const std::string& display = "") {
    Bytes b;
    Put16(&b, 0x1400);
    Put16(&b, 0);
    Put32(&b, user);
    Put32(&b, check);
    const Bytes g = GuidBytes(guid);
    b.insert(b.end(), g.begin(), g.end());
    Put32(&b, total);
    Put16(&b, subFiles);
    // No name is a count of 0 with nothing behind it, unlike SendReq, where an empty name would
    // still have a count of 1 and its zero. With "a.txt" the count is 6 and the message 42 bytes.
    if (display.empty()) {
      Put16(&b, 0);
    } else {
      Put16(&b, static_cast<uint16_t>(display.size() + 1));
      PutRaw(&b, display);
      b.push_back(0);
    }
    return b;
  }
  // SendReq of sub-file 0 by hand.
  Bytes SendReq(uint32_t size, uint8_t compressed, uint8_t main, const std::string& name) {
    // Twelve fixed bytes, then the name with its zero, so "a.txt" gives 18. For a compressed
    // sub-file the size is that of the gzip stream, not of the plain content.
    Bytes b;
    Put16(&b, 0x1404);
    Put16(&b, 0);
    Put32(&b, size);
    b.push_back(compressed);
    b.push_back(main);
    Put16(&b, static_cast<uint16_t>(name.size() + 1));
    PutRaw(&b, name);
    b.push_back(0);
    return b;
  }
  // A 14-byte head, then the data. The offset is counted from the start of the sub-file, so the
  // second chunk of a large one carries 49152.
  Bytes FileData(uint32_t channel, uint32_t offset, const std::string& bytes) {
    Bytes b;
    Put16(&b, 0x1425);
    Put32(&b, channel);
    Put32(&b, offset);
    Put32(&b, static_cast<uint32_t>(bytes.size()));
    PutRaw(&b, bytes);
    return b;
  }
  // The list's download request (8713) for a stored file.
  std::string RecvFileReq(const std::string& guid, uint32_t check) {
    return "<cmd id=\"8713\">" + Val("Guid", guid) + Val("CheckCode", std::to_string(check)) + Val("SrvAppID", "0") +
           Val("SrvAddrLink", "") + "</cmd>";
  }

  // Asks the list server for an upload (8702 with the Guid and `more`);
  // answers the check code.
  uint32_t Grant(uint16_t list, const std::string& guid, const std::string& more = "") {
    list_.Send(list, Frame("<cmd id=\"8702\">" + Val("Guid", guid) + more + "</cmd>"));
    // Taking the check code from the reply also consumes the 8802. If the reply has no such value,
    // stoul throws on "(absent)" and the test ends there.
    return static_cast<uint32_t>(std::stoul(ReplyVal(ListNext(list), "CheckCode")));
  }
  // An upload's control session logged in for a granted file; 0 when the
  // login is not accepted.
  uint16_t UploadControl(const std::string& guid, uint32_t check, uint32_t total, uint16_t subFiles = 1) {
    // The announced total and number of sub-files are not checked against later messages here;
    // they matter to a test that reads them back, as a waiting download login does. The session
    // must stay open, since the SendReq messages of the upload go over it.
    const uint16_t control = OpenFile();
    file_.Send(control, SendLogin(1001, check, guid, total, subFiles));
    const Bytes rep = file_.Next(control);
    EXPECT_TRUE(rep.size() >= 4 && Get16(rep, 2) == 0) << "upload login refused";
    return rep.size() >= 4 && Get16(rep, 2) == 0 ? control : 0;
  }
  // A download's control session, logged in.
  uint16_t DownloadControl(const std::string& guid) {
    const uint16_t control = OpenFile();
    // The check code is asked from the server itself, so the file must already be in the store.
    file_.Send(control, RecvLogin(1001, server_.CheckCodeOf(guid), guid));
    EXPECT_EQ(Get16(file_.Next(control), 2), 0);
    return control;
  }
  // An upload's channel started with the SendRep's channel and token: the
  // server asks for the data from 0.
  uint16_t UploadChannel(uint32_t channel, uint32_t token) {
    const uint16_t data = OpenFile();
    file_.Send(data, Start(0x1420, channel, token));
    // A seek to 0 is expected, so this helper fits a sub-file of which the server holds nothing
    // yet. A resumed upload would be asked for from a later offset.
    EXPECT_EQ(file_.Next(data), Seek(channel, 0));
    return data;
  }
  // SendOK on an upload's channel is answered with RecvOK.
  void FinishUpload(uint16_t data, uint32_t channel) {
    file_.Send(data, Msg6(0x1423, channel));
    // RecvOK is the server's word that the sub-file is whole; if bytes were missing it would
    // answer with a FileSeek and the comparison would fail.
    EXPECT_EQ(file_.Next(data), Msg6(0x1424, channel));
  }

  // The order of these members matters: the server and both clients take the address of factory_,
  // so it has to be built before them and destroyed after them. The temporary folder is declared
  // first and so outlives the server that stores into it.
  testing_support::TempHome home_;
  testing_support::ServiceFactory factory_;
  FileServer::Options options_;
  FileServer server_{&factory_};
  RawSessionClient list_{&factory_, 0};
  RawSessionClient file_{&factory_, 0};
};

TEST_F(FileServerTest, LoginRepliesAreTheFixedTexts) {
  Start();
  const uint16_t a = OpenList();
  ASSERT_NE(a, 0);
  struct Case {
    std::string login;
    std::string reply;
  } cases[] = {
      {kLoginA, "<cmd id=\"8800\">" + Val("Result", "0") + Val("UserID", "1001") + Val("Right", "1") +
                    Val("EnableSaveFile", "1") + "</cmd>"},
      {kLoginB, "<cmd id=\"8800\">" + Val("Result", "0") + Val("UserID", "1002") + Val("Right", "1") +
                    Val("EnableSaveFile", "1") + "</cmd>"},
      // The same user node keeps its id; another room password is refused.
      {std::string(kLoginA).replace(std::string(kLoginA).find("val=\"pw\""), 8, "val=\"no\""),
       "<cmd id=\"8800\">" + Val("Result", "8449") + Val("UserID", "1001") + Val("Right", "1") +
           Val("EnableSaveFile", "1") + "</cmd>"},
  };
  // The cases depend on their order, because the server gives out ids as it meets new user nodes.
  // The third repeats A with another password: the result is 8449, which is 0x2101 or
  // kResultBadPassword, yet the id is still 1001.
  for (const Case& c : cases) {
    list_.Send(a, Frame(c.login));
    EXPECT_EQ(ListNext(a), c.reply);
  }
  // The same login zlib-compressed behind flag 1.
  std::vector<Bytef> z(1024);
  // zn goes in as the capacity of z and comes out as the compressed length, so just that many
  // bytes are put behind the flag.
  uLongf zn = z.size();
  ASSERT_EQ(compress(z.data(), &zn, reinterpret_cast<const Bytef*>(kLoginB), std::strlen(kLoginB)), Z_OK);
  Bytes zipped{1};
  zipped.insert(zipped.end(), z.begin(), z.begin() + zn);
  list_.Send(a, zipped);
  EXPECT_EQ(ReplyVal(ListNext(a), "UserID"), "1002");
  const auto logins = server_.Logins();
  // The refused login is recorded as well, which makes four. The has... flags tell a key that was
  // not sent from one sent with an empty value: kLoginA carries a room password but neither a user
  // password nor a server address.
  ASSERT_EQ(logins.size(), 4u);
  EXPECT_EQ(logins[0].roomId, 77);
  EXPECT_EQ(logins[0].userName, "Ann");
  EXPECT_TRUE(logins[0].hasRoomPassword);
  EXPECT_FALSE(logins[0].hasUserPassword);
  EXPECT_FALSE(logins[0].hasLoginServerAddr);
}

TEST_F(FileServerTest, AnUploadByHandIsStoredAndTheRoomHearsOfIt) {
  Start();
  const uint16_t a = LoggedIn(kLoginA);
  const uint16_t b = LoggedIn(kLoginB);
  const std::string guid = "{0a0b0c0d-1a1b-2a2b-3a3b-3c3d3e3f4041}";
  list_.Send(a, Frame("<cmd id=\"8702\">" + Val("Guid", guid) + Val("ExtName", "TXT") + Val("FileSize", "49153") +
                      Val("SaveInServer", "1") + Val("NeedConvert", "0") + Val("ConvertFormat", "") +
                      Val("ConvertDPIQuality", "0") + "</cmd>"));
  const std::string rep = ListNext(a);
  // The check code is the server's own choice, so it is lifted from the reply and put back into
  // the expected text; the rest of that text is fixed in advance.
  const std::string check = ReplyVal(rep, "CheckCode");
  EXPECT_EQ(rep, "<cmd id=\"8802\">" + Val("Guid", guid) + Val("Result", "0") + Val("CheckCode", check) +
                     Val("SrvAppID", std::to_string(options_.fileAppId)) + Val("SrvAddrLink", server_.FileLink()) +
                     "</cmd>");

  // SendLogin: 36 + n bytes, the display name counted with its zero.
  const uint16_t control = OpenFile();
  ASSERT_NE(control, 0);
  // 49153 is one byte more than a chunk, so the content must travel in two FileData messages.
  const Bytes login = SendLogin(1001, static_cast<uint32_t>(std::stoul(check)), guid, 49153, 1, "a.txt");
  ASSERT_EQ(login.size(), 42u);
  file_.Send(control, login);
  Bytes expect;
  Put16(&expect, 0x1410);
  Put16(&expect, 0);
  // The reply carries the prefix from the options followed by the GUID text, counted with its
  // zero.
  const std::string url = options_.urlPrefix + guid;
  Put16(&expect, static_cast<uint16_t>(url.size() + 1));
  PutRaw(&expect, url);
  expect.push_back(0);
  EXPECT_EQ(file_.Next(control), expect);

  // SendReq -> SendRep of exactly 14 bytes.
  const Bytes req = SendReq(49153, 0, 1, "a.txt");
  ASSERT_EQ(req.size(), 18u);
  file_.Send(control, req);
  const Bytes sendRep = file_.Next(control);
  ASSERT_EQ(sendRep.size(), 14u);
  EXPECT_EQ(Get16(sendRep, 0), 0x1414);
  EXPECT_EQ(Get16(sendRep, 2), 0);
  EXPECT_EQ(Get16(sendRep, 4), 0);
  // In a SendRep the result stands at 2, the index at 4, the channel at 6 and the token at 10. The
  // last two are chosen by the server and are needed to open the channel on a second session.
  const uint32_t channel = Get32(sendRep, 6), token = Get32(sendRep, 10);
  EXPECT_NE(channel, 0u);

  // The channel: SendStart -> FileSeek from 0; data; SendOK -> RecvOK.
  const uint16_t data = UploadChannel(channel, token);
  const std::string content = Pattern(49153);
  // Runs twice, for offsets 0 and 49152. The second substr yields a single byte, so that message
  // is 15 bytes long.
  for (uint32_t off = 0; off < content.size(); off += 49152) {
    const Bytes chunk = FileData(channel, off, content.substr(off, 49152));
    ASSERT_EQ(chunk.size(), 14u + std::min<size_t>(49152, content.size() - off));
    file_.Send(data, chunk);
  }
  FinishUpload(data, channel);
  // The wait comes before Upload is read, so the state checked below is that of the finished
  // upload.
  ASSERT_TRUE(server_.WaitForUpload(guid));
  const auto up = server_.Upload(guid);
  EXPECT_EQ(up->displayName, "a.txt");
  EXPECT_EQ(up->userId, 1001u);
  EXPECT_TRUE(up->subFiles[0].main);
  EXPECT_EQ(server_.StoredContent(guid, "a.txt"), content);

  // Taken into the list: 8803 to the asker, then 8804 with the entry to the
  // whole room, the asker included.
  const std::string item =
      Val("Guid", guid) + Val("GuidParent", "{00000000-0000-0000-0000-000000000000}") + Val("FileDisplayName", "A") +
      Val("FileName", "a") + Val("FileExName", "TXT") + Val("FileSize", "49153") + Val("CreatorID", "1001") +
      Val("FileType", "0") + Val("FileWidth", "0") + Val("FileHeight", "0") + Val("SubFileCount", "1") +
      Val("CheckCode", check) + Val("FileUrl", url) + Val("ServerAppID", std::to_string(options_.fileAppId)) +
      Val("ServerAddrLink", server_.FileLink());
  // The same item text is the request and the expected push, so the server has to give back each
  // field unchanged and in this order.
  list_.Send(a, Frame("<cmd id=\"8703\">" + item + "</cmd>"));
  EXPECT_EQ(ListNext(a), "<cmd id=\"8803\">" + Val("Guid", guid) + Val("Result", "0") + "</cmd>");
  EXPECT_EQ(ListNext(a), "<cmd id=\"8804\"><File>" + item + "</File></cmd>");
  // The other member of the room gets the entry as its next message, which shows that the 8803
  // went to the asker alone.
  EXPECT_EQ(ListNext(b), "<cmd id=\"8804\"><File>" + item + "</File></cmd>");
  ASSERT_EQ(server_.RoomFiles(77).size(), 1u);
}

TEST_F(FileServerTest, ADownloadByHandComesInChunksOf49152ThenSendOK) {
  Start();
  const std::string content = Pattern(49153, 3);
  FileServer::FileSpec spec;
  spec.displayName = "d";
  spec.subFiles = {{"sub/d.bin", content, true}};
  // The file is listed before anyone has joined room 77, so no 8804 is pushed and the first
  // message after the login is the answer to the download request.
  const std::string guid = server_.AddFile(spec, 77);
  const uint32_t check = server_.CheckCodeOf(guid);
  const uint16_t a = LoggedIn(kLoginA);
  list_.Send(a, Frame(RecvFileReq(guid, check)));
  EXPECT_EQ(ListNext(a), "<cmd id=\"8813\">" + Val("Guid", guid) + Val("Result", "0") +
                             Val("CheckCode", std::to_string(check)) +
                             Val("SrvAppID", std::to_string(options_.fileAppId)) +
                             Val("SrvAddrLink", server_.FileLink()) + "</cmd>");

  const uint16_t control = OpenFile();
  file_.Send(control, RecvLogin(1001, check, guid));
  Bytes expect;
  Put16(&expect, 0x1411);
  Put16(&expect, 0);
  // The total is the size of the one sub-file; then come the number of sub-files and the counted
  // URL.
  Put32(&expect, 49153);
  Put16(&expect, 1);
  const std::string url = options_.urlPrefix + guid;
  Put16(&expect, static_cast<uint16_t>(url.size() + 1));
  PutRaw(&expect, url);
  expect.push_back(0);
  EXPECT_EQ(file_.Next(control), expect);

  Bytes req;
  Put16(&req, 0x1405);
  Put16(&req, 0);
  file_.Send(control, req);
  const Bytes rep = file_.Next(control);
  // 22 fixed bytes and the 10 of "sub/d.bin" with its zero. Compared with a SendRep, the size, the
  // two flags and the name follow the token.
  ASSERT_EQ(rep.size(), 22u + 10u);
  EXPECT_EQ(Get16(rep, 0), 0x1415);
  EXPECT_EQ(Get16(rep, 2), 0);
  EXPECT_EQ(Get16(rep, 4), 0);
  const uint32_t channel = Get32(rep, 6), token = Get32(rep, 10);
  EXPECT_EQ(Get32(rep, 14), 49153u);
  EXPECT_EQ(rep[18], 0);  // plain
  EXPECT_EQ(rep[19], 1);  // main
  EXPECT_EQ(Get16(rep, 20), 10);
  // The explicit length keeps the closing zero in the expected string; without it the literal
  // would stop before the zero and the comparison would fail.
  EXPECT_EQ(std::string(rep.begin() + 22, rep.end()), std::string("sub/d.bin\0", 10));

  const uint16_t data = OpenFile();
  file_.Send(data, Start(0x1421, channel, token));
  // Opening a download channel brings no data by itself in this exchange: the client names the
  // offset it wants, here 0, and the chunks follow.
  file_.Send(data, Seek(channel, 0));
  // Three messages are due: 49152 bytes, the one byte left over, and SendOK right behind the data.
  const auto got = file_.Take(data, 3);
  ASSERT_EQ(got.size(), 3u);
  ASSERT_EQ(got[0].size(), 14u + 49152u);
  EXPECT_EQ(Get16(got[0], 0), 0x1425);
  EXPECT_EQ(Get32(got[0], 2), channel);
  EXPECT_EQ(Get32(got[0], 6), 0u);
  EXPECT_EQ(Get32(got[0], 10), 49152u);
  EXPECT_EQ(std::string(got[0].begin() + 14, got[0].end()), content.substr(0, 49152));
  ASSERT_EQ(got[1].size(), 15u);
  EXPECT_EQ(Get32(got[1], 6), 49152u);
  EXPECT_EQ(got[1][14], static_cast<uint8_t>(content[49152]));
  EXPECT_EQ(got[2], Msg6(0x1423, channel));
  file_.Send(data, Msg6(0x1424, channel));
  // RecvOK gets no answer, so the test polls the server's state until it has been taken in.
  EXPECT_TRUE(server_.WaitFor([&] {
    const auto d = server_.Downloads(guid);
    return d.size() == 1 && d[0].recvOk;
  }));
}

TEST_F(FileServerTest, ScriptedResultsReplaceTheServersOwn) {
  Start();
  FileServer::FileSpec spec;
  spec.subFiles = {{"x", "xyz"}};
  const std::string guid = server_.AddFile(spec);
  const uint32_t check = server_.CheckCodeOf(guid);
  // The script covers the next two RecvReps for sub-file 0 and then runs out. The empty key on the
  // next line matches any GUID, and its default count makes it last for one reply.
  server_.ScriptResult(0x1415, guid, 0x2007, 2, 0);
  server_.ScriptResult(8813, "", 0x2005);
  const uint16_t a = LoggedIn(kLoginA);
  // Download answers: the script once, then the server's own.
  const std::string ask = RecvFileReq(guid, check);
  list_.Send(a, Frame(ask));
  // 8197 is 0x2005. A scripted refusal carries the GUID and the result, without check code, app id
  // or link.
  EXPECT_EQ(ListNext(a), "<cmd id=\"8813\">" + Val("Guid", guid) + Val("Result", "8197") + "</cmd>");
  list_.Send(a, Frame(ask));
  EXPECT_EQ(ReplyVal(ListNext(a), "Result"), "0");
  // A wrong check code and an unknown GUID are the server's refusals.
  list_.Send(a, Frame("<cmd id=\"8713\">" + Val("Guid", guid) + Val("CheckCode", "1") + "</cmd>"));
  EXPECT_EQ(ReplyVal(ListNext(a), "Result"), std::to_string(FileServer::kResultBadCheck));
  const std::string other = FileServer::NewGuid();
  list_.Send(a, Frame("<cmd id=\"8713\">" + Val("Guid", other) + Val("CheckCode", "1") + "</cmd>"));
  EXPECT_EQ(ReplyVal(ListNext(a), "Result"), std::to_string(FileServer::kResultUnknownFile));

  // RecvLogin with a wrong check code: 0x1003, no total, no URL (n = 1).
  const uint16_t bad = OpenFile();
  file_.Send(bad, RecvLogin(1, check + 1, guid));
  // The 13 bytes are the id 0x1411, the result 0x1003, a total and a count of zero, and an empty
  // URL written as the count 1 and its zero.
  EXPECT_EQ(file_.Next(bad), Bytes({0x11, 0x14, 0x03, 0x10, 0, 0, 0, 0, 0, 0, 1, 0, 0}));

  // 0x2007 twice for sub-file 0 (index and name kept, no channel), then a
  // channel.
  const uint16_t control = DownloadControl(guid);
  const Bytes req = {0x05, 0x14, 0, 0};
  // The result 0x2007 is followed by 16 zero bytes: index, channel, token, size and both flags.
  // The name "x" comes last with its count of 2.
  const Bytes later = {0x15, 0x14, 0x07, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 'x', 0};
  file_.Send(control, req);
  EXPECT_EQ(file_.Next(control), later);
  file_.Send(control, req);
  EXPECT_EQ(file_.Next(control), later);
  file_.Send(control, req);
  const Bytes rep = file_.Next(control);
  EXPECT_EQ(Get16(rep, 2), 0);
  // A channel other than 0 marks the first reply that can be used, since the two before it had 0
  // in its place.
  EXPECT_NE(Get32(rep, 6), 0u);
  // An index outside the file.
  file_.Send(control, Bytes{0x05, 0x14, 1, 0});
  EXPECT_EQ(Get16(file_.Next(control), 2), FileServer::kResultBadRequest);
}

// A file fetched while its upload is under way (a whiteboard names a picture
// as soon as the upload is granted): the list answers with the grant's check
// code, a receive login made before the uploader's waits for it, and the
// sub-file is "ask again later" until the upload is whole.
TEST_F(FileServerTest, AFileStillComingUpIsServedOnceWhole) {
  Start();
  const uint16_t a = LoggedIn(kLoginA);
  const uint16_t b = LoggedIn(kLoginB);
  const std::string guid = "{1a2b3c4d-0001-0002-0304-050607080910}";
  // The grant alone is enough for a download request: no byte has been uploaded and no upload
  // login made when the second user asks.
  const uint32_t check = Grant(a, guid);
  list_.Send(b, Frame(RecvFileReq(guid, check)));
  EXPECT_EQ(ListNext(b), "<cmd id=\"8813\">" + Val("Guid", guid) + Val("Result", "0") +
                             Val("CheckCode", std::to_string(check)) +
                             Val("SrvAppID", std::to_string(options_.fileAppId)) +
                             Val("SrvAddrLink", server_.FileLink()) + "</cmd>");
  list_.Send(b, Frame(RecvFileReq(guid, check + 1)));
  EXPECT_EQ(ReplyVal(ListNext(b), "Result"), std::to_string(FileServer::kResultBadCheck));

  // The receiver logs in first: no answer until the uploader has said what
  // it sends (3 bytes, one sub-file).
  const uint16_t down = OpenFile();
  file_.Send(down, RecvLogin(1002, check, guid));
  // Nothing may have arrived yet, as the total and the number of sub-files are unknown until the
  // uploader logs in.
  EXPECT_EQ(file_.Settled(down), 0u);
  const uint16_t up = UploadControl(guid, check, 3);
  ASSERT_NE(up, 0);
  Bytes login;
  Put16(&login, 0x1411);
  Put16(&login, 0);
  Put32(&login, 3);
  Put16(&login, 1);
  const std::string url = options_.urlPrefix + guid;
  Put16(&login, static_cast<uint16_t>(url.size() + 1));
  PutRaw(&login, url);
  login.push_back(0);
  // The waiting login is answered without being sent again, and with the figures from the
  // uploader's login: 3 bytes and 1 sub-file.
  EXPECT_EQ(file_.Next(down), login);

  // Before the sub-file is announced: no name; once announced: its name.
  const Bytes req = {0x05, 0x14, 0, 0};
  // The name is still unknown and so is an empty text: count 1 and its zero, which makes 23 bytes.
  Bytes later = {0x15, 0x14, 0x07, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0};
  file_.Send(down, req);
  EXPECT_EQ(file_.Next(down), later);
  file_.Send(up, SendReq(3, 0, 1, "p.png"));
  const Bytes sendRep = file_.Next(up);
  ASSERT_EQ(sendRep.size(), 14u);
  const uint32_t channel = Get32(sendRep, 6);
  const uint16_t data = UploadChannel(channel, Get32(sendRep, 10));
  file_.Send(data, FileData(channel, 0, "png"));
  // Keeps the first 20 bytes and replaces the name. Size and main flag stay 0 in this reply
  // although the uploader has announced 3 bytes and a main file. All of the data was sent just
  // above, but without SendOK the sub-file does not count as whole.
  later.resize(20);
  later.insert(later.end(), {6, 0, 'p', '.', 'p', 'n', 'g', 0});
  file_.Send(down, req);
  EXPECT_EQ(file_.Next(down), later);
  // An index outside the file is refused.
  file_.Send(down, Bytes{0x05, 0x14, 1, 0});
  EXPECT_EQ(Get16(file_.Next(down), 2), FileServer::kResultBadRequest);

  FinishUpload(data, channel);
  ASSERT_TRUE(server_.WaitForUpload(guid));
  // The same request on the same session now brings a channel, so the receiver need not log in
  // again after being told to wait.
  file_.Send(down, req);
  const Bytes rep = file_.Next(down);
  ASSERT_EQ(rep.size(), 22u + 6u);
  EXPECT_EQ(Get16(rep, 2), 0);
  EXPECT_NE(Get32(rep, 6), 0u);
  EXPECT_EQ(Get32(rep, 14), 3u);  // the stored size, not a size from before
  EXPECT_EQ(std::string(rep.begin() + 22, rep.end()), std::string("p.png\0", 6));
}

TEST_F(FileServerTest, MalformedInputIsDroppedAndTheServerGoesOn) {
  Start();
  const uint16_t a = OpenList();
  // A bad flag, a broken zlib stream, XML that is not a "cmd", a cut text.
  list_.Send(a, Bytes{7, '<', 'c'});
  list_.Send(a, Bytes{1, 0x78, 0x9c, 0x01});
  list_.Send(a, Frame("<other id=\"8700\" />"));
  list_.Send(a, Frame("<cmd id=\"8700\"><RoomID"));
  // The messages of a session are taken in order, so if the first reply is that of this login, the
  // four broken frames before it went unanswered and did not end the session.
  list_.Send(a, Frame(kLoginA));
  EXPECT_EQ(ReplyVal(ListNext(a), "Result"), "0");
  EXPECT_EQ(list_.Settled(a), 0u);

  FileServer::FileSpec spec;
  spec.subFiles = {{"x", "xyz"}};
  const std::string guid = server_.AddFile(spec);
  const uint16_t control = OpenFile();
  // 28 bytes less one, so the message length no longer fits the layout while its id is still
  // readable.
  Bytes cut = RecvLogin(1, server_.CheckCodeOf(guid), guid);
  cut.pop_back();
  file_.Send(control, cut);                                            // 27 bytes
  file_.Send(control, Bytes{0x05});                                    // shorter than an id
  file_.Send(control, Bytes{0x05, 0x14, 0, 0});                        // RecvReq before a login
  Bytes sendReq = {0x04, 0x14, 0, 0, 1, 0, 0, 0, 0, 0, 5, 0, 'a', 0};  // n does not add up
  file_.Send(control, sendReq);
  // A correct login comes last. Its reply being the first one shows that the session outlived the
  // messages above, and Settled then confirms that no late answer follows.
  file_.Send(control, RecvLogin(1, server_.CheckCodeOf(guid), guid));
  const Bytes rep = file_.Next(control);
  EXPECT_EQ(Get16(rep, 0), 0x1411);
  EXPECT_EQ(Get16(rep, 2), 0);
  EXPECT_EQ(file_.Settled(control), 0u);

  // A channel start with a token the server did not give closes the session.
  file_.Send(control, Bytes{0x05, 0x14, 0, 0});
  const Bytes recvRep = file_.Next(control);
  const uint16_t data = OpenFile();
  // The channel is right and the token is off by one, so the test shows that knowing the channel
  // is not enough to open it.
  file_.Send(data, Start(0x1421, Get32(recvRep, 6), Get32(recvRep, 10) + 1));
  EXPECT_TRUE(file_.WaitCode(data, SESSION_EVENT_CLOSED));
}

TEST_F(FileServerTest, UploadNamesLeavingTheirFolderAreRefused) {
  Start();
  const uint16_t a = LoggedIn(kLoginA);
  const std::string guid = FileServer::NewGuid();
  const uint32_t check = Grant(a, guid, Val("FileSize", "1"));
  // No display name: a login of 36 bytes.
  EXPECT_EQ(SendLogin(1001, check, guid, 3, 4).size(), 36u);
  const uint16_t control = UploadControl(guid, check, 3, 4);
  ASSERT_NE(control, 0);
  // These are the cases ConfinedName tells apart: a level "..", a leading slash, ".." deeper in
  // the name, an empty level, and a length of 1041 where 1040 is the most.
  const std::string names[] = {"../up.txt", "/etc/x", "a/../../b", "a//b", std::string(1041, 'n')};
  for (const std::string& name : names) {
    file_.Send(control, SendReq(1, 0, 0, name));
    const Bytes rep = file_.Next(control);
    // A refusal has the same 14 bytes as an acceptance, with channel 0. The loop reuses index 0
    // and the session, so one refused name must not block the next request.
    ASSERT_EQ(rep.size(), 14u) << name;
    EXPECT_EQ(Get16(rep, 2), FileServer::kResultBadRequest) << name;
    EXPECT_EQ(Get32(rep, 6), 0u) << name;
  }
  EXPECT_FALSE(testing_support::PathExists(home_.path() + "up.txt"));
}

TEST_F(FileServerTest, TheRoomHearsOfChangesAndScriptedCommandsReachTheirSessions) {
  Start();
  const uint16_t a = LoggedIn(kLoginA);
  // A file a test lists is pushed to the room at once.
  FileServer::FileSpec spec;
  spec.displayName = "Plan";
  // 100000 bytes are three chunks, so when the control session is dropped after the first one
  // further below, the download is still under way.
  spec.subFiles = {{"p.txt", Pattern(100000, 7)}};
  const std::string guid = server_.AddFile(spec, 77);
  const std::string pushed = ListNext(a);
  EXPECT_EQ(pushed.substr(0, 22), "<cmd id=\"8804\"><File><");
  // ReplyVal looks at the direct children of the root, while the values sit inside "File". Cutting
  // after "<File>" and putting "<cmd>" in front moves them up one level; they are read before the
  // parser meets the closing tag that no longer matches.
  EXPECT_EQ(ReplyVal("<cmd>" + pushed.substr(pushed.find("<File>") + 6), "FileDisplayName"), "Plan");

  // 0x2008: the server already holds the file; the reply names it as for 0.
  server_.ScriptResult(8802, guid, 0x2008);
  list_.Send(a, Frame("<cmd id=\"8702\">" + Val("Guid", guid) + "</cmd>"));
  const std::string held = ListNext(a);
  // 8200 is 0x2008. Unlike the scripted refusal of a download, this reply still carries the check
  // code.
  EXPECT_EQ(ReplyVal(held, "Result"), "8200");
  EXPECT_EQ(ReplyVal(held, "CheckCode"), std::to_string(server_.CheckCodeOf(guid)));

  // A cancelled upload is no longer accepted by the file server.
  const std::string other = FileServer::NewGuid();
  const uint32_t check = Grant(a, other);
  list_.Send(a, Frame("<cmd id=\"8716\">" + Val("Guid", other) + "</cmd>"));
  // The cancel has no reply, and the next login goes over another connection that could overtake
  // it. Waiting for the flag makes sure that the grant is gone before the login arrives.
  ASSERT_TRUE(server_.WaitFor([&] { return server_.Upload(other)->cancelled; }));
  const uint16_t up = OpenFile();
  file_.Send(up, SendLogin(1001, check, other, 1, 1));
  // Seven bytes: the id 0x1410, the result 0x1003, and an empty URL as the count 1 and its zero.
  EXPECT_EQ(file_.Next(up), Bytes({0x10, 0x14, 0x03, 0x10, 1, 0, 0}));

  // Bye from the server on the download's control session.
  const uint16_t control = DownloadControl(guid);
  EXPECT_TRUE(server_.SendBye(guid));
  EXPECT_EQ(file_.Next(control), Bytes({0x02, 0x14, 0, 0}));

  // The control session dropped once the first chunk went out.
  server_.ScriptDrop(guid, FileServer::DropWhere::kControl, 1);
  file_.Send(control, Bytes{0x05, 0x14, 0, 0});
  const Bytes rep = file_.Next(control);
  const uint16_t data = OpenFile();
  file_.Send(data, Start(0x1421, Get32(rep, 6), Get32(rep, 10)));
  file_.Send(data, Seek(Get32(rep, 6), 0));
  // The drop hits the control session of the transfer and must leave the data session open, which
  // the next line checks.
  EXPECT_TRUE(file_.WaitCode(control, SESSION_EVENT_CLOSED));
  EXPECT_FALSE(file_.HasCode(data, SESSION_EVENT_CLOSED));

  // Deleting the file: the answer, then the room hears of it.
  list_.Send(a, Frame("<cmd id=\"8705\">" + Val("Guid", guid) + "</cmd>"));
  EXPECT_EQ(ListNext(a), "<cmd id=\"8805\">" + Val("Guid", guid) + Val("Result", "0") + "</cmd>");
  EXPECT_EQ(ListNext(a), "<cmd id=\"8806\">" + Val("Guid", guid) + "</cmd>");
  EXPECT_TRUE(server_.RoomFiles(77).empty());
}

TEST_F(FileServerTest, WithoutAScriptAConvertedUploadGetsOneReportNamingTheStoredFile) {
  Start();
  const uint16_t a = LoggedIn(kLoginA);
  const std::string guid = FileServer::NewGuid();
  const std::string check = std::to_string(Grant(a, guid, Val("ExtName", "DOC") + Val("NeedConvert", "1")));
  // The total of 3 matches the three bytes "abc" sent below, and the default report gives the same
  // size back.
  const uint16_t control = UploadControl(guid, static_cast<uint32_t>(std::stoul(check)), 3);
  ASSERT_NE(control, 0);
  const Bytes req = SendReq(3, 0, 1, "d");
  ASSERT_EQ(req, Bytes({0x04, 0x14, 0, 0, 3, 0, 0, 0, 0, 1, 2, 0, 'd', 0}));
  file_.Send(control, req);
  const Bytes rep = file_.Next(control);
  const uint16_t data = UploadChannel(Get32(rep, 6), Get32(rep, 10));
  file_.Send(data, FileData(Get32(rep, 6), 0, "abc"));
  FinishUpload(data, Get32(rep, 6));
  const std::string link = server_.FileLink();
  // The report uses the grant's check code and the extension from the request. FileUrl and
  // ServerAddrLink hold the same link, that of the file server.
  EXPECT_EQ(ListNext(a), "<cmd id=\"8815\">" + Val("Guid", guid) + Val("ConvertStatus", "2") + Val("RemainTime", "0") +
                             Val("FileSize", "3") + Val("SubFileCount", "1") + Val("FileWidth", "0") +
                             Val("FileHeight", "0") + Val("CheckCode", check) + Val("QueueFiles", "0") +
                             Val("ServerAppID", std::to_string(options_.fileAppId)) + Val("ServerAddrLink", link) +
                             Val("FileUrl", link) + Val("FileExName", "DOC") + "</cmd>");
  EXPECT_EQ(server_.StoredContent(guid, "d"), "abc");
  // With no script there is one report and no more, so nothing may be waiting after it has been
  // read.
  EXPECT_EQ(list_.Settled(a), 0u);
}

// ---- the client's own pieces against the server ----

class FileServerClientTest : public FileServerTest {
 protected:
  void SetUp() override {
    // A session the server drops ends after a short reconnect window.
    SetSessionTimes(testing_support::ShortReconnectWindow());
    FileServerTest::SetUp();
    // The manager is counted through its non-delegating methods, so the reference taken on the
    // next line is given back in TearDown with NonDelegatingRelease.
    sm_ = new CWSessionManager(nullptr, nullptr);
    sm_->NonDelegatingAddRef();
    ASSERT_EQ(S_OK, Sm()->Start(&factory_, 0));
    ASSERT_EQ(S_OK, factory_.QueryInterface(IID_IMemoryAllocator, reinterpret_cast<void**>(&allocator_)));
    runner_.SetServices(Sm(), allocator_);
  }
  void TearDown() override {
    // TearDown also runs when SetUp stopped at a failed assertion, so both pointers are tested
    // first. The runner's session is closed before the manager stops, and the manager is released
    // last.
    if (sm_ != nullptr) {
      runner_.CloseSession();
      Sm()->Stop();
      sm_->NonDelegatingRelease();
    }
    if (allocator_ != nullptr) allocator_->Release();
    // The times are set through a free function and would outlast this fixture, so the defaults
    // are put back for the tests that follow.
    SetSessionTimes(SessionTimes{});
  }
  ISessionManager* Sm() { return static_cast<ISessionManager*>(sm_); }

  // Runs one channel on a session of its own to its end; answers the report.
  uint32_t Run(CFileChannel* channel, bool send, const std::string& path, uint32_t size, uint32_t id, uint32_t token) {
    // A channel that hangs ends the wait after 30 seconds. The report is kept first, then the
    // channel is closed and the session after it, so that the next Run starts on a new one.
    const uint32_t outcome = runner_.Run(channel, server_.FileLink(), options_.fileAppId, send, path, size, id, token,
                                         std::chrono::seconds(30));
    channel->Close();
    runner_.CloseSession();
    return outcome;
  }

  // A download's control session, logged in; answers (channel, token, size,
  // compressed) of sub-file 0.
  struct Rep {
    uint32_t channel = 0, token = 0, size = 0;
    bool compressed = false;
    std::string name;
  };
  Rep AskDownload(uint16_t control, const std::string& guid, uint16_t index = 0) {
    file_.Send(control, Bytes{0x05, 0x14, static_cast<uint8_t>(index), static_cast<uint8_t>(index >> 8)});
    const Bytes r = file_.Next(control);
    Rep rep;
    // A RecvRep is 22 bytes and a name of at least its zero, so anything below 23 cannot be read.
    // The caller then gets channel 0 and an empty name, and its own checks fail.
    if (r.size() < 23) return rep;
    rep.channel = Get32(r, 6);
    rep.token = Get32(r, 10);
    rep.size = Get32(r, 14);
    rep.compressed = r[18] != 0;
    rep.name = std::string(r.begin() + 22, r.end() - 1);
    return rep;
  }

  CWSessionManager* sm_ = nullptr;
  IMemoryAllocator* allocator_ = nullptr;
  testing_support::ChannelRunner runner_;
};

TEST_F(FileServerClientTest, ReceiveChannelsGetEverySubFileWholeAlsoOutOfOrderAndGzipped) {
  Start();
  FileServer::FileSpec spec;
  // 3 MiB are exactly 64 chunks, so the 17 bytes more make a short 65th. The other sub-files cover
  // a last chunk 5 bytes short, a gzip stream and an empty content.
  const std::string big = Pattern(3 * 1024 * 1024 + 17, 1);
  spec.subFiles = {{"big.bin", big},
                   {"three.bin", Pattern(3 * 49152 - 5, 2)},
                   {"z.txt", Pattern(200000, 9), false, true},
                   {"empty", ""}};
  const std::string guid = server_.AddFile(spec);
  server_.ScriptOutOfOrder(guid, 1);
  const uint16_t control = DownloadControl(guid);
  for (uint16_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const Rep rep = AskDownload(control, guid, i);
    EXPECT_EQ(rep.name, spec.subFiles[i].name);
    EXPECT_EQ(rep.compressed, i == 2);
    const std::string path = home_.path() + "in" + std::to_string(i);
    CFileRecvChannel channel;
    EXPECT_EQ(Run(&channel, false, path, rep.size, rep.channel, rep.token), kChannelReportFinished);
    const std::string got = testing_support::ReadFile(path);
    // The receive channel writes the bytes as they came, still compressed for sub-file 2, so the
    // test inflates that one itself before it compares.
    EXPECT_EQ(i == 2 ? Inflate(got) : got, spec.subFiles[i].content);
  }
  // The swapped chunks made the channel ask again from its own offset.
  ASSERT_TRUE(server_.WaitFor([&] {
    const auto d = server_.Downloads(guid);
    return d.size() == 4 && d[3].recvOk;
  }));
  const auto d = server_.Downloads(guid);
  EXPECT_EQ(d[1].seeks.front(), 0u);
  // The first seek is the normal start at 0. At least one more must follow, because the chunk that
  // arrived first did not fit the offset the client had reached.
  EXPECT_GE(d[1].seeks.size(), 2u);
  EXPECT_EQ(d[3].bytesSent, 0u);
  // The exact count shows that no chunk of the large sub-file was sent twice.
  EXPECT_EQ(d[0].bytesSent, big.size());
}

TEST_F(FileServerClientTest, AReceiveChannelDroppedMidwayFailsAndTheNextOneGetsTheWholeSubFile) {
  Start();
  FileServer::FileSpec spec;
  spec.subFiles = {{"r.bin", Pattern(500000, 6)}};
  const std::string guid = server_.AddFile(spec);
  // 200000 lies within the fifth chunk, well before the end at 500000. The drop works once, so the
  // second attempt runs through.
  server_.ScriptDrop(guid, FileServer::DropWhere::kChannel, 200000);
  const uint16_t control = DownloadControl(guid);
  const std::string path = home_.path() + "r.bin";
  Rep rep = AskDownload(control, guid);
  {
    CFileRecvChannel channel;
    EXPECT_EQ(Run(&channel, false, path, rep.size, rep.channel, rep.token), kChannelReportError);
    EXPECT_LT(testing_support::ReadFile(path).size(), 500000u);
  }
  // A dropped channel is not opened again: a new RecvReq on the same control session brings a new
  // channel and token. The second run writes to the same path, so the comparison also shows that
  // the partial file was dealt with.
  rep = AskDownload(control, guid);
  CFileRecvChannel again;
  EXPECT_EQ(Run(&again, false, path, rep.size, rep.channel, rep.token), kChannelReportFinished);
  EXPECT_EQ(testing_support::ReadFile(path), spec.subFiles[0].content);
}

// The client's own message reader takes every control reply the server writes.
class ControlCalls : public CFileControlMsgReader {
 public:
  bool OnBye(uint32_t, uint32_t, uint16_t) override { return Note("bye"); }
  bool OnSendLoginRep(uint32_t user, uint32_t file, uint16_t result, const char* url, uint16_t) override {
    return Note("sendlogin " + std::to_string(user) + " " + std::to_string(file) + " " + std::to_string(result) + " " +
                url);
  }
  bool OnRecvLoginRep(uint32_t, uint32_t, uint32_t total, uint16_t result, uint16_t count, const char* url,
                      uint16_t) override {
    return Note("recvlogin " + std::to_string(total) + " " + std::to_string(result) + " " + std::to_string(count) +
                " " + url);
  }
  bool OnSendRep(uint32_t, uint32_t, uint32_t channel, uint32_t, uint16_t index, uint16_t result, uint16_t) override {
    // The channel is the server's choice and cannot be predicted, so the note keeps just whether
    // there was one. The same is done for RecvRep.
    return Note("sendrep " + std::to_string(index) + " " + std::to_string(result) + " " + std::to_string(channel != 0));
  }
  bool OnRecvRep(uint32_t, uint32_t, uint32_t channel, uint32_t, const SubFileRecord& r, uint16_t result,
                 uint16_t) override {
    return Note("recvrep " + std::to_string(r.index) + " " + std::to_string(result) + " " + std::to_string(r.size) +
                " " + std::to_string(r.compressed) + " " + std::to_string(r.main) + " " + r.name + " " +
                std::to_string(channel != 0));
  }
  // Callbacks become lines of text in their order of arrival, so a test can compare the whole
  // exchange with one list.
  bool Note(const std::string& s) {
    calls.push_back(s);
    return true;
  }
  std::vector<std::string> calls;
};

TEST_F(FileServerClientTest, TheClientsMessageWritersAndReaderSpeakWithTheServer) {
  Start();
  FileServer::FileSpec spec;
  spec.subFiles = {{"ok/y.txt", "hello", true, true}, {"z", "zz"}};
  const std::string stored = server_.AddFile(spec);
  server_.ScriptSubFileName(stored, 1, "../z");
  const uint16_t a = LoggedIn(kLoginA);
  const std::string guid = FileServer::NewGuid();
  const uint32_t check = Grant(a, guid);

  ControlCalls calls;
  CFileMsgProcessor processor;
  processor.SetSessionManager(Sm());
  processor.SetReaders(&calls, nullptr);
  // The file id and the user set here come back as the two parameters of the session's events.
  // They reach the reader through ProcessMsg, which is why the first note below reads "1001 7".
  const auto session = [&](uint32_t fileId) {
    WBASE_NOTIFY none{};
    const uint16_t sid = Sm()->CreateSession(server_.FileLink().c_str(), 0, options_.fileAppId, &none);
    Sm()->SetSessionParam(sid, fileId, 1001);
    return sid;
  };
  // Hands the session's events to the processor until n calls were made.
  const auto pump = [&](uint16_t sid, size_t n, bool* created) {
    // Empties the event queue on each try and hands back each event it takes. Event 4097 sets the
    // flag and 4100 passes a message on. Because calls is shared by both sessions, n is the total
    // so far: the download session starts at 2, not at 0.
    return WaitUntil([&] {
      while (SESSION_EVENT2* e = Sm()->GetSessionEvent(sid)) {
        if (e->event == 4097) *created = true;
        if (e->event == 4100) processor.ProcessMsg(e->param1, e->param2, e->data, e->length, e->sessionId);
        Sm()->ReleaseSessionEvent(sid, e);
      }
      return *created && calls.calls.size() >= n;
    });
  };
  bool upCreated = false, downCreated = false;
  const uint16_t up = session(7);
  ASSERT_TRUE(pump(up, 0, &upCreated));
  ASSERT_EQ(S_OK, processor.WriteSendLoginReq(1001, check, ToGuid(guid), 5, 1, "n.txt", up));
  ASSERT_TRUE(pump(up, 1, &upCreated));
  SubFileRecord record{};
  record.size = 5;
  std::strcpy(record.name, "n.txt");
  ASSERT_EQ(S_OK, processor.WriteSendReq(record, up));
  ASSERT_TRUE(pump(up, 2, &upCreated));

  const uint16_t down = session(8);
  ASSERT_TRUE(pump(down, 2, &downCreated));
  ASSERT_EQ(S_OK, processor.WriteRecvLoginReq(1001, server_.CheckCodeOf(stored), ToGuid(stored), down));
  ASSERT_TRUE(pump(down, 3, &downCreated));
  ASSERT_EQ(S_OK, processor.WriteRecvReq(1, down));  // a name leaving the folder: dropped by the reader
  // Both requests are answered, the one for index 1 first. Its name "../z" makes the reader drop
  // the reply, so the pump waits for one more note and not two.
  ASSERT_EQ(S_OK, processor.WriteRecvReq(0, down));
  ASSERT_TRUE(pump(down, 4, &downCreated));
  const std::string gz = FileServer::Gzip("hello");
  // The total of the download login counts bytes as they travel: the gzip stream of "hello" plus
  // the two bytes of "zz".
  EXPECT_EQ(calls.calls, std::vector<std::string>({
                             "sendlogin 1001 7 0 " + options_.urlPrefix + guid,
                             "sendrep 0 0 1",
                             "recvlogin " + std::to_string(gz.size() + 2) + " 0 2 " + options_.urlPrefix + stored,
                             "recvrep 0 0 " + std::to_string(gz.size()) + " 1 1 ok/y.txt 1",
                         }));
  // Two replies left the server while one was noted, so the missing one was dropped on the
  // client's side.
  EXPECT_EQ(server_.Sent(0x1415, false).size(), 2u);
  Sm()->CloseSession(up);
  Sm()->CloseSession(down);
}

TEST_F(FileServerClientTest, HostileNamesAndAGzipBombReachTheClientAsScripted) {
  Start();
  FileServer::FileSpec spec;
  // The content is empty because the wire bytes are served in its place; the gzip flag makes the
  // server announce them as compressed.
  spec.subFiles = {{"ok.txt", "fine"}, {"bomb.bin", "", false, true, FileServer::GzipBomb(64ull << 20)}};
  const std::string guid = server_.AddFile(spec);
  const std::string hostile[] = {"../evil.txt", "/abs/evil", std::string(2000, 'L') + ".pdf", "link/x"};
  const uint16_t control = DownloadControl(guid);
  for (const std::string& name : hostile) {
    server_.ScriptSubFileName(guid, 0, name);
    EXPECT_EQ(AskDownload(control, guid, 0).name, name);
  }
  const Rep bomb = AskDownload(control, guid, 1);
  EXPECT_TRUE(bomb.compressed);
  // The size in the reply is that of the stream, below 1 MiB although it inflates to 64 MiB.
  // Making the bomb again gives the same length, so the next line can compare exactly.
  EXPECT_LT(bomb.size, 1u << 20);
  EXPECT_EQ(bomb.size, FileServer::GzipBomb(64ull << 20).size());
  // The store never used a served name as a path.
  EXPECT_FALSE(testing_support::PathExists(home_.path() + "evil.txt"));
}

TEST_F(FileServerClientTest, ASendChannelDroppedMidwayResumesWhereTheServerStands) {
  Start();
  const uint16_t a = LoggedIn(kLoginA);
  const std::string guid = FileServer::NewGuid();
  const std::string content = Pattern(400000, 5);
  const std::string path = home_.path() + "up.bin";
  ASSERT_TRUE(testing_support::WriteFile(path, content));
  const uint32_t check = Grant(a, guid, Val("FileSize", "400000"));

  // Control by hand on a raw session.
  const uint16_t control = UploadControl(guid, check, 400000);
  ASSERT_NE(control, 0);
  // Called once for each attempt: the second call repeats the request for the same sub-file and
  // brings the channel and token with which to go on.
  const auto sendReq = [&] {
    file_.Send(control, SendReq(400000, 0, 0, "up.bin"));
    return file_.Next(control);
  };
  server_.ScriptDrop(guid, FileServer::DropWhere::kChannel, 150000);
  Bytes rep = sendReq();
  {
    CFileSendChannel channel;
    EXPECT_EQ(Run(&channel, true, path, 400000, Get32(rep, 6), Get32(rep, 10)), kChannelReportError);
  }
  const auto part = server_.Upload(guid);
  ASSERT_TRUE(part.has_value());
  const uint32_t held = part->subFiles[0].received;
  // The drop comes once 150000 bytes have arrived, so at least that many are held. The exact
  // number depends on the chunk that crossed the mark and is kept for the comparison at the end.
  EXPECT_GE(held, 150000u);
  EXPECT_LT(held, 400000u);
  EXPECT_FALSE(part->subFiles[0].complete);

  rep = sendReq();
  CFileSendChannel again;
  EXPECT_EQ(Run(&again, true, path, 400000, Get32(rep, 6), Get32(rep, 10)), kChannelReportFinished);
  ASSERT_TRUE(server_.WaitForUpload(guid));
  EXPECT_EQ(server_.StoredContent(guid, "up.bin"), content);
  // The second channel was told to start where the server's copy ended.
  const auto seeks = server_.Sent(0x1422, false);
  // One seek per channel: the first at 0, the second at the number of bytes held when the first
  // channel broke. The offset stands at byte 6 of the message, behind id and channel.
  ASSERT_EQ(seeks.size(), 2u);
  EXPECT_EQ(Get32(seeks[1].bytes, 6), held);
}

TEST_F(FileServerClientTest, CompressedUploadsAreInflatedAndABombIsBounded) {
  // Has to be set before Start, which takes the options. With 1 MiB as the bound, the first
  // stream's 300000 bytes fit and the bomb's 8 MiB do not; the third stream is cut and never
  // reaches its end.
  options_.maxInflatedBytes = 1 << 20;
  Start();
  const uint16_t a = LoggedIn(kLoginA);
  const std::string plain = Pattern(300000, 4);
  struct Case {
    std::string wire;
    bool inflated;
  } cases[] = {{FileServer::Gzip(plain), true},
               {FileServer::GzipBomb(8u << 20), false},
               {FileServer::Gzip(plain).substr(0, 1000), false}};
  for (const Case& c : cases) {
    const std::string guid = FileServer::NewGuid();
    const std::string path = home_.path() + "wire.gz";
    ASSERT_TRUE(testing_support::WriteFile(path, c.wire));
    const uint16_t control = UploadControl(guid, Grant(a, guid), static_cast<uint32_t>(c.wire.size()));
    ASSERT_NE(control, 0);
    file_.Send(control, SendReq(static_cast<uint32_t>(c.wire.size()), 1, 0, "p.txt"));
    const Bytes rep = file_.Next(control);
    CFileSendChannel channel;
    // The transfer itself succeeds in all three cases, since the server counts the bytes as they
    // travel. Whether they can be inflated shows in inflateFailed alone.
    EXPECT_EQ(Run(&channel, true, path, static_cast<uint32_t>(c.wire.size()), Get32(rep, 6), Get32(rep, 10)),
              kChannelReportFinished);
    ASSERT_TRUE(server_.WaitForUpload(guid));
    const auto up = server_.Upload(guid);
    EXPECT_EQ(up->subFiles[0].inflateFailed, !c.inflated);
    struct stat st {};
    if (c.inflated) {
      EXPECT_EQ(server_.StoredContent(guid, "p.txt"), plain);
    } else {
      // Nothing half-inflated is left as the file's content.
      EXPECT_NE(::stat(up->subFiles[0].storedPath.c_str(), &st), 0);
    }
    file_.Close(control);
  }
}

// The list through the client's command codec.
class Reader : public IFileMgrMsgReader {
 public:
  bool OnLoginRep(uint32_t userId, uint16_t result, uint8_t, bool save) override {
    return Note("login " + std::to_string(userId) + " " + std::to_string(result) + " " + std::to_string(save));
  }
  bool OnSendFileRep(const GUID&, uint16_t result, uint32_t, uint16_t app, const char* link) override {
    // A reply without a link is noted as "-", so a null pointer is never added to the string.
    return Note("send " + std::to_string(result) + " " + std::to_string(app) + " " + (link ? link : "-"));
  }
  bool OnAddFileRep(const GUID&, uint16_t result) override { return Note("addrep " + std::to_string(result)); }
  bool OnAddFile(const FileListItem& i) override { return Note("file " + std::to_string(i.dwFileSize)); }
  bool OnDeleteFileRep(const GUID&, uint16_t r) override { return Note("delrep " + std::to_string(r)); }
  bool OnDeleteFile(const GUID&) override { return Note("deleted"); }
  bool OnAddDir(const FileListItem& d) override { return Note("dir " + std::to_string(d.dwCreatorID)); }
  bool OnDeleteDir(const GUID&) override { return Note("dirdeleted"); }
  bool OnAddDirRep(const GUID&, uint16_t r) override { return Note("dirrep " + std::to_string(r)); }
  bool OnDeleteDirRep(const GUID&, uint16_t r) override { return Note("deldirrep " + std::to_string(r)); }
  bool OnRenameFile(const GUID&, const wchar_t*, uint16_t r) override { return Note("rename " + std::to_string(r)); }
  bool OnMoveFile(const GUID&, const GUID&, uint16_t r) override { return Note("move " + std::to_string(r)); }
  bool OnConvertFile(const FileConvertState& s) override {
    return Note("convert " + std::to_string(s.dwConvertStatus) + " " + s.strFileUrl);
  }
  bool OnRecvFileRep(const GUID&, uint16_t r, uint32_t, uint16_t, const char*) override {
    return Note("recv " + std::to_string(r));
  }
  bool Note(const std::string& s) {
    std::lock_guard<std::mutex> g(m);
    calls.push_back(s);
    return true;
  }
  std::vector<std::string> Calls() {
    // Calls returns a copy made under the same lock that Note takes, so a test can read it while
    // callbacks may still add lines.
    std::lock_guard<std::mutex> g(m);
    return calls;
  }
  std::mutex m;
  std::vector<std::string> calls;
};

// A room's top folder (kind 4) and a folder in it go out with their kinds
// and parents, as the room's document list reads them.
TEST_F(FileServerTest, FoldersKeepTheirKindInTheRoomsList) {
  Start();
  // Both folders exist before anyone logs in, so the 8808 read below is the answer to the query
  // and not a push caused by AddDir.
  const std::string top = server_.AddDir(6, "Room files", "", "", 7, 4);
  const std::string sub = server_.AddDir(6, "Pictures", top, "", 7);
  const auto dirs = server_.RoomDirs(6);
  ASSERT_EQ(dirs.size(), 2u);
  EXPECT_EQ(dirs[0].type, 4);
  EXPECT_EQ(dirs[1].type, 0);
  EXPECT_EQ(dirs[1].parent, top);
  RawSessionClient c(&factory_, 0);
  const uint16_t sid = c.OpenApp(server_.ListLink(), options_.listAppId);
  ASSERT_NE(sid, 0);
  CFileMgrMsgProcessor processor;
  Reader reader;
  ASSERT_TRUE(processor.Init(c.Mgr(), &reader));
  processor.WriteLoginReq("n", 1, 6, 0, "u", L"Ulla", nullptr, "pw", sid);
  processor.WriteQueryFileListReq(sid);
  // The text is taken from the server's own records, so the client need not read its replies in
  // this test.
  ASSERT_TRUE(server_.WaitForSent(8808, true));
  const std::string text = server_.Sent(8808, true).back().text;
  const size_t first = text.find("<Guid val=\"" + top + "\" />");
  // The sub-folder's entry also holds the parent's GUID, but under "GuidParent". Searching for
  // "<Guid val=" therefore finds the entry of that folder itself.
  const size_t second = text.find("<Guid val=\"" + sub + "\" />");
  ASSERT_NE(first, std::string::npos) << text;
  ASSERT_NE(second, std::string::npos) << text;
  EXPECT_NE(text.find("<FileType val=\"4\" />", first), std::string::npos) << text;
  // Kind 4 has to appear between the two GUIDs, which ties it to the top folder and not to the one
  // after it.
  EXPECT_LT(text.find("<FileType val=\"4\" />", first), second) << text;
  EXPECT_NE(text.find("<GuidParent val=\"" + top + "\" />", second), std::string::npos) << text;
  EXPECT_NE(text.find("<FileType val=\"0\" />", second), std::string::npos) << text;
}

TEST_F(FileServerTest, TheClientCodecReadsTheListInPagesAndTheRoomsChanges) {
  Start();
  const std::string dir = server_.AddDir(5, "docs", "", "", 42);
  for (int i = 0; i < 150; ++i) {
    FileServer::FileSpec spec;
    spec.displayName = "file number " + std::to_string(i) + std::string(300, 'x');
    spec.parent = dir;
    // Each file is as long as its number, so the sizes noted by the reader show both which entry
    // came and in which order.
    spec.subFiles = {{"f", std::string(static_cast<size_t>(i), 'a')}};
    server_.AddFile(spec, 5);
  }
  RawSessionClient c(&factory_, 0);
  ISessionManager2* sm = c.Mgr();
  const uint16_t sid = c.OpenApp(server_.ListLink(), options_.listAppId);
  ASSERT_NE(sid, 0);
  Reader reader;
  CFileMgrMsgProcessor processor;
  ASSERT_TRUE(processor.Init(sm, &reader));
  // Takes the given number of frames and runs them through the codec. The replies stay queued in
  // the raw client until then, so a test decides when the reader sees them.
  const auto feed = [&](size_t frames) {
    for (const Bytes& f : c.Take(sid, frames)) processor.ProcessMsg(f.data(), static_cast<uint32_t>(f.size()));
  };
  processor.WriteLoginReq("n", 1, 5, 0, "u", L"Ulla", nullptr, "pw", sid);
  feed(1);
  processor.WriteQueryFileListReq(sid);
  // 150 entries of some 900 bytes each do not fit one frame.
  EXPECT_TRUE(WaitUntil([&] { return c.Settled(sid) >= 4; }));
  // The number of pages is not fixed here: whatever has arrived is fed, and the notes are counted
  // instead. About 135,000 bytes of text in pages below 60,000 make at least three, and the folder
  // list is one frame more.
  const size_t frames = c.Count(sid);
  feed(frames);
  const auto calls = reader.Calls();
  // One login, 150 files and one folder, in that order, because the files go out before the
  // folders.
  ASSERT_EQ(calls.size(), 1u + 150u + 1u);
  EXPECT_EQ(calls[0], "login 1001 0 1");
  EXPECT_EQ(calls[1], "file 0");
  EXPECT_EQ(calls[150], "file 149");
  EXPECT_EQ(calls[151], "dir 42");
  EXPECT_GE(server_.Sent(8804, true).size(), 2u);

  // A folder, its rename and removal, each heard by the room.
  const std::string sub = FileServer::NewGuid();
  FileListItem item{};
  item.guidFile = ToGuid(sub);
  item.guidParent = ToGuid(dir);
  std::wcscpy(item.strFileDisplayName, L"sub");
  processor.WriteAddDirReq(item, sid);
  processor.WriteRenameFileReq(ToGuid(sub), L"renamed", sid);
  // The target GUID is new and names no folder, so the move is refused and "sub" stays below
  // "docs". That is why the removal of "docs" takes it along.
  processor.WriteMoveFileReq(ToGuid(sub), ToGuid(FileServer::NewGuid()), sid);
  processor.WriteDeleteDirReq(ToGuid(dir), sid);
  // 8807 + 8808, 8811, 8812, 8809 + 150 x 8806 + 8810 (sub) + 8810 (docs).
  feed(2 + 1 + 1 + 1 + 150 + 2);
  const auto more = reader.Calls();
  // 157 notes follow the first 152: folder reply and folder, rename, refused move, removal reply,
  // then 150 files and two folders. The inner folder goes at 157, the files fill 158 to 307, and
  // "docs" itself comes last at 308.
  ASSERT_EQ(more.size(), 152u + 157u);
  EXPECT_EQ(more[152], "dirrep 0");
  EXPECT_EQ(more[153], "dir 0");
  EXPECT_EQ(more[154], "rename 0");
  EXPECT_EQ(more[155], "move " + std::to_string(FileServer::kResultBadRequest));
  EXPECT_EQ(more[156], "deldirrep 0");
  EXPECT_EQ(more[157], "dirdeleted");
  EXPECT_EQ(more[158], "deleted");
  EXPECT_EQ(more[307], "deleted");
  EXPECT_EQ(more[308], "dirdeleted");
  EXPECT_TRUE(server_.RoomFiles(5).empty());
  EXPECT_TRUE(server_.RoomDirs(5).empty());
  processor.ReleaseCodec();
}

TEST_F(FileServerTest, AConvertedUploadGetsItsReportsOnTheUploadersSession) {
  Start();
  const uint16_t a = LoggedIn(kLoginA);
  const std::string guid = FileServer::NewGuid();
  FileServer::ConvertReport queued;
  queued.status = 1;
  queued.queueFiles = 3;
  FileServer::ConvertReport done;
  done.status = 2;
  done.fileUrl = "TCP:127.0.0.1:1;";
  // The script is set before the upload is asked for, so it is in place when the data is complete
  // and the reports fall due.
  server_.ScriptConversion(guid, {queued, done});
  const uint32_t check =
      Grant(a, guid, Val("NeedConvert", "1") + Val("SaveInServer", "1") + Val("ConvertFormat", "png"));
  const uint16_t control = UploadControl(guid, check, 0);
  ASSERT_NE(control, 0);
  file_.Send(control, SendReq(0, 0, 0, "e"));
  const Bytes rep = file_.Next(control);
  const uint16_t data = UploadChannel(Get32(rep, 6), Get32(rep, 10));
  FinishUpload(data, Get32(rep, 6));  // an empty sub-file: SendOK at once
  const std::string r1 = ListNext(a), r2 = ListNext(a);
  EXPECT_EQ(ReplyVal(r1, "ConvertStatus"), "1");
  EXPECT_EQ(ReplyVal(r1, "QueueFiles"), "3");
  // The scripted report goes out with its own values, zeros included: SubFileCount is 0 although
  // the upload had one sub-file. The default report of the test above fills these from the stored
  // file instead.
  EXPECT_EQ(r2, "<cmd id=\"8815\">" + Val("Guid", guid) + Val("ConvertStatus", "2") + Val("RemainTime", "0") +
                    Val("FileSize", "0") + Val("SubFileCount", "0") + Val("FileWidth", "0") + Val("FileHeight", "0") +
                    Val("CheckCode", "0") + Val("QueueFiles", "0") + Val("ServerAppID", "0") +
                    Val("ServerAddrLink", "") + Val("FileUrl", "TCP:127.0.0.1:1;") + Val("FileExName", "") + "</cmd>");
  const auto up = server_.Upload(guid);
  EXPECT_TRUE(up->needConvert);
  EXPECT_EQ(up->convertFormat, "png");
}

}  // namespace

namespace {

using Events = testing_support::TransferEvents;

// Runs the client's complete sender and receiver in place of single channels, so logins, requests
// and retries are theirs. Both helpers wait for the transfer to end and answer its error code,
// where 0 means success.
class FileServerTransferTest : public FileServerClientTest {
 protected:
  // Answers the sender's error code (0 after FINISHED).
  uint32_t Upload(const std::string& guid, uint32_t check, const std::string& path, int32_t compress) {
    // The events are declared before the sender that reports to them, so they are destroyed after
    // it.
    Events ev;
    CFileSender sender;
    EXPECT_TRUE(sender.SetServices(Sm(), allocator_));
    sender.SetStagingRoot(home_.path().c_str());
    const WBASE_NOTIFY target = ev.Target();
    EXPECT_EQ(sender.Start(ToGuid(guid), 1, 1001, check, options_.fileAppId, server_.FileLink().c_str(), compress,
                           path.c_str(), nullptr, &target),
              S_OK);
    EXPECT_TRUE(WaitUntil([&] { return ev.Ended(); }, std::chrono::seconds(30)));
    // The error code is read before Stop, while the transfer still stands as it ended.
    const uint32_t error = sender.GetErrorCode();
    sender.Stop(true);
    return error;
  }
  uint32_t Download(const std::string& guid, const std::string& folder,
                    const FileTransferSettings& settings = FileTransferSettings()) {
    Events ev;
    CFileReceiver receiver;
    EXPECT_TRUE(receiver.SetServices(Sm(), allocator_));
    receiver.SetStagingRoot(home_.path().c_str());
    // The settings have to be in place before Start; this is how a test sets a lower limit for
    // inflated bytes.
    receiver.SetSettings(settings);
    const WBASE_NOTIFY target = ev.Target();
    EXPECT_EQ(receiver.Start(ToGuid(guid), 2, 1001, server_.CheckCodeOf(guid), options_.fileAppId,
                             server_.FileLink().c_str(), folder.c_str(), "", 0, &target),
              S_OK);
    EXPECT_TRUE(WaitUntil([&] { return ev.Ended(); }, std::chrono::seconds(30)));
    const uint32_t error = receiver.GetErrorCode();
    receiver.Stop(true);
    return error;
  }
};

TEST_F(FileServerTransferTest, AFolderTreeGoesUpAndComesBackByteIdentical) {
  Start();
  const uint16_t a = LoggedIn(kLoginA);
  const std::string root = home_.path() + "Tree";
  // The names mix upper and lower case and lie on three levels, and the largest file needs several
  // chunks.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"c.txt", Pattern(1000, 1)}, {"A/b.TXT", Pattern(70000, 2)}, {"A/B2/d.bin", Pattern(400000, 3)}};
  for (const auto& [name, content] : files) {
    const std::string path = root + "/" + name;
    ::mkdir(root.c_str(), 0700);
    ::mkdir((root + "/A").c_str(), 0700);
    ::mkdir((root + "/A/B2").c_str(), 0700);
    // The folders are made anew in each round and the result of mkdir is ignored, since from the
    // second round on they exist already.
    ASSERT_TRUE(testing_support::WriteFile(path, content));
  }
  const std::string guid = FileServer::NewGuid();
  ASSERT_EQ(Upload(guid, Grant(a, guid), root, 0), 0u);
  ASSERT_TRUE(server_.WaitForUpload(guid));
  // Names travel lower-cased: the files of a folder before its sub-folders.
  const auto up = server_.Upload(guid);
  ASSERT_EQ(up->subFiles.size(), 3u);
  EXPECT_EQ(server_.StoredContent(guid, "c.txt"), files[0].second);
  EXPECT_EQ(server_.StoredContent(guid, "a/b.txt"), files[1].second);
  EXPECT_EQ(server_.StoredContent(guid, "a/b2/d.bin"), files[2].second);

  const std::string back = home_.path() + "back/";
  // The files come back under the names the server stores, so the paths below are lower-case
  // although the source tree was not.
  ASSERT_EQ(Download(guid, back), 0u);
  EXPECT_EQ(testing_support::ReadFile(back + "c.txt"), files[0].second);
  EXPECT_EQ(testing_support::ReadFile(back + "a/b.txt"), files[1].second);
  EXPECT_EQ(testing_support::ReadFile(back + "a/b2/d.bin"), files[2].second);
}

TEST_F(FileServerTransferTest, GzipBothWaysAndABusyReplyMatchThePlainFile) {
  Start();
  const uint16_t a = LoggedIn(kLoginA);
  const std::string content = Pattern(300000, 8);
  const std::string path = home_.path() + "src/p.txt";
  ::mkdir((home_.path() + "src").c_str(), 0700);
  ASSERT_TRUE(testing_support::WriteFile(path, content));
  const std::string guid = FileServer::NewGuid();
  ASSERT_EQ(Upload(guid, Grant(a, guid), path, 1), 0u);
  ASSERT_TRUE(server_.WaitForUpload(guid));
  const auto up = server_.Upload(guid);
  EXPECT_TRUE(up->subFiles[0].compressed);
  EXPECT_FALSE(up->subFiles[0].inflateFailed);
  // The upload travelled as a gzip stream, yet the stored content equals the plain file, so it was
  // inflated when it was complete.
  EXPECT_EQ(server_.StoredContent(guid, "p.txt"), content);

  server_.SetGzipDownloads(guid, true);
  server_.ScriptResult(0x1415, guid, 0x2007, 1, 0);
  const std::string back = home_.path() + "back/";
  ASSERT_EQ(Download(guid, back), 0u);
  EXPECT_EQ(testing_support::ReadFile(back + "p.txt"), content);
  // The first request got the scripted 0x2007 and the second was served. The count also shows that
  // the receiver did not ask more often than needed.
  EXPECT_EQ(server_.Received(0x1405, false).size(), 2u);  // asked again after "later"
}

TEST_F(FileServerTransferTest, HostileNamesAndABombFailTheDownloadAndNothingLandsOutside) {
  Start();
  struct Case {
    std::string name;
    std::string wire;  // a gzip stream when not empty
    uint32_t error;
  } cases[] = {
      {"../evil.txt", "", 12},
      {"/tmp/evil-abs.txt", "", 12},
      {"ok/../../evil2.txt", "", 12},
      {"bomb.bin", FileServer::GzipBomb(16u << 20), 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileServer::FileSpec spec;
    // The gzip flag is set just for the case that brings its own stream; the others serve
    // "payload" as it is, so the name alone makes them fail.
    spec.subFiles = {{c.name, "payload", false, !c.wire.empty(), c.wire}};
    const std::string guid = server_.AddFile(spec);
    FileTransferSettings settings;
    // 1 MiB against the bomb's 16 MiB, so inflating has to stop at the receiver's limit.
    settings.maxDecompressedBytes = 1 << 20;
    // The target lies two folders deep, so "../evil.txt" would land in "in", still inside the
    // temporary folder, where the check at the end looks for it.
    EXPECT_EQ(Download(guid, home_.path() + "in/x/", settings), c.error);
  }
  // A name through a link the folder holds.
  ::mkdir((home_.path() + "outside").c_str(), 0700);
  // The link can be placed in "in/x" because the downloads above have made that folder.
  ASSERT_EQ(::symlink((home_.path() + "outside").c_str(), (home_.path() + "in/x/lnk").c_str()), 0);
  FileServer::FileSpec linked;
  linked.subFiles = {{"lnk/x.txt", "payload"}};
  // Any error will do here, unlike in the table; what counts is that nothing was written through
  // the link, which the next line checks.
  EXPECT_NE(Download(server_.AddFile(linked), home_.path() + "in/x/"), 0u);
  EXPECT_FALSE(testing_support::PathExists(home_.path() + "outside/x.txt"));
  EXPECT_FALSE(testing_support::PathExists(home_.path() + "in/evil.txt"));
  EXPECT_FALSE(testing_support::PathExists(home_.path() + "evil2.txt"));
  EXPECT_FALSE(testing_support::PathExists("/tmp/evil-abs.txt"));
}

}  // namespace
