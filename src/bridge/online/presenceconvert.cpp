/*
 * Copies presence records between the engine's structures and the app's objects, and wraps the
 * engine's helpers for the status text that a terminal publishes. A converter answers false on a
 * null output before it writes anything, and so do those towards the engine on a null input,
 * except the configuration condition, which accepts one. Nested records go through their own
 * converter, as an invitation does for its inviter. Inviter and invitation numbers change between
 * signed and unsigned but keep their 32 bits, so a round trip gives the same value.
 */
#include "bridge/presenceconvert.h"

#include "bridge/convert.h"
#include "onlinemanager/useronlineimp.h"

namespace bridge {

// ---- objects

bool UserOnlineInfoObj::isInMeeting() const {
  // A user whose overall status is 0 counts as out of a meeting even if a terminal's text still
  // carries the flag; otherwise one flagged terminal is enough.
  if (status == 0) return false;
  for (const UserTerminalInfoObj& terminal : terminalInfos)
    if (PaasStatusUtilAdaptor::existWithCustomInfo(terminal.customInfo, onlinemanager::PaasStatusUtil::kInMeeting))
      return true;
  return false;
}

bool PaasStatusUtilAdaptor::existWithCustomInfo(const std::string& customInfo, int64_t status) {
  return onlinemanager::PaasStatusUtil::ExistWithCustomInfo(customInfo.c_str(), static_cast<uint32_t>(status));
}

bool PaasStatusUtilAdaptor::makeWithStatus(int64_t status, std::string* customInfo) {
  // The status alone, whatever flags the text held.
  std::string text;
  // The helper writes to a local text, so a null customInfo is allowed and the caller's old text
  // never reaches it.
  const bool made = onlinemanager::PaasStatusUtil::MakeWithStatus(static_cast<uint32_t>(status), &text);
  if (customInfo != nullptr) *customInfo = text;
  return made;
}

bool PaasStatusUtilAdaptor::makeForPrivateWithStatus(int64_t status, std::string* customInfo) {
  // Unlike makeWithStatus, this hands the caller's own text to the helper, with whatever it
  // already holds.
  return onlinemanager::PaasStatusUtil::MakeForPrivateWithStatus(static_cast<uint32_t>(status), customInfo);
}

bool PaasStatusUtilAdaptor::removeWithStatus(int64_t status, std::string* customInfo) {
  std::string text;
  const bool removed = onlinemanager::PaasStatusUtil::RemoveWithStatus(static_cast<uint32_t>(status), &text);
  // The caller's text ends up empty whether the helper answered yes or no; the returned flag alone
  // carries its answer.
  if (customInfo != nullptr) customInfo->clear();
  return removed;
}

bool PaasStatusUtilAdaptor::removeForPrivateWithStatus(int64_t status, std::string* customInfo) {
  std::string text;
  const bool removed = onlinemanager::PaasStatusUtil::RemoveForPrivateWithStatus(static_cast<uint32_t>(status), &text);
  if (customInfo != nullptr) customInfo->clear();
  return removed;
}

// ---- converters

bool ToEnginePaasLoginParam(const PaasLoginParamObj* in, onlinemanager::PaasLoginParam* out) {
  if (in == nullptr || out == nullptr) return false;
  out->userId = in->userId;
  out->companyId = in->companyId;
  out->bRegisterUser = in->bRegisterUser;
  out->terminalType = in->terminalType;
  ToEngineString(&in->mutexTerminal, &out->mutexTerminal);
  ToEngineString(&in->deviceId, &out->deviceId);
  ToEngineString(&in->appId, &out->appId);
  ToEngineString(&in->token, &out->token);
  ToEngineString(&in->serverAddrLink, &out->serverAddrLink);
  return true;
}

bool ToAppUserTerminalInfo(const onlinemanager::UserTerminalInfo& in, UserTerminalInfoObj* out) {
  if (out == nullptr) return false;
  ToAppString(in.mutexTerminal, &out->mutexTerminal);
  ToAppString(in.customInfo, &out->customInfo);
  // The platform's values are unsigned 32-bit: widened without sign.
  out->status = static_cast<uint32_t>(in.status);
  out->terminalType = in.terminalType;
  return true;
}

bool ToAppUserOnlineInfo(const onlinemanager::UserOnlineInfo& in, UserOnlineInfoObj* out) {
  if (out == nullptr) return false;
  // Terminals are appended and the list is not cleared first, so a caller who wants just this
  // user's terminals passes a fresh object.
  for (const onlinemanager::UserTerminalInfo& terminal : in.terminalInfos) {
    out->terminalInfos.emplace_back();
    ToAppUserTerminalInfo(terminal, &out->terminalInfos.back());
  }
  out->status = static_cast<uint32_t>(in.status);
  out->terminalHash = in.terminalHash;
  out->userId = static_cast<int32_t>(in.userId);
  return true;
}

bool ToAppInviter(const onlinemanager::Inviter& in, InviterObj* out) {
  if (out == nullptr) return false;
  // An id above 2147483647 turns negative here: 4294967295 becomes -1, and ToEngineInviter turns
  // it back.
  out->userId = static_cast<int32_t>(in.userId);
  ToAppString(in.userName, &out->userName);
  ToAppString(in.terminal, &out->terminal);
  return true;
}

bool ToEngineInviter(const InviterObj* in, onlinemanager::Inviter* out) {
  if (in == nullptr || out == nullptr) return false;
  out->userId = static_cast<uint32_t>(in->userId);
  ToEngineString(&in->userName, &out->userName);
  ToEngineString(&in->terminal, &out->terminal);
  return true;
}

bool ToAppInviteData(const onlinemanager::InviteData& in, InviteDataObj* out) {
  if (out == nullptr) return false;
  ToAppInviter(in.inviter, &out->inviter);
  out->inviteCode = static_cast<int32_t>(in.inviteCode);
  out->roomCreateTime = static_cast<int32_t>(in.roomCreateTime);
  out->roomCompanyId = static_cast<int32_t>(in.roomCompanyId);
  out->isForce = in.isForce ? 1 : 0;
  out->proxyUserId = static_cast<int32_t>(in.proxyUserId);
  return true;
}

// An isForce of 256 has a low byte of 0 and gives false, while 257 gives true.
bool ToEngineInviteData(const InviteDataObj* in, onlinemanager::InviteData* out) {
  if (in == nullptr || out == nullptr) return false;
  ToEngineInviter(&in->inviter, &out->inviter);
  out->inviteCode = static_cast<uint32_t>(in->inviteCode);
  out->roomCreateTime = static_cast<uint32_t>(in->roomCreateTime);
  out->roomCompanyId = static_cast<uint32_t>(in->roomCompanyId);
  // The record's flag is one byte: only its low byte counts.
  out->isForce = (static_cast<uint32_t>(in->isForce) & 0xFFu) != 0;
  out->proxyUserId = static_cast<uint32_t>(in->proxyUserId);
  return true;
}

// The condition borrows its texts: property and value point into the buffers that texts owns, so
// texts must live as long as out is in use. Passing the same texts for another condition frees the
// earlier buffers and leaves the earlier condition's pointers dangling.
bool ToEngineConfigCondition(const FeatureConfigCondition* in, ConfigCondition* out,
                             std::unique_ptr<ConfigConditionTexts>* texts) {
  if (out == nullptr || texts == nullptr) return false;
  auto made = std::make_unique<ConfigConditionTexts>();
  if (in != nullptr) {
    ToEngineString(&in->property, made->property, ConfigConditionTexts::kSize);
    ToEngineString(&in->value, made->value, ConfigConditionTexts::kSize);
  }
  // Moving the owner below does not move the buffers themselves, so pointers taken here stay
  // valid.
  out->property = made->property;
  out->value = made->value;
  *texts = std::move(made);
  return true;
}

}  // namespace bridge
