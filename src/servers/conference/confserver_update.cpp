// The update server: raw "UPDT" requests on the shared port and the
// scripted answer.
#include "confserver_impl.h"

namespace servers::conference {

// With both versions equal to the client's own, neither is newer, so the client sees no update.
UpdateAnswer UpdateAnswer::UpToDate(const std::string& version) {
  UpdateAnswer a;
  a.newVersion = version;
  a.minVersion = version;
  return a;
}

UpdateAnswer UpdateAnswer::Optional(const std::string& newVersion, const std::string& minVersion,
                                    std::vector<std::string> urls) {
  UpdateAnswer a;
  a.newVersion = newVersion;
  a.minVersion = minVersion;
  a.downloadUrls = std::move(urls);
  return a;
}

// Builds the same answer as Optional. For a client at 2.0, a minVersion of 2.1 forces the update,
// while 1.9 with newVersion 2.1 leaves it optional.
UpdateAnswer UpdateAnswer::Forced(const std::string& newVersion, const std::string& minVersion,
                                  std::vector<std::string> urls) {
  return Optional(newVersion, minVersion, std::move(urls));
}

UpdateAnswer UpdateAnswer::Failure() {
  UpdateAnswer a;
  a.delivery = Delivery::kClose;
  return a;
}

namespace {

constexpr uint32_t kUpdateRequestId = 10000;
constexpr uint32_t kUpdateReplyId = 10010;
// Four tag bytes, then a little-endian total length that counts these eight bytes too.
constexpr uint32_t kUpdateHeader = 8;
// Largest update request we accept; anything longer is not a real client.
constexpr uint32_t kUpdateRequestLimit = 65536;
constexpr uint32_t kOversizedReply = 3000;

// Writes byte by byte, so the result does not depend on the host's byte order: 3000 (0x0BB8)
// becomes B8 0B 00 00.
void PutLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t GetLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

// TCP may cut a request anywhere, so the pieces are collected per socket in updateBuffers and
// tried again after each one.
void ConfServer::Impl::DrainUpdate() {
  while (WNET_NETWORK::WNET_EVENT* e = Mgr()->GetRawAppEvent(rawAppId)) {
    const uint32_t sock = e->sockId;
    if (e->eventId == WNET_NETWORK::WNET_EVENT_TCP_RECV_DATA && e->data != nullptr) {
      std::string& buf = updateBuffers[sock];
      // Checked before appending, so a buffer never grows past the limit; exactly 65536 bytes
      // still fit.
      if (buf.size() + e->dataLen <= kUpdateRequestLimit) {
        buf.append(reinterpret_cast<const char*>(e->data), e->dataLen);
        TryAnswerUpdate(sock);
      } else {
        DropUpdateSock(sock);
      }
    } else if (e->eventId == WNET_NETWORK::WNET_EVENT_TCP_CLOSED) {
      DropUpdateSock(sock);
    }
    Mgr()->FreeRawAppEvent(rawAppId, e);
  }
}

// Erasing the entry invalidates any reference to the socket's buffer, so callers must not touch
// theirs afterwards.
void ConfServer::Impl::DropUpdateSock(uint32_t sock) {
  updateBuffers.erase(sock);
  if (network != nullptr) network->CloseTcpSock(sock);
}

void ConfServer::Impl::TryAnswerUpdate(uint32_t sock) {
  std::string& buf = updateBuffers[sock];
  if (buf.size() < kUpdateHeader) return;
  const uint32_t total = GetLe32(reinterpret_cast<const uint8_t*>(buf.data()) + 4);
  // A total below 8 would make the unsigned subtraction for the body length wrap around.
  if (total < kUpdateHeader || total > kUpdateRequestLimit) return DropUpdateSock(sock);
  // The request is still incomplete: with a total of 120 and 50 bytes here, the buffer stays as it
  // is until more data arrives.
  if (buf.size() < total) return;
  const std::string text = buf.substr(kUpdateHeader, total - kUpdateHeader);
  // Removed before answering, since AnswerUpdate may drop the socket and its buffer; text is a
  // separate copy.
  buf.erase(0, total);
  TiXmlDocument doc;
  doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
  const TiXmlElement* root = doc.RootElement();
  int id = 0;
  if (doc.Error() || root == nullptr || std::strcmp(root->Value(), "cmd") != 0 ||
      root->QueryIntAttribute("id", &id) != TIXML_SUCCESS || id != static_cast<int>(kUpdateRequestId))
    return DropUpdateSock(sock);
  // Counts each well-formed request, including those the script leaves silent or answers by
  // closing.
  ++updateRequests;
  AnswerUpdate(sock);
}

void ConfServer::Impl::SendRaw(uint32_t sock, const std::string& bytes) {
  if (network == nullptr || bytes.empty()) return;
  const uint32_t r =
      network->SendTcp(sock, reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
  if (r != WNET_NETWORK::WNET_OK) {
    ReportSendFailure("update reply", sock, r == WNET_NETWORK::WNET_QUEUE_FULL ? "send queue full" : "send refused",
                      r);
  }
}

void ConfServer::Impl::AnswerUpdate(uint32_t sock) {
  using D = UpdateAnswer::Delivery;
  const UpdateAnswer& a = updateAnswer;
  if (a.delivery == D::kSilent) return;
  if (a.delivery == D::kClose) return DropUpdateSock(sock);
  TiXmlElement cmd = NewCmd(a.delivery == D::kWrongId ? kUpdateReplyId + 1 : kUpdateReplyId);
  if (a.sendNewVersion) AddText(&cmd, "NewVersion", a.newVersion);
  if (a.sendMinVersion) AddText(&cmd, "MinVersion", a.minVersion);
  for (const std::string& url : a.downloadUrls) AddText(&cmd, "DownloadURL", url);
  std::string text;
  ConfMsgFrameCodec::PrintCompact(cmd, &text, kUpdateRequestLimit);
  uint32_t total = kUpdateHeader + static_cast<uint32_t>(text.size());
  // Pads with spaces after the XML, so declared and sent length agree: a 200-byte text gives a
  // total of 208, gains 2792 spaces and reaches 3000. A longer reply is left as it is.
  if (a.delivery == D::kOversized && total < kOversizedReply) {
    text.append(kOversizedReply - total, ' ');
    total = kOversizedReply;
  }
  std::string bytes(kUpdateHeader, '\0');
  std::memcpy(&bytes[0], "UPDT", 4);
  PutLe32(reinterpret_cast<uint8_t*>(&bytes[4]), total);
  bytes += text;
  if (a.delivery != D::kSplit) return SendRaw(sock, bytes);
  // Integer division rounds down and the last piece takes the remainder: 100 bytes go out as 33,
  // 33 and 34.
  const size_t third = bytes.size() / 3;
  SendRaw(sock, bytes.substr(0, third));
  SendRaw(sock, bytes.substr(third, third));
  SendRaw(sock, bytes.substr(2 * third));
}

}  // namespace servers::conference
