#pragma once
// Crossings between the online manager's records (platform login, presence,
// invitations) and the app objects, and the feature-condition record of the
// configuration channel. Same shape and text rules as bridge/convert.h: a
// missing app object makes a converter answer false and change nothing.
#include <cstdint>
#include <memory>

#include "bridge/configclient.h"
#include "bridge/configother.h"
#include "bridge/presenceobjects.h"
#include "framework/configcenter.h"
#include "onlinemanager/jsonserialization.h"
#include "onlinemanager/onlinemanager.h"
#include "onlinemanager/paasloginparam.h"

namespace bridge {

// To the engine only: the app never reads login parameters back.
bool ToEnginePaasLoginParam(const PaasLoginParamObj* in, onlinemanager::PaasLoginParam* out);

// Each terminal record is appended to out->terminalInfos (the list is not
// emptied); then status, terminal hash and user id.
bool ToAppUserOnlineInfo(const onlinemanager::UserOnlineInfo& in, UserOnlineInfoObj* out);
bool ToAppUserTerminalInfo(const onlinemanager::UserTerminalInfo& in, UserTerminalInfoObj* out);

// The inviter is filled in place. The engine record's fields the app has no
// counterpart for are left as they were.
bool ToAppInviteData(const onlinemanager::InviteData& in, InviteDataObj* out);
bool ToEngineInviteData(const InviteDataObj* in, onlinemanager::InviteData* out);
bool ToAppInviter(const onlinemanager::Inviter& in, InviterObj* out);
bool ToEngineInviter(const InviterObj* in, onlinemanager::Inviter* out);

// The two texts a condition record points at: 1024 bytes each, always
// terminated; a longer text is cut (never inside a UTF-8 sequence).
struct ConfigConditionTexts {
  static constexpr size_t kSize = 1024;
  char property[kSize] = {};
  char value[kSize] = {};
};

// Makes the texts (handed to the caller through *texts, which must outlive
// the record's use) and points the record at them. A missing condition
// gives two empty texts. False only when out or texts is missing.
bool ToEngineConfigCondition(const FeatureConfigCondition* in, ConfigCondition* out,
                             std::unique_ptr<ConfigConditionTexts>* texts);

}  // namespace bridge
