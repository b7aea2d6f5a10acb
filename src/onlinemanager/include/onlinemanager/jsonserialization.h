#pragma once
// The invitation envelope that travels between users through the service
// platform as an opaque message text, and the terminal-type text of a login's
// extension and of other users' terminals. Written compactly, members in a
// fixed order; read tolerantly (members of a wrong type are skipped one by one).
//
// Envelope: {"version":"1.0","method":M,"params":{...}} with M one of
// "InviteUser", "AcceptInvite", "RejectInvite". Terminal type: {"tt":N}.
#include <cstdint>
#include <string>

namespace onlinemanager {

struct Inviter {
  uint32_t userId = 0;
  std::string userName;
  std::string terminal;
};

// An invitation.
struct InviteData {
  uint32_t inviteCode = 0;
  uint32_t roomCreateTime = 0;
  uint32_t roomCompanyId = 0;
  bool isForce = false;
  uint32_t proxyUserId = 0;
  uint16_t calloutType = 0;
  uint32_t meetingId = 0;
  Inviter inviter;
};

class ISerialization {
 public:
  // The "InviteUser" envelope of the record.
  virtual std::string InviteUser(const InviteData& data) = 0;
  // Reads an "InviteUser" envelope into data; anything else leaves it as it
  // was. Returns data.
  virtual InviteData& ParseInviteUser(const std::string& text, InviteData& data) = 0;
  // The "AcceptInvite" envelope: the terminal type as signed decimal text.
  virtual std::string AcceptInvite(int32_t terminalType) = 0;
  // The "RejectInvite" envelope (mode 17: one invitation refused).
  virtual std::string RejectInvite(int32_t terminalType, uint32_t mode) = 0;
  // {"tt":terminalType}.
  virtual std::string SerializeTerminalType(uint32_t terminalType) = 0;
  // 0 when the text has no usable "tt".
  virtual int32_t ParseTerminalType(const std::string& text) = 0;
  virtual ~ISerialization() = default;
};

class JsonSerialization : public ISerialization {
 public:
  JsonSerialization();
  std::string InviteUser(const InviteData& data) override;
  InviteData& ParseInviteUser(const std::string& text, InviteData& data) override;
  std::string AcceptInvite(int32_t terminalType) override;
  std::string RejectInvite(int32_t terminalType, uint32_t mode) override;
  std::string SerializeTerminalType(uint32_t terminalType) override;
  int32_t ParseTerminalType(const std::string& text) override;

 private:
  // Opens the envelope and its "params" on the writer of the text being built.
  void BeginEnvelope(void* writer, const char* method) const;

  const std::string versionKey_;
  const std::string methodKey_;
  const std::string paramsKey_;
  const std::string terminalTypeKey_;
  const std::string versionValue_;
};

}  // namespace onlinemanager
