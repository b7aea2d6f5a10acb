#include "bridge/configclient.h"

namespace bridge {

namespace {

// A text of the source replaces the target's only when there is one.
void TakeIfSet(const std::string& source, std::string* target) {
  if (!source.empty()) *target = source;
}

}  // namespace

void LoginParamObj::copyFrom(const LoginParamObj* source) {
  if (source == nullptr) return;
  bSetServerAddr = source->bSetServerAddr;
  lsServerAddr = source->lsServerAddr;
  TakeIfSet(source->strLastServerAddr, &strLastServerAddr);
  lsUserName = source->lsUserName;
  lsNickName = source->lsNickName;
  TakeIfSet(source->strLastUserName, &strLastUserName);
  TakeIfSet(source->strLastNickName, &strLastNickName);
  TakeIfSet(source->strUserPassword, &strUserPassword);
  TakeIfSet(source->strRoomPassword, &strRoomPassword);
  TakeIfSet(source->strLoginAddrLink, &strLoginAddrLink);
  TakeIfSet(source->strRunSeq, &strRunSeq);
  // The room last entered belongs to the source's login: no text there
  // means none here either.
  strLastLoginRoomName = source->strLastLoginRoomName;
  dwLoginRoomID = source->dwLoginRoomID;
  dwMeetingModel = 0;
  bRunFromCmdLine = source->bRunFromCmdLine;
  bAutoLogin = source->bAutoLogin;
  bSaveUserPassword = source->bSaveUserPassword;
  bLoginWithUnRegister = source->bLoginWithUnRegister;
  nUserLoginType = source->nUserLoginType;
  // bExitNormalOnMeetingRoom and bMainSpeakerWhenException are marks of
  // this object's own room run and stay.
}

}  // namespace bridge
