// Feeds arbitrary bytes to the two readers of the file server's messages: the
// file transfer's binary packets (control and channel messages) and the file
// list's command frames (flag byte, plain or zlib XML). Each packet is an
// exact-size heap copy, so a read past it is caught; the readers hand what
// they accept to readers that check the texts they are given end inside.
#include <cstdint>
#include <cstring>
#include <vector>

#include "filetransfer/filemgrmsgprocessor.h"
#include "filetransfer/filemsgprocessor.h"
#include "filetransfer/subfilename.h"
#include "fuzzsupport.h"
#include "sessionmanager/sessionmanager.h"
#include "testing/inertsessionmanager.h"

namespace {

using fuzz_support::Check;

// Texts handed on must end within the packet; received names stay confined.
class CheckingReaders : public CFileControlMsgReader, public CFileDataMsgReader {
 public:
  // Half-open bounds of the packet in hand, set anew by the fuzz entry before each binary packet.
  // The object is static, so between runs they still point at the previous packet, which is
  // already freed.
  const uint8_t* begin = nullptr;
  const uint8_t* end = nullptr;
  // True only when the text starts in the packet and a zero byte follows before its end. In a
  // 10-byte packet, a text at offset 7 needs a zero among bytes 7 to 9; one at offset 10 fails
  // before anything is read.
  bool Inside(const char* text) {
    const auto* p = reinterpret_cast<const uint8_t*>(text);
    if (p < begin || p >= end) return false;
    return std::memchr(p, 0, static_cast<size_t>(end - p)) != nullptr;
  }
  bool OnBye(uint32_t, uint32_t, uint16_t) override { return true; }
  bool OnSendLoginRep(uint32_t, uint32_t, uint16_t, const char* url, uint16_t) override {
    Check(Inside(url));
    return true;
  }
  bool OnRecvLoginRep(uint32_t, uint32_t, uint32_t, uint16_t, uint16_t, const char* url, uint16_t) override {
    Check(Inside(url));
    return true;
  }
  bool OnSendRep(uint32_t, uint32_t, uint32_t, uint32_t, uint16_t, uint16_t, uint16_t) override { return true; }
  bool OnRecvRep(uint32_t, uint32_t, uint32_t, uint32_t, const SubFileRecord& r, uint16_t, uint16_t) override {
    // Termination is checked first because the confinement check takes the name as a C string.
    Check(std::memchr(r.name, 0, sizeof(r.name)) != nullptr);
    Check(IsConfinedSubFileName(r.name));
    return true;
  }
  bool OnSendOK(uint32_t, uint16_t) override { return true; }
  bool OnRecvOK(uint32_t, uint16_t) override { return true; }
  bool OnFileSeek(uint32_t, uint32_t, uint16_t) override { return true; }
  bool OnFileData(uint32_t, uint32_t, const uint8_t* data, uint32_t length, uint16_t) override {
    // An empty block may come with any pointer, even null. Otherwise the block may end exactly at
    // the packet's end, but not beyond it.
    Check(length == 0 || (data >= begin && data + length <= end));
    return true;
  }
};

// These texts sit in fixed arrays, so the checks look at a high index instead of packet bounds: a
// zero there means a read from the start stops there at the latest.
class NullListReader : public IFileMgrMsgReader {
 public:
  bool OnLoginRep(uint32_t, uint16_t, uint8_t, bool) override { return true; }
  bool OnSendFileRep(const GUID&, uint16_t, uint32_t, uint16_t, const char* link) override {
    // No link at all is accepted; a link given must be shorter than 512 characters.
    Check(link == nullptr || std::strlen(link) < 512);
    return true;
  }
  bool OnAddFileRep(const GUID&, uint16_t) override { return true; }
  bool OnAddFile(const FileListItem& i) override {
    Check(i.strFileDisplayName[1039] == 0 && i.strFileExName[15] == 0 && i.strFileUrl[511] == 0 &&
          i.strFileServerAddrLink[511] == 0);
    return true;
  }
  bool OnDeleteFileRep(const GUID&, uint16_t) override { return true; }
  bool OnDeleteFile(const GUID&) override { return true; }
  bool OnAddDir(const FileListItem& d) override {
    Check(d.strFileDisplayName[1039] == 0);
    return true;
  }
  bool OnDeleteDir(const GUID&) override { return true; }
  bool OnAddDirRep(const GUID&, uint16_t) override { return true; }
  bool OnDeleteDirRep(const GUID&, uint16_t) override { return true; }
  bool OnRenameFile(const GUID&, const wchar_t* name, uint16_t) override {
    Check(name != nullptr);
    return true;
  }
  bool OnMoveFile(const GUID&, const GUID&, uint16_t) override { return true; }
  bool OnConvertFile(const FileConvertState& s) override {
    Check(s.strFileUrl[511] == 0 && s.strServerAddrLink[511] == 0 && s.strFileExName[15] == 0);
    return true;
  }
  bool OnRecvFileRep(const GUID&, uint16_t, uint32_t, uint16_t, const char* link) override {
    Check(link == nullptr || std::strlen(link) < 512);
    return true;
  }
};

}  // namespace

// Bit 0 of the first byte picks the reader: even for binary packets, odd for list frames. That
// byte is not part of the packet, so a one-byte input tests an empty one.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 70000) return 0;
  static testing_support::InertSessionManager1 sessions;
  static CheckingReaders readers;
  static CFileMsgProcessor processor;
  processor.SetSessionManager(&sessions);
  processor.SetReaders(&readers, &readers);

  std::vector<uint8_t> packet(data + 1, data + size);
  if ((data[0] & 1) == 0) {
    // Must come before ProcessMsg, since the callbacks compare their pointers with these bounds.
    readers.begin = packet.data();
    readers.end = packet.data() + packet.size();
    // An empty vector's data() need not be null, so null is passed explicitly with length 0.
    processor.ProcessMsg(9, 7, packet.empty() ? nullptr : packet.data(), static_cast<uint32_t>(packet.size()), 1);
    return 0;
  }
  static NullListReader listReader;
  static testing_support::InertSessionManager listSessions;
  // Built and initialised once, then kept for the process; the session manager and reader it is
  // given are static too, so they outlive each run.
  static CFileMgrMsgProcessor* list = [] {
    auto* p = new CFileMgrMsgProcessor();
    p->Init(&listSessions, &listReader);
    return p;
  }();
  list->ProcessMsg(packet.empty() ? nullptr : packet.data(), static_cast<uint32_t>(packet.size()));
  return 0;
}
