#include "bridge/roomstateadaptors.h"

#include "conference/confstate.h"

namespace bridge {

// ---- the shared messages

void StartupRoomReceiverLink::ForwardActionResult(int32_t result) {
  if (auto receiver = receiver_.Lock()) receiver->OnActionResult(result);
}

void StartupRoomReceiverLink::ForwardUserCancel() {
  if (auto receiver = receiver_.Lock()) receiver->OnUserCancel();
}

void StartupRoomReceiverLink::ForwardSessionClosed() {
  if (auto receiver = receiver_.Lock()) receiver->OnSessionClosed();
}

void StartupRoomReceiverLink::ForwardSessionCreateFailed() {
  if (auto receiver = receiver_.Lock()) receiver->OnSessionCreateFailed();
}

void StartupRoomReceiverLink::ForwardState(int32_t state) {
  if (auto receiver = receiver_.Lock()) receiver->OnState(state);
}

bool StartupRoomReceiverLink::ForwardInputRoomPassword() {
  auto receiver = receiver_.Lock();
  return receiver && receiver->InputRoomPassword();
}

bool StartupRoomReceiverLink::ForwardNeedUpdate(bool force, const std::string& version,
                                                const std::vector<std::string>& urls) {
  return AskNeedUpdate(receiver_, force, version, urls);
}

void SwitchGroupRoomNotify::enterIntoGroupRoomView() {
  StateAdaptorDebugLine("SwitchGroupRoomNotify::enterIntoGroupRoomView");
}

void SwitchGroupRoomNotify::backToMainRoom() { StateAdaptorDebugLine("SwitchGroupRoomNotify::backToMainRoom"); }

void SwitchMainRoomNotify::enterIntoMainRoomView() {
  StateAdaptorDebugLine("SwitchMainRoomNotify::enterIntoMainRoomView");
}

void SwitchMainRoomNotify::backToGroupRoom() { StateAdaptorDebugLine("SwitchMainRoomNotify::backToGroupRoom"); }

// ---- StartUpRoomStateAdaptor

StartUpRoomStateAdaptor::StartUpRoomStateAdaptor(std::weak_ptr<StartupRoomStateDelegate> receiver) {
  setUICallback(std::move(receiver));
}

StartUpRoomStateAdaptor::~StartUpRoomStateAdaptor() {
  if (TakeInstalled()) State()->SetUICallback(nullptr);
}

void StartUpRoomStateAdaptor::setUICallback(std::weak_ptr<StartupRoomStateDelegate> receiver) {
  if (m_pAction == nullptr) m_pAction = FetchState<StartupRoomConfState>(confstate::kStartupRoom);
  if (!m_pNotify) m_pNotify = std::make_unique<CStartupRoomNotify>();
  Notify()->SetReceiver(std::move(receiver));
  if (m_pAction == nullptr) return;
  State()->SetUICallback(Notify());
  MarkInstalled();
}

StartupRoomConfState* StartUpRoomStateAdaptor::ReadyState() const {
  StartupRoomConfState* state = State();
  return state != nullptr && state->GetAction() != nullptr ? state : nullptr;
}

void StartUpRoomStateAdaptor::VeriyfyUser() {
  if (auto* state = ReadyState()) state->VerifyUser();
}

void StartUpRoomStateAdaptor::StartupMeetingRoom() {
  if (auto* state = ReadyState()) state->StartupMeetingRoom();
}

void StartUpRoomStateAdaptor::StartupMeetingRoomWhenUserSelectedRoom() {
  if (auto* state = ReadyState()) state->StartupMeetingRoomWhenUserSelectedRoom();
}

void StartUpRoomStateAdaptor::StartupMeetingRoomWhenUpdateLater() {
  if (auto* state = ReadyState()) state->StartupMeetingRoomWhenUpdateLater();
}

void StartUpRoomStateAdaptor::StartupMeetingRoomWhenInputRoomPassWord() {
  if (auto* state = ReadyState()) state->StartupMeetingRoomWhenInputRoomPassWord();
}

void StartUpRoomStateAdaptor::CancelStartup() {
  if (auto* state = ReadyState()) state->CancelStartup();
}

void StartUpRoomStateAdaptor::ExitStartupMeetingRoom() {
  if (auto* state = ReadyState()) state->ExitStartupMeetingRoom();
}

void StartUpRoomStateAdaptor::StartupSuccess() {
  if (auto* state = ReadyState()) state->StartupSuccess();
}

// ---- SwitchGroupRoomStateAdaptor

SwitchGroupRoomStateAdaptor::SwitchGroupRoomStateAdaptor(std::weak_ptr<StartupRoomStateDelegate> receiver) {
  setUICallback(std::move(receiver));
}

SwitchGroupRoomStateAdaptor::~SwitchGroupRoomStateAdaptor() {
  if (TakeInstalled()) static_cast<SwitchGroupConfState*>(m_pAction)->SetUICallback(nullptr);
}

void SwitchGroupRoomStateAdaptor::setUICallback(std::weak_ptr<StartupRoomStateDelegate> receiver) {
  if (m_pAction == nullptr) m_pAction = FetchState<SwitchGroupConfState>(confstate::kSwitchGroup);
  if (!m_pNotify) m_pNotify = std::make_unique<SwitchGroupRoomNotify>();
  Notify()->SetReceiver(std::move(receiver));
  if (m_pAction == nullptr) return;
  static_cast<SwitchGroupConfState*>(m_pAction)->SetUICallback(Notify());
  MarkInstalled();
}

SwitchGroupConfState* SwitchGroupRoomStateAdaptor::ReadyState() const {
  auto* state = static_cast<SwitchGroupConfState*>(m_pAction);
  return state != nullptr && state->GetAction() != nullptr ? state : nullptr;
}

// The state itself would make 8 current and post its step without an
// action to run: a switch that cannot happen is not started at all.
void SwitchGroupRoomStateAdaptor::Switch() {
  if (auto* state = ReadyState()) state->Switch();
}

void SwitchGroupRoomStateAdaptor::CancelSwitch() {
  if (auto* state = ReadyState()) state->CancelSwitch();
}

void SwitchGroupRoomStateAdaptor::SwitchSuccess() {
  if (auto* state = ReadyState()) state->SwitchSuccess();
}

// ---- SwitchMainRoomStateAdaptor

SwitchMainRoomStateAdaptor::SwitchMainRoomStateAdaptor(std::weak_ptr<StartupRoomStateDelegate> receiver) {
  setUICallback(std::move(receiver));
}

SwitchMainRoomStateAdaptor::~SwitchMainRoomStateAdaptor() {
  if (TakeInstalled()) static_cast<SwitchMainConfState*>(m_pAction)->SetUICallback(nullptr);
}

void SwitchMainRoomStateAdaptor::setUICallback(std::weak_ptr<StartupRoomStateDelegate> receiver) {
  if (m_pAction == nullptr) m_pAction = FetchState<SwitchMainConfState>(confstate::kSwitchMain);
  if (!m_pNotify) m_pNotify = std::make_unique<SwitchMainRoomNotify>();
  Notify()->SetReceiver(std::move(receiver));
  if (m_pAction == nullptr) return;
  static_cast<SwitchMainConfState*>(m_pAction)->SetUICallback(Notify());
  MarkInstalled();
}

SwitchMainConfState* SwitchMainRoomStateAdaptor::ReadyState() const {
  auto* state = static_cast<SwitchMainConfState*>(m_pAction);
  return state != nullptr && state->GetAction() != nullptr ? state : nullptr;
}

void SwitchMainRoomStateAdaptor::Switch() {
  if (auto* state = ReadyState()) state->Switch();
}

void SwitchMainRoomStateAdaptor::CancelSwitch() {
  if (auto* state = ReadyState()) state->CancelSwitch();
}

void SwitchMainRoomStateAdaptor::SwitchSuccess() {
  if (auto* state = ReadyState()) state->SwitchSuccess();
}

}  // namespace bridge
