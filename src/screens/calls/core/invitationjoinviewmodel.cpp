#include "screens/calls/invitationjoinviewmodel.h"

#include <cstdio>
#include <utility>

namespace calls {

InvitationJoinViewModel::InvitationJoinViewModel(std::shared_ptr<home::JoinMeetingViewModel> join,
                                                 InvitationJoinScreens screens,
                                                 std::function<void(const std::string&)> inputPassword,
                                                 std::function<bool()> isPublicLogin)
    : join_(std::move(join)),
      screens_(std::move(screens)),
      inputPassword_(std::move(inputPassword)),
      isPublicLogin_(std::move(isPublicLogin)) {}

InvitationJoinViewModel::~InvitationJoinViewModel() { subscriptions_.Dispose(); }

std::string InvitationJoinViewModel::Text(const std::string& key) const {
  return screens_.text ? screens_.text(key) : key;
}

void InvitationJoinViewModel::initialize() {
  if (!join_) join_ = shell::ViewModel::Create<home::JoinMeetingViewModel>();
  auto& command = join_->callJoinMeetingCommand();
  std::weak_ptr<ViewModel> weak = weak_from_this();
  auto self = [weak]() { return std::static_pointer_cast<InvitationJoinViewModel>(weak.lock()); };
  subscriptions_ += command.executing().Skip(1).Subscribe([self](const bool& executing) {
    auto vm = self();
    if (!vm) return;
    if (executing) {
      if (vm->screens_.showLoading) vm->screens_.showLoading(vm->Text("v2_Logining"));
    } else if (vm->screens_.stopAnyLoading) {
      vm->screens_.stopAnyLoading();
    }
  });
  subscriptions_ += command.values().Subscribe([self](const int64_t& value) {
    if (auto vm = self()) vm->OnValue(value);
  });
  subscriptions_ += join_->errors()->Subscribe([self](const Error& error) {
    if (auto vm = self()) vm->OnError(error);
  });
}

void InvitationJoinViewModel::OnValue(int64_t value) {
  if (value == -1) {
    if (screens_.pushEnterRoomPasswordView) screens_.pushEnterRoomPasswordView();
    return;
  }
  if (value == -2) {
    if (screens_.incorrectPassword) screens_.incorrectPassword();
    return;
  }
  // From state 5 on the start-up can no longer be cancelled.
  if (value == 5 && screens_.disableLoadingCancel) screens_.disableLoadingCancel();
  if (screens_.showLoading)
    screens_.showLoading(Text("startupMeetingRoomWnd_StartupState_" + std::to_string(value)));
}

void InvitationJoinViewModel::OnError(const Error& error) {
  if (screens_.stopBusy) screens_.stopBusy();
  if (error.description.empty() && !error.messageType) return;
  const int type = error.messageType.value_or(0);
  if (type == 0) {
    if (screens_.messageBox) screens_.messageBox(Text(error.description));
  } else if (type == 2) {
    if (screens_.showTransientText) screens_.showTransientText(error.description);
  } else if (screens_.showTip) {
    screens_.showTip(Text(error.description));
  }
}

void InvitationJoinViewModel::prepare(const std::string& roomId, const std::string& roomPwd,
                                      const std::string& nickName) {
  join_->roomID.Set(roomId);
  join_->roomPwd.Set(roomPwd);
  join_->nickName.Set(nickName);
}

void InvitationJoinViewModel::execute() { join_->callJoinMeetingCommand().execute(); }

void InvitationJoinViewModel::sendError(const std::string& text, int messageType) {
  join_->errors()->OnNext(DefaultError(text, messageType));
}

void InvitationJoinViewModel::onInputRoomPwd(const std::string& text) {
  if (text.empty() || !inputPassword_) return;
  inputPassword_(text);
}

void InvitationJoinViewModel::cancelEnter() { join_->cancelJoinMeeting().execute(); }

size_t InvitationJoinViewModel::passwordLimit() const {
  return !isPublicLogin_ || isPublicLogin_() ? 16 : 64;
}

std::string InvitationJoinViewModel::limitPassword(const std::string& text) const {
  return CutToUtf16Units(text, passwordLimit());
}

std::string InvitationJoinViewModel::CutToUtf16Units(const std::string& text, size_t units) {
  size_t used = 0;
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (i + len > text.size()) len = text.size() - i;
    const size_t need = len == 4 ? 2 : 1;  // characters past the basic plane take a surrogate pair
    if (used + need > units) break;
    used += need;
    i += len;
  }
  return text.substr(0, i);
}

}  // namespace calls
