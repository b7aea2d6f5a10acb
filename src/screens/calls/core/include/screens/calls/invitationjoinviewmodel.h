#pragma once
// Joining the room of a contact call or an answered invitation, outside any
// screen: one home join view model whose direct join runs the room's
// start-up, and what a user sees of it — the meeting loading view with the
// start-up states, the room-password prompt (again after a wrong one) and
// the errors of the join and of the contact-call model as message boxes,
// tips or transient texts. The screens it asks for come through
// InvitationJoinScreens. Main thread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/reactive/disposable.h"
#include "screens/home/joinmeetingviewmodel.h"
#include "shell/viewmodel.h"

namespace calls {

struct InvitationJoinScreens {
  // The meeting loading view over the window with a text (shown or updated).
  std::function<void(const std::string& text)> showLoading;
  std::function<void()> disableLoadingCancel;
  // Hides the busy overlay alone, and the overlay with the loading view.
  std::function<void()> stopBusy;
  std::function<void()> stopAnyLoading;
  // The password prompt, and the prompt after a wrong password (its field
  // emptied, "WrongMeetingPassword" said first).
  std::function<void()> pushEnterRoomPasswordView;
  std::function<void()> incorrectPassword;
  std::function<void(const std::string& text)> messageBox;
  std::function<void(const std::string& text)> showTip;
  std::function<void(const std::string& text)> showTransientText;
  std::function<std::string(const std::string& key)> text;
};

class InvitationJoinViewModel : public shell::ViewModel {
 public:
  // The password field's tag.
  static constexpr int kPasswordFieldTag = 238;

  // join: the home join view model to run (the process's when null);
  // inputPassword hands a typed room password to the front service;
  // isPublicLogin tells the service (public or private server).
  InvitationJoinViewModel(std::shared_ptr<home::JoinMeetingViewModel> join, InvitationJoinScreens screens,
                          std::function<void(const std::string&)> inputPassword,
                          std::function<bool()> isPublicLogin);
  ~InvitationJoinViewModel() override;
  void initialize() override;

  home::JoinMeetingViewModel& viewModel() { return *join_; }
  void setScreens(InvitationJoinScreens screens) { screens_ = std::move(screens); }

  // Fills the join's fields and runs it.
  void prepare(const std::string& roomId, const std::string& roomPwd, const std::string& nickName);
  void execute();
  // An error for the screens (the contact-call model's "noInternetTip").
  void sendError(const std::string& text, int messageType);

  // A typed password: a non-empty one goes on to the room's start-up.
  void onInputRoomPwd(const std::string& text);
  // The password prompt's or the loading view's cancel.
  void cancelEnter();
  // The password limit: 16 UTF-16 code units on the public service, 64 on
  // a private server; a longer text is cut there (never inside a
  // character).
  size_t passwordLimit() const;
  std::string limitPassword(const std::string& text) const;
  static std::string CutToUtf16Units(const std::string& text, size_t units);

 private:
  std::string Text(const std::string& key) const;
  void OnValue(int64_t value);
  void OnError(const platform::reactive::Error& error);

  std::shared_ptr<home::JoinMeetingViewModel> join_;
  InvitationJoinScreens screens_;
  std::function<void(const std::string&)> inputPassword_;
  std::function<bool()> isPublicLogin_;
  platform::reactive::CompositeDisposable subscriptions_;
};

}  // namespace calls
