#pragma once
// The meeting's screen in the window: the room screen over the product's
// services, with its participant list, chat, data area (the votes) and
// More page, the leaving steps the window can carry out (back to the
// sign-in root, the meeting's room left), and the program's own lines about
// the room on standard error (who is in it, chat, cameras on and shown),
// which scripts and the end-to-end tests read.
#include <functional>
#include <memory>
#include <string>

#include "shell/router.h"

namespace platform::ui {
class ViewController;
}

namespace shell::window {

class WindowMeeting;

struct WindowRoomHooks {
  // The analytics agent's event post.
  std::function<void(const std::string&)> postEvent;
  // The room's screen has left: the meeting leaves its room.
  std::function<void()> leave;
  // The service platform's presence logout of a leaving; whether the URL
  // login was made without registration.
  std::function<void()> presenceLogout;
  std::function<bool()> urlLoginWithUnregister;
  // Makes a registered screen by its class name (the More page).
  std::function<std::shared_ptr<platform::ui::ViewController>(const std::string&)> makeScreen;
};

// The room screen as the routes make it under "MeetingMainViewController".
shell::ControllerPtr MakeWindowRoomScreen(WindowMeeting* meeting, WindowRoomHooks hooks);

// When `top` is the room screen, it asks whether to leave (Esc in the room
// must not just drop the screen); false for any other screen.
bool AskToLeaveRoom(platform::ui::ViewController* top);

// Whether `top` is the room screen, and whether one of its videos fills it.
bool IsRoomScreen(platform::ui::ViewController* top);
bool RoomVideoFillsRoom(platform::ui::ViewController* top);
// When `top` is the room screen, its video filling the room goes back (as
// its double tap does).
void LeaveRoomFullScreen(platform::ui::ViewController* top);

// When `top` is the room screen, whether its watch of the sound server's
// routes has read the server (tests wait for it before changing the server).
bool RoomFollowsAudioRoutes(platform::ui::ViewController* top);

}  // namespace shell::window
