#pragma once
// The window's side of contact calls: the full-screen call view, the
// in-room invitation alert, the transient texts and the invitation join's
// loading view, password prompt and message boxes; the desktop's notifier
// and attention; and the shell's maker of the contact-call view model.
// InstallContactCalls is called once by the window program. Main thread.
#include <memory>
#include <string>

#include "platform/ui/alertcontroller.h"
#include "screens/calls/contactcallviewmodel.h"
#include "screens/calls/invitationjoinviewmodel.h"

namespace calls::views {

void InstallContactCalls();

// The in-room invitation alert: title "invite", the inviter's name with
// "inviteYouToJoinTheMeeting", answer (colour 108979) and refuse (cancel
// style, colour E77A7A); each runs its command and then resetValue.
std::shared_ptr<platform::ui::AlertController> MakeInvitationAlert(const std::shared_ptr<ContactCallViewModel>& vm,
                                                                   const std::string& inviterName);

// The call view and the alert shown now (null when none).
class ContactCallView;
ContactCallView* ShownContactCallView();
std::shared_ptr<platform::ui::AlertController> ShownInvitationAlert();

// The room-password prompt of an invitation join.
std::shared_ptr<platform::ui::AlertController> MakeRoomPasswordAlert(const std::shared_ptr<InvitationJoinViewModel>& vm);

}  // namespace calls::views
