/*
 * Builds alerts and action sheets from plain titles and reports the pressed button to a single
 * click block by number. Both builders wrap that block once per button and show the result over
 * the controller that topViewController picks.
 */
#include "shell/views/alerthelper.h"

#include <memory>

#include "shell/views/windowhelpers.h"

namespace shell::views {

using platform::ui::AlertAction;
using platform::ui::AlertActionStyle;
using platform::ui::AlertController;
using platform::ui::AlertStyle;

namespace {
// Empty until SetLoginRootProvider is called; until then alerts go to the alert window's
// controller.
std::function<platform::ui::ViewController*()>& LoginRootSlot() {
  static std::function<platform::ui::ViewController*()> provider;
  return provider;
}

// Each button reports its own action and index to the one click block.
std::function<void(const AlertAction&)> Report(const AlertHelper::Click& click, int index) {
  // The block is captured by value, because the button is pressed long after the building call has
  // returned.
  return [click, index](const AlertAction& action) {
    if (click) click(action, index);
  };
}
}  // namespace

platform::ui::ViewController* AlertHelper::topViewController() {
  if (auto& provider = LoginRootSlot()) {
    // A provider may answer null, which also falls back to the alert window.
    if (auto* vc = provider()) return vc;
  }
  return AppAdditions::alertWindowVC();
}

void AlertHelper::SetLoginRootProvider(std::function<platform::ui::ViewController*()> provider) {
  LoginRootSlot() = std::move(provider);
}

void AlertHelper::alertWithTitle(const Title& title, const Title& message, const Title& cancelActionTitle,
                                 const Title& destructiveActionTitle, Click actionClick,
                                 const std::vector<Title>& otherActionTitles) {
  auto alert = AlertController::Create(title.value_or(""), message.value_or(""), AlertStyle::Alert);
  // The numbers are fixed by role: 0 for cancel, -1 for destructive, 1 and up for the rest. A
  // missing title leaves out its button without shifting the others.
  if (cancelActionTitle) alert->addAction({*cancelActionTitle, AlertActionStyle::Default, Report(actionClick, 0)});
  if (destructiveActionTitle) {
    alert->addAction({*destructiveActionTitle, AlertActionStyle::Destructive, Report(actionClick, -1)});
    // This is the button's position in the list, not its reported number: 1 after a cancel button,
    // 0 without one.
    alert->setPreferredAction(static_cast<int>(alert->actions().size()) - 1);
  }
  // The further titles run until the first that is none.
  int index = 1;
  for (const auto& t : otherActionTitles) {
    // Titles of "A", none, "B" therefore add only "A".
    if (!t) break;
    alert->addAction({*t, AlertActionStyle::Default, Report(actionClick, index++)});
  }
  AlertController::Show(topViewController(), alert, true);
}

void AlertHelper::actionSheetWithTitle(const Title& title, const Title& message, const Title& cancelActionTitle,
                                       const std::vector<std::string>& otherActionTitles, Click actionClick) {
  // A sheet without any usable button is not shown. An empty cancel title counts as none only
  // here; next to other titles it still gets its button.
  if ((!cancelActionTitle || cancelActionTitle->empty()) && otherActionTitles.empty()) return;
  auto sheet = AlertController::Create(title.value_or(""), message.value_or(""), AlertStyle::ActionSheet);
  if (cancelActionTitle) sheet->addAction({*cancelActionTitle, AlertActionStyle::Cancel, Report(actionClick, 0)});
  for (size_t i = 0; i < otherActionTitles.size(); ++i) {
    sheet->addAction({otherActionTitles[i], AlertActionStyle::Default, Report(actionClick, static_cast<int>(i) + 1)});
  }
  AlertController::Show(topViewController(), sheet, true);
}

}  // namespace shell::views
