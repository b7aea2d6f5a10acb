#pragma once
// One-call alerts and action sheets with a single callback for every
// button, presented on the sign-in navigation screen.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/alertcontroller.h"

namespace shell::views {

class AlertHelper {
 public:
  // The tapped action and its index: cancel 0, destructive -1, further
  // titles 1, 2, ... (an action sheet's further title at i: i + 1).
  using Click = std::function<void(const platform::ui::AlertAction& action, int index)>;
  // A further title of the alert's list: a text, or none / not a text,
  // which ends the list.
  using Title = std::optional<std::string>;

  // The screen that presents them: the app delegate's sign-in navigation
  // screen (set by the app), else the window's alert controller.
  static platform::ui::ViewController* topViewController();
  static void SetLoginRootProvider(std::function<platform::ui::ViewController*()> provider);

  static void alertWithTitle(const Title& title, const Title& message, const Title& cancelActionTitle,
                             const Title& destructiveActionTitle, Click actionClick,
                             const std::vector<Title>& otherActionTitles);
  static void actionSheetWithTitle(const Title& title, const Title& message, const Title& cancelActionTitle,
                                   const std::vector<std::string>& otherActionTitles, Click actionClick);
};

}  // namespace shell::views
