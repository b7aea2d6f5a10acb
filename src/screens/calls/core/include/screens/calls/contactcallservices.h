#pragma once
// The contact-call view model on the app's own services: presence through
// the platform's user-online adaptor, instant rooms through the web API,
// the room and sign-in state from the front and room services, the join
// through an invitation join view model, sounds, attention and
// notifications through the platform's desktop layers. The screens (call
// view, in-room alert, loading view, prompts) are the window's, handed in.
// Main thread.
#include <functional>
#include <memory>
#include <string>

#include "bridge/useronlineadaptor.h"
#include "platform/ringplayer.h"
#include "screens/calls/contactcallviewmodel.h"
#include "screens/calls/invitationjoinviewmodel.h"

namespace calls {

struct ContactCallScreens {
  // Shows the full-screen call view of the model (the view starts the ring).
  std::function<void(const std::shared_ptr<ContactCallViewModel>& vm)> showCallView;
  std::function<void()> removeCallView;
  std::function<void(const std::shared_ptr<ContactCallViewModel>& vm, const std::string& inviterName)> showInviteAlert;
  std::function<void()> dismissInviteAlert;
  std::function<void()> removeCalledWindowSubViews;
  std::function<void(const std::string& text)> showTransientText;
  InvitationJoinScreens join;
  // Whether the room the user left is still being taken down (its screen
  // and media go after the leave); the join of an answered invitation waits
  // for it (checked every 50 ms, at most 20 s), since the room's late
  // teardown would end the new room's start-up.
  std::function<bool()> leavingRoom;
  // The ring's player (the desktop's by default).
  std::function<std::unique_ptr<platform::RingPlayer>()> makeRingPlayer;
};

// The process's screens, set once by the window program; empty slots do
// nothing.
void SetContactCallScreens(ContactCallScreens screens);
const ContactCallScreens& CurrentContactCallScreens();

// The model on the app's services, its presence events bound; the
// invitation join view model it uses comes back in *join when asked for.
std::shared_ptr<ContactCallViewModel> MakeContactCallViewModel(
    std::shared_ptr<InvitationJoinViewModel>* join = nullptr);

// The presence parts of the ports over a user-online adaptor (invite,
// answer, withdraw; none when it is null).
void FillPresencePorts(ContactCallPorts& ports, const std::shared_ptr<bridge::UserOnlineAdaptor>& online);
// Binds the adaptor's invitation signals to the model: the incoming
// invitation's first filters and the acceptance's hand-over run on the
// presence thread, refusals and withdrawals are posted to the main loop.
void BindPresence(const std::shared_ptr<ContactCallViewModel>& vm,
                  const std::shared_ptr<bridge::UserOnlineAdaptor>& online);

// The vibration loop of the process (the platform's attention on the main
// loop's ticks).
VibrationLoop& ProcessVibration();

}  // namespace calls
