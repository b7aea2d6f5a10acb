/*
 * Drives the "more" page of a meeting: it builds the rows, decides what a tap on one leads to and
 * keeps the presenter button in step with the local user. What it knows of the outside comes
 * through the callables in seam_, most of which may be empty and then count as no user, no right
 * or no event. load() has to run before rows can be selected or presenter changes are passed on,
 * since it fills rows_ and showsPresenter_.
 */
#include "screens/home/morepagemodel.h"

namespace home {

namespace {

// Two separate scales with overlapping numbers: the first three are compared with bUserRight, the
// last two with bDataState. A user with right 2 and state 1 is an attender who is applying.
constexpr uint8_t kListener = 1;
constexpr uint8_t kAttender = 2;
constexpr uint8_t kChair = 3;
constexpr uint8_t kApplying = 1;
constexpr uint8_t kPresenter = 2;

}  // namespace

PresenterLook PresenterLookFor(uint8_t dataState) {
  switch (dataState) {
    case kPresenter:
      return {"QuitPresent", "abandonPresenter", "abandonPresenter_p"};
    case kApplying:
      return {"Applying", "applyingPresenter", "applyingPresenter_p"};
    // State 0 and unknown states offer the apply look.
    default:
      return {"Presenter", "applyPresenter", "applyPresenter_p"};
  }
}

MorePageModel::MorePageModel(MorePageSeam seam) : seam_(std::move(seam)), alive_(std::make_shared<bool>(true)) {
  if (seam_.watchLocalUser) {
    // The callback checks this weak token before it touches the model, so a notice that comes
    // after destruction is dropped.
    std::weak_ptr<bool> alive = alive_;
    watch_ = seam_.watchLocalUser([this, alive] {
      if (alive.lock()) localUserChanged();
    });
  }
}

MorePageModel::~MorePageModel() {
  // The token goes first, so a notice that arrives while the watch is being disposed is already
  // ignored.
  alive_.reset();
  watch_.Dispose();
}

void MorePageModel::load() {
  // Rows and showsPresenter_ are settled by the first call; later changes of login or rights do
  // not rebuild them.
  if (loaded_) return;
  loaded_ = true;
  const bool loggedOut = seam_.isLogOut ? seam_.isLogOut() : true;
  const bool kvp = seam_.isSupportKVPLogin && seam_.isSupportKVPLogin();
  hideCallInvite_ = loggedOut || !kvp;
  const auto user = seam_.localUser ? seam_.localUser() : std::nullopt;
  showsPresenter_ = user && user->bUserRight != kListener;
  rows_ = {{MoreRow::MeetingInfo, "more_about", "meetinginfo"},
           {MoreRow::PhoneCall, "more_meeting_call", "phoneCallMeeting"}};
  // This row shifts the next one: Settings is at index 3 with it and at 2 without, so selectRow
  // goes by row kind, not by position.
  if (!hideCallInvite_) rows_.push_back({MoreRow::Invitation, "more_call_invite", "callInvitation"});
  rows_.push_back({MoreRow::Settings, "more_settings", "Settings"});
}

PresenterLook MorePageModel::presenterLook() const {
  const auto user = seam_.localUser ? seam_.localUser() : std::nullopt;
  return PresenterLookFor(user ? user->bDataState : 0);
}

void MorePageModel::setPresenterChanged(std::function<void(const PresenterLook&)> changed) {
  presenterChanged_ = std::move(changed);
}

void MorePageModel::localUserChanged() {
  if (!showsPresenter_ || !presenterChanged_) return;
  const auto user = seam_.localUser ? seam_.localUser() : std::nullopt;
  // A user who has become a listener gets no update, which leaves the last look in place; a
  // missing user falls back to the apply look.
  if (user && user->bUserRight == kListener) return;
  presenterChanged_(PresenterLookFor(user ? user->bDataState : 0));
}

void MorePageModel::appeared() {
  if (seam_.postEvent) seam_.postEvent("more_load");
}

void MorePageModel::tapPresenter() {
  const auto user = seam_.localUser ? seam_.localUser() : std::nullopt;
  // A listener has no button; without a user there is nobody to ask for.
  if (!user || user->bUserRight == kListener) return;
  const char* event = nullptr;
  if (user->bDataState == kPresenter) {
    event = "more_presenter_presenter";
  } else if (user->bUserRight == kChair) {
    event = "more_presenter_host";
  } else if (user->bUserRight == kAttender) {
    event = "more_presenter_attendee";
  }
  if (event && seam_.postEvent) seam_.postEvent(event);
  // A tap toggles: presenting or applying sends 0, anything else sends 1. The look is not changed
  // here but when the watch reports the new state.
  const bool giveUp = user->bDataState == kPresenter || user->bDataState == kApplying;
  if (seam_.sendUserDataState) seam_.sendUserDataState(user->dwUserID, giveUp ? 0 : 1);
}

MoreAction MorePageModel::selectRow(int index) {
  if (index < 0 || index >= static_cast<int>(rows_.size())) return MoreAction::None;
  switch (rows_[index].row) {
    case MoreRow::MeetingInfo: {
      const auto user = seam_.roomLocalUser ? seam_.roomLocalUser() : std::nullopt;
      const char* event = nullptr;
      if (user) {
        // Presenting is tested before the rights, so a chair who presents is logged as presenter,
        // not host.
        if (user->bDataState == kPresenter) {
          event = "more_roominfo_presenter";
        } else if (user->bUserRight == kListener) {
          event = "more_roominfo_visitor";
        } else if (user->bUserRight == kChair) {
          event = "more_roominfo_host";
        } else if (user->bUserRight == kAttender) {
          event = "more_roominfo_attendee";
        }
      }
      if (event && seam_.postEvent) seam_.postEvent(event);
      return MoreAction::PushMeetingInfo;
    }
    case MoreRow::PhoneCall: {
      const int type = seam_.meetingCallType ? seam_.meetingCallType() : 0;
      // Without a meetingCallType callable the type is 0 and ends in this alert; types above 3 do
      // nothing.
      if (type <= 1) return MoreAction::AlertNoCallRight;
      if (type == 2) return MoreAction::PushPhoneCall;
      if (type == 3) return MoreAction::PushPhonePlaceholder;
      return MoreAction::None;
    }
    case MoreRow::Invitation:
      return checkEnableInvitation() ? MoreAction::SelectContacts : MoreAction::AlertNoInviteRight;
    case MoreRow::Settings:
      return MoreAction::PushSettings;
  }
  return MoreAction::None;
}

bool MorePageModel::checkEnableInvitation() const {
  const auto user = seam_.roomLocalUser ? seam_.roomLocalUser() : std::nullopt;
  // A chair may invite even when the online invitation flag is 0.
  return user && (user->bEnableOnlineInvitation != 0 || user->bUserRight == kChair);
}

std::optional<std::vector<bridge::tagOnlineUserInfoObj>> MorePageModel::invitationsFrom(
    const std::vector<SelectedContact>& selected) const {
  // The right is checked again because it may have changed while contacts were being picked. No
  // value means not allowed; an empty list means allowed with nobody selected.
  if (!checkEnableInvitation()) return std::nullopt;
  std::vector<bridge::tagOnlineUserInfoObj> users;
  users.reserve(selected.size());
  for (const auto& entry : selected) users.push_back(entry.userInfo);
  return users;
}

}  // namespace home
