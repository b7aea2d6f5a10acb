/*
 * Connects the contact-call models to the window: it builds the alerts, prompts and tips that a
 * call or an invitation join asks for. InstallContactCalls has to run first; it fills a table of
 * callbacks, hands it over with SetContactCallScreens and gives the shell a maker for new call
 * models. After that the callbacks put things on screen, and the alerts' buttons lead back into
 * the models' commands. What is up at the moment is remembered in function-local statics: the call
 * view, the invitation alert, the password prompt and, weakly, the current join.
 */
#include "screens/calls/views/contactcallscreens.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

#include "platform/audio/desktopring.h"
#include "platform/mainloop.h"
#include "platform/ui/appwindow.h"
#include "platform/ui/desktopalerts.h"
#include "platform/ui/textfield.h"
#include "screens/calls/contactcallservices.h"
#include "screens/calls/views/contactcallview.h"
#include "services/shellstandins.h"
#include "shell/views/basescreens.h"
#include "shell/views/viewhelpers.h"
#include "shell/views/windowhelpers.h"

namespace calls::views {

namespace {

using platform::ui::AlertAction;
using platform::ui::AlertActionStyle;
using platform::ui::AlertController;
using shell::views::AppAdditions;

std::string L(const std::string& key) { return shell::views::Localized(key); }

// A QPointer turns null by itself when Qt deletes the view, for instance along with its parent
// window, so the slot cannot dangle.
QPointer<ContactCallView>& CallViewSlot() {
  static QPointer<ContactCallView> view;
  return view;
}

std::shared_ptr<AlertController>& AlertSlot() {
  static std::shared_ptr<AlertController> alert;
  return alert;
}

// The join whose loading view is up (the loading view's cancel ends it).
std::weak_ptr<InvitationJoinViewModel>& CurrentJoin() {
  // Held weakly, so this slot does not prolong a join's life. Once the model is gone, lock() gives
  // null and the callbacks below return without doing anything.
  static std::weak_ptr<InvitationJoinViewModel> join;
  return join;
}

// Keeps the password prompt alive after it has closed, so that the same alert can be presented
// again after a wrong entry. It stays here until the next prompt replaces it.
std::shared_ptr<AlertController>& PasswordSlot() {
  static std::shared_ptr<AlertController> alert;
  return alert;
}

// Prefers the alert window's controller and falls back to the current one. With neither, the alert
// is silently not shown.
void Present(const std::shared_ptr<AlertController>& alert) {
  platform::ui::ViewController* on = AppAdditions::alertWindowVC();
  if (!on) on = AppAdditions::currentController().get();
  if (on) AlertController::Show(on, alert, true);
}

// The base screens' message box ("AlertViewTitleInfo", "iknow"), which also
// goes when the app is asked to open a URL. Its controller is never shown
// and lives to the end of the process (kept apart from static destruction,
// which runs after the window's application is gone).
void MessageBox(const std::string& text, std::function<void()> handler = {}) {
  static auto* boxes =
      new std::shared_ptr<shell::views::BaseViewController>(std::make_shared<shell::views::BaseViewController>());
  (*boxes)->messageBox(text, std::move(handler));
}

void ShowTip(const std::string& text) {
  auto tip = AlertController::Create(text, std::string());
  Present(tip);
  // The timer holds the tip weakly: if it has already gone when the 1400 ms are over, there is
  // nothing to dismiss.
  std::weak_ptr<AlertController> weak = tip;
  platform::MainLoop::Main().PostDelayed(1400, [weak] {
    if (auto t = weak.lock()) t->dismissViewController(true);
  });
}

void RemoveCalledWindowSubViews() {
  // An alert over the screens goes at once; the contacts' own screens close
  // themselves when their hooks come.
  auto top = AppAdditions::currentController();
  if (auto alert = std::dynamic_pointer_cast<AlertController>(top)) alert->dismissViewController(false);
  AppAdditions::stopEnterInfo();
  AppAdditions::stopBusyHUD(false);
}

}  // namespace

ContactCallView* ShownContactCallView() { return CallViewSlot().data(); }
std::shared_ptr<AlertController> ShownInvitationAlert() { return AlertSlot(); }

std::shared_ptr<AlertController> MakeInvitationAlert(const std::shared_ptr<ContactCallViewModel>& vm,
                                                     const std::string& inviterName) {
  auto alert = AlertController::Create(L("invite"), inviterName + L("inviteYouToJoinTheMeeting"));
  // Both actions hold the model weakly, so an alert still in its slot does not keep a finished
  // call alive; a late press then does nothing.
  std::weak_ptr<ContactCallViewModel> weak = vm;
  AlertAction answer{L("answer"), AlertActionStyle::Default, [weak](const AlertAction&) {
                       if (auto m = weak.lock()) {
                         // The command comes before resetValue, so it runs on the call's values as
                         // they are. The locked pointer keeps the model alive across both calls.
                         m->acceptCallCommand();
                         m->resetValue();
                       }
                     }};
  answer.titleTextColor = "108979";
  AlertAction refuse{L("refuse"), AlertActionStyle::Cancel, [weak](const AlertAction&) {
                       if (auto m = weak.lock()) {
                         m->rejectCallCommand();
                         m->resetValue();
                       }
                     }};
  refuse.titleTextColor = "E77A7A";
  alert->addAction(std::move(answer));
  alert->addAction(std::move(refuse));
  return alert;
}

std::shared_ptr<AlertController> MakeRoomPasswordAlert(const std::shared_ptr<InvitationJoinViewModel>& vm) {
  auto alert = AlertController::Create(L("EnterTheMeetingPasswordToAttendTheMeeting"), std::string());
  platform::ui::TextField* field = alert->addTextField(L("InputConfPassword"), true);
  std::weak_ptr<InvitationJoinViewModel> weak = vm;
  QPointer<platform::ui::TextField> guard = field;
  // Runs on each edit. The model decides how much of the text is kept, and the field is rewritten
  // only when that differs from what was typed, so input within the limit is left untouched. The
  // QPointer covers a field that is deleted before the callback runs.
  field->editingChanged = [weak, guard] {
    auto m = weak.lock();
    if (!m || !guard) return;
    const std::string text = guard->text().toStdString();
    const std::string kept = m->limitPassword(text);
    if (kept != text) guard->SetTextCut(QString::fromStdString(kept));
  };
  // Return does not confirm in the password field.
  field->shouldReturn = [] {};
  // The alert owns its actions, so an action holding the alert strongly would form a cycle and it
  // would never be freed.
  std::weak_ptr<AlertController> weakAlert = alert;
  alert->addAction(AlertAction{L("Cancel"), AlertActionStyle::Default, [weak, guard](const AlertAction&) {
                                 if (guard) guard->clearFocus();
                                 if (auto m = weak.lock()) m->cancelEnter();
                               }});
  alert->addAction(AlertAction{L("confirm"), AlertActionStyle::Default, [weak, guard, weakAlert](const AlertAction&) {
                                 auto m = weak.lock();
                                 if (!m) return;
                                 const std::string text = guard ? guard->text().toStdString() : std::string();
                                 // A non-empty password goes to the model and ends here. An empty
                                 // one, or a field that no longer exists, falls through to the
                                 // message box; closing that brings this same prompt back, or
                                 // cancels the join if the prompt is gone, so the join is not left
                                 // waiting for an answer.
                                 if (!text.empty()) {
                                   m->onInputRoomPwd(text);
                                   if (guard) guard->clearFocus();
                                   return;
                                 }
                                 MessageBox(L("PasswordEmptyMsg"), [weak, weakAlert] {
                                   if (auto a = weakAlert.lock())
                                     Present(a);
                                   else if (auto m = weak.lock())
                                     m->cancelEnter();
                                 });
                               }});
  return alert;
}

void InstallContactCalls() {
  platform::SetNotifier(std::make_shared<platform::ui::DBusNotifier>());
  platform::SetAttention(std::make_shared<platform::ui::WindowAttention>());

  ContactCallScreens screens;
  screens.showCallView = [](const std::shared_ptr<ContactCallViewModel>& vm) {
    // The keyboard goes first.
    if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
    // deleteLater leaves the old view alive until control is back in the event loop, in case one
    // of its own handlers is still running. The slot moves on to the new view at once.
    if (auto* old = CallViewSlot().data()) old->deleteLater();
    CallViewSlot() = ContactCallView::showContactCallViewWithViewModel(vm);
  };
  screens.removeCallView = [] {
    if (auto* view = CallViewSlot().data()) {
      // Hidden right away because deleteLater only takes effect later. This can be reached from a
      // click on the view's own button, where an immediate delete would destroy an object still in
      // use.
      view->hide();
      view->deleteLater();
    }
    // Cleared by hand, since the QPointer would go on naming the hidden view until its deletion
    // really happens.
    CallViewSlot() = nullptr;
  };
  screens.showInviteAlert = [](const std::shared_ptr<ContactCallViewModel>& vm, const std::string& name) {
    AlertSlot() = MakeInvitationAlert(vm, name);
    if (auto top = AppAdditions::currentController()) AlertController::Show(top.get(), AlertSlot(), true);
  };
  screens.dismissInviteAlert = [] {
    // Moving the pointer out empties the slot before the dismissal starts, so ShownInvitationAlert
    // already gives null meanwhile, while the local pointer keeps the alert alive through the
    // call.
    if (auto alert = std::move(AlertSlot())) alert->dismissViewController(true);
    AlertSlot().reset();
  };
  screens.removeCalledWindowSubViews = [] { RemoveCalledWindowSubViews(); };
  screens.showTransientText = [](const std::string& text) {
    AppAdditions::showHUDAddTo(AppAdditions::mainWindow(), text);
  };
  InvitationJoinScreens& join = screens.join;
  join.text = [](const std::string& key) { return L(key); };
  join.showLoading = [](const std::string& text) {
    AppAdditions::showEnterInfomation(AppAdditions::mainWindow(), text);
  };
  join.disableLoadingCancel = [] { AppAdditions::enterLoadingView().disableCancel(); };
  join.stopBusy = [] { AppAdditions::stopBusyHUD(); };
  join.stopAnyLoading = [] {
    AppAdditions::stopBusyHUD();
    AppAdditions::stopEnterInfo();
    if (QWidget* window = AppAdditions::mainWindow()) window->activateWindow();
  };
  join.pushEnterRoomPasswordView = [] {
    auto vm = CurrentJoin().lock();
    if (!vm) return;
    // Stored before it is presented, because incorrectPassword finds the prompt and its fields
    // through this slot.
    PasswordSlot() = MakeRoomPasswordAlert(vm);
    Present(PasswordSlot());
  };
  // Blanks the prompt's fields, then reports the error. When the box is closed the same prompt
  // returns, now empty, for another try; if the slot holds none, the join is cancelled instead.
  join.incorrectPassword = [] {
    auto vm = CurrentJoin().lock();
    if (!vm) return;
    if (auto alert = PasswordSlot())
      for (auto* field : alert->textFields()) field->clear();
    std::weak_ptr<InvitationJoinViewModel> weak = vm;
    MessageBox(L("WrongMeetingPassword"), [weak] {
      if (auto alert = PasswordSlot())
        Present(alert);
      else if (auto m = weak.lock())
        m->cancelEnter();
    });
  };
  join.messageBox = [](const std::string& text) { MessageBox(text); };
  join.showTip = [](const std::string& text) { ShowTip(text); };
  join.showTransientText = [](const std::string& text) {
    AppAdditions::showHUDAddTo(AppAdditions::mainWindow(), text);
  };
  // join is a reference into screens, so its callbacks have to be set before this move; anything
  // assigned afterwards would not reach the table handed over.
  SetContactCallScreens(std::move(screens));

  // The loading view's cancel ends the invitation join while it runs.
  static platform::reactive::Disposable cancel =
      AppAdditions::enterLoadingView().onCancel().Subscribe([](const platform::reactive::Unit&) {
        // The join is looked up at the moment of cancelling, so this one subscription, kept in a
        // static, serves later joins too. A cancel that comes when the join command is not
        // executing is ignored.
        auto vm = CurrentJoin().lock();
        if (vm && vm->viewModel().callJoinMeetingCommand().isExecuting()) vm->cancelEnter();
      });

  // Runs for each new call model. MakeContactCallViewModel hands back the join through the
  // pointer, and the callbacks above then act on that newest join. The local pointer is released
  // on return and CurrentJoin is weak, so the join lasts only while something else owns it.
  services::Shell().makeContactCallViewModel = []() -> std::shared_ptr<shell::ContactCallPort> {
    std::shared_ptr<InvitationJoinViewModel> join;
    auto vm = MakeContactCallViewModel(&join);
    CurrentJoin() = join;
    return vm;
  };
}

}  // namespace calls::views
