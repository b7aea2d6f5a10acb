#pragma once
// The in-meeting More page without its widgets: which rows it lists for the
// local user and the account, the presenter button's look by the local
// user's data state, and what each tap does (the events it posts, the
// command it sends, the screen it asks for). Main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/roomobjects.h"
#include "bridge/webcontacts.h"
#include "platform/reactive/disposable.h"

namespace home {

// What the page reads and sends, over the process's services
// (MorePageProductSeam); tests put fakes in its place.
struct MorePageSeam {
  // The users service's local user's record; none while there is no user.
  std::function<std::optional<bridge::RoomUserInfoObj>()> localUser;
  // Calls back at each new record of the local user (its data state may
  // have changed) until the answer is disposed.
  std::function<platform::reactive::Disposable(std::function<void()>)> watchLocalUser;
  // The local user's telephone-call right (the user's meetingCallType);
  // 0 while there is no user.
  std::function<int()> meetingCallType;
  // The room's own record of the local user (the inside manager's), which
  // carries the invitation right; none outside a room.
  std::function<std::optional<bridge::RoomUserInfoObj>()> roomLocalUser;
  // The room state command for a user's data state.
  std::function<void(uint64_t userId, uint8_t dataState)> sendUserDataState;
  std::function<void(const std::string& event)> postEvent;
  std::function<bool()> isSupportKVPLogin;
  std::function<bool()> isLogOut;
};
MorePageSeam MorePageProductSeam();

enum class MoreRow { MeetingInfo, PhoneCall, Invitation, Settings };

struct MoreRowLook {
  MoreRow row;
  std::string icon;
  std::string titleKey;
};

struct PresenterLook {
  std::string titleKey;
  std::string image;
  std::string pressedImage;
  bool operator==(const PresenterLook&) const = default;
};

// What the page does after a row was chosen.
enum class MoreAction {
  None,
  PushMeetingInfo,
  AlertNoCallRight,      // "phoneCallNoRight"
  PushPhoneCall,         // the user may dial out
  PushPhonePlaceholder,  // the room has no telephone service
  SelectContacts,        // the contacts in their invitation mode
  AlertNoInviteRight,    // "noInviteAuthority"
  PushSettings,
};

// The settings screen the page opens: its style and event prefix.
inline constexpr int kMoreSettingsStyle = 3;
inline constexpr char kMoreSettingsPrefix[] = "end";

// The look of the presenter button for a data state (2 presenter, 1
// applying, anything else neither).
PresenterLook PresenterLookFor(uint8_t dataState);

// One entry the contact selection returns: the chosen contact's record.
struct SelectedContact {
  bridge::tagOnlineUserInfoObj userInfo;
};

class MorePageModel {
 public:
  // Starts following the local user's record at once.
  explicit MorePageModel(MorePageSeam seam = MorePageProductSeam());
  ~MorePageModel();
  MorePageModel(const MorePageModel&) = delete;
  MorePageModel& operator=(const MorePageModel&) = delete;

  // Decides, once, whether the invitation row and the presenter header
  // are there (the page's view loading); later calls change nothing.
  void load();
  bool isLoaded() const { return loaded_; }
  bool hideCallInvite() const { return hideCallInvite_; }
  bool showsPresenter() const { return showsPresenter_; }
  const std::vector<MoreRowLook>& rows() const { return rows_; }

  // The presenter button's look now, and a callback at each new record of
  // the local user while the page shows the button.
  PresenterLook presenterLook() const;
  void setPresenterChanged(std::function<void(const PresenterLook&)> changed);

  // The page appeared.
  void appeared();
  // The presenter button was tapped: its event, then the request for the
  // new data state (0 to give the role up or withdraw, 1 to apply).
  void tapPresenter();
  // A row was chosen: its events, then what the page must do.
  MoreAction selectRow(int index);
  // Whether the local user may invite (the room record's right, or a
  // chair); the page shows "noInviteAuthority" when not.
  bool checkEnableInvitation() const;
  // The contact selection returned: the user records to invite, in order,
  // or none when the right is gone by now (the page shows the refusal).
  std::optional<std::vector<bridge::tagOnlineUserInfoObj>> invitationsFrom(const std::vector<SelectedContact>& selected) const;

 private:
  void localUserChanged();

  MorePageSeam seam_;
  bool loaded_ = false;
  bool hideCallInvite_ = true;
  bool showsPresenter_ = false;
  std::vector<MoreRowLook> rows_;
  std::function<void(const PresenterLook&)> presenterChanged_;
  platform::reactive::Disposable watch_;
  std::shared_ptr<bool> alive_;
};

}  // namespace home
