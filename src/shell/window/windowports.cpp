#include "shell/window/windowports.h"

#include "shell/window/windowsettings.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QScreen>
#include <algorithm>
#include <cstdio>

#include "bridge/meetingfrontmanager.h"
#include "bridge/meetinginsidemanager.h"
#include "bridge/paasonlineadaptor.h"
#include "bridge/voteconvert.h"
#include "platform/documents.h"
#include "platform/mainloop.h"
#include "platform/resources.h"
#include "platform/ui/appwindow.h"
#include "platform/ui/uikit.h"
#include "platform/ui/viewcontroller.h"
#include "platform/userdefaults.h"
#include "screens/home/views/joinmeetingviewcontroller.h"
#include "screens/home/views/meetingfrontviewcontroller.h"
#include "screens/home/views/roomlistviewcontroller.h"
#include "screens/room/views/meetingroomloadingview.h"
#include "screens/settings/views/penviews.h"
#include "services/peripheralservice.h"
#include "screens/room/views/watermarklabel.h"
#include "screens/room/watermarkmanager.h"
#include "screens/settings/feedbacksender.h"
#include "screens/settings/views/feedbackviewcontroller.h"
#include "screens/settings/views/guideviewcontroller.h"
#include "screens/signin/bindingmodel.h"
#include "screens/signin/frontsteps.h"
#include "screens/signin/privateserverstore.h"
#include "screens/signin/screennames.h"
#include "screens/signin/views/bindingviewcontroller.h"
#include "screens/signin/views/dropdownlistcell.h"
#include "screens/signin/views/loginrootviewcontroller.h"
#include "screens/signin/views/privateserverviewcontroller.h"
#include "screens/signin/views/registeruserviewcontroller.h"
#include "screens/settings/settingslist.h"
#include "screens/signin/views/signinviewcontroller.h"
#include "services/configlist.h"
#include "services/features.h"
#include "services/loginrecords.h"
#include "shell/app/programoptions.h"
#include "shell/appdelegate.h"
#include "shell/contactcallport.h"
#include "shell/globalmethods.h"
#include "shell/localizedstrings.h"
#include "shell/router.h"
#include "shell/views/basescreens.h"
#include "shell/views/loadingviews.h"
#include "shell/views/watermarkview.h"
#include "shell/views/windowhelpers.h"
#include "shell/views/windowservices.h"
#include "shell/window/standins.h"
#include "shell/window/windowhome.h"
#include "shell/window/windowmeeting.h"
#include "shell/window/windowprogram.h"
#include "shell/window/windowroom.h"
#include "shell/windowkeys.h"
#include "platform/desktopnotifier.h"
#include "screens/calls/views/contactcallscreens.h"

namespace shell::window {

namespace {

// The wait that lies over everything ends first, whatever has the
// keyboard: a wait on a server with Cancel, or the enter-meeting view.
bool CancelWait() {
  return shell::views::AppAdditions::cancelBusyHUD() || shell::views::AppAdditions::enterLoadingView().cancelIfShowing();
}

// Esc ends a wait before the widget with the keyboard sees the key (a
// field or a list may take Esc for itself).
class WaitEscape : public QObject {
 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
    auto* key = static_cast<QKeyEvent*>(e);
    if (key->key() != Qt::Key_Escape || key->modifiers() != Qt::NoModifier) return false;
    return CancelWait();
  }
};

// The app window with the desktop's ways out: Esc closes the topmost layer
// and then goes back a screen (when nothing inside took it, so an open
// alert closes first), Return presses the focused button, and closing the
// window ends the program.
class WindowPortsWindow : public platform::ui::AppWindow {
 public:
  std::function<void()> onClose;
  // A size asked on the command line was fitted to the screen's available
  // area before the window had a frame; once a window manager has framed
  // it, the frame is fitted too, once.
  void fitFrameOnceFramed() { frameFitPending_ = true; }

  WindowPortsWindow() { qApp->installEventFilter(&waits_); }
  ~WindowPortsWindow() override {
    if (qApp) qApp->removeEventFilter(&waits_);
  }

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
      auto* nav = shell::views::BaseViewController::getCurrentNavigationController();
      auto top = nav ? nav->topViewController() : nullptr;
      shell::EscapeScene scene;
      scene.cancellableWait = CancelWait();
      scene.roomOnTop = IsRoomScreen(top.get());
      scene.roomFullScreen = RoomVideoFillsRoom(top.get());
      scene.stackDepth = nav ? nav->viewControllers().size() : 0;
      switch (shell::EscapeStepFor(scene)) {
        case shell::EscapeStep::kCancelWait:
          return;
        case shell::EscapeStep::kLeaveFullScreen:
          LeaveRoomFullScreen(top.get());
          return;
        case shell::EscapeStep::kAskToLeaveRoom:
          // The meeting is left only through its exit confirmation.
          AskToLeaveRoom(top.get());
          return;
        case shell::EscapeStep::kGoBack:
          nav->popViewController(true);
          return;
        case shell::EscapeStep::kNothing:
          break;
      }
    }
    // Return presses the focused button as Space does (a form's field or
    // an alert has taken it before it comes here).
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && !(e->modifiers() & ~Qt::KeypadModifier)) {
      auto* button = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
      if (button && button->window() == this && button->isVisible() && button->isEnabled()) {
        button->click();
        return;
      }
    }
    AppWindow::keyPressEvent(e);
  }
  void closeEvent(QCloseEvent* e) override {
    auto close = std::move(onClose);
    onClose = nullptr;
    if (close) close();
    e->accept();
  }
  void moveEvent(QMoveEvent* e) override {
    AppWindow::moveEvent(e);
    fitFrame();
  }
  void resizeEvent(QResizeEvent* e) override {
    AppWindow::resizeEvent(e);
    fitFrame();
  }

 private:
  void fitFrame() {
    if (!frameFitPending_ || !isVisible()) return;
    const QRect frame = frameGeometry();
    const QRect client = geometry();
    if (frame.size() == client.size()) return;
    frameFitPending_ = false;
    QScreen* on = screen();
    if (!on) return;
    const QRect area = on->availableGeometry();
    if (area.contains(frame)) return;
    const QSize extra = frame.size() - client.size();
    const WindowClientSize fit =
        FitWindowToScreen(client.width(), client.height(), area.width(), area.height(), extra.width(), extra.height());
    resize(fit.width, fit.height);
    // The frame's top left inside the area, the title bar on the screen.
    const int lastX = std::max(area.left(), area.right() + 1 - fit.width - extra.width());
    const int lastY = std::max(area.top(), area.bottom() + 1 - fit.height - extra.height());
    move(std::clamp(frame.x(), area.left(), lastX), std::clamp(frame.y(), area.top(), lastY));
  }
  bool frameFitPending_ = false;
  WaitEscape waits_;
};

QColor WindowPortsColour(const std::string& hex) {
  QColor colour(QString::fromStdString("#" + hex));
  return colour.isValid() ? colour : QColor(0xff, 0xff, 0xff);
}

// The shell's busy box and spinners, made on the main thread (the
// configuration store starts there).
class WindowBusyViews : public services::BusyViews {
 public:
  void createBusyViews() override { shell::views::BusyAnimation::createBusyViews(); }
};

}  // namespace

void InstallWindowServices() {
  // The configuration store makes the shell's busy views when it starts.
  services::ConfigListStore::setBusyViews(std::make_shared<WindowBusyViews>());
  auto localize = [](const std::string& key) { return LocalizedStrings::Instance().LocalizedString(key); };
  GlobalMethods::Environment& environment = GlobalMethods::Shared().environment();
  environment.alerts = std::make_shared<shell::views::WindowAlertPresenter>();
  environment.links = std::make_shared<shell::views::DesktopLinkOpener>();
  environment.clipboard = std::make_shared<shell::views::DesktopClipboard>();
  environment.localize = localize;
  // The language the tables chose, not the desktop's first one.
  environment.defaultLanguage = [] { return LocalizedStrings::Instance().DefaultLanguage(); };
  shell::views::SetTextLookup(localize);
  // The multiple-choice mark the bridge appends to a vote's question.
  bridge::SetVoteTextLookup(localize);
  // The room's watermark: its timer on the room's events, its label on the
  // screens that show one; the enter-meeting loading view.
  bridge::MeetingInsideManager::instance()->setWaterMarkManager(room::WaterMarkManager::instance());
  room::views::InstallRoomWaterMark();
  shell::views::AppAdditions::SetEnterLoadingView(std::make_shared<room::views::MeetingRoomEnterLoadingView>());
  // The saved private servers are the sign-in screens' store, and the
  // drop-down lists show its rows.
  services::NextFrontServiceSetup().privateServers = signin::PrivateServerStore::sharedInstance();
  signin::views::InstallDropDownListCell();
  // Contact calls: their screens, the desktop's notifications and attention,
  // and the maker of their view model.
  calls::views::InstallContactCalls();
}

struct WindowLaunchPorts::Impl {
  AppDelegate& delegate;
  WindowMeeting& meeting;
  WindowPortsOptions options;
  std::unique_ptr<WindowPortsWindow> window;
  std::function<void()> onClose;
  std::shared_ptr<shell::views::StyledNavigationController> nav;
  std::shared_ptr<signin::views::LoginRootViewController> root;
  // The home tab bar, the window's root once an account signed in.
  std::shared_ptr<platform::ui::TabBarController> home;
  std::shared_ptr<settings::views::NewFeaturesViewController> guide;
  shell::views::WindowNavigator navigator;
  shell::ControllerFactories factories;
  bool showsGuide = false;
  // What follows the guide's button (shared with the button's block).
  std::shared_ptr<std::function<void()>> onGuideStarted = std::make_shared<std::function<void()>>();
};

WindowLaunchPorts::WindowLaunchPorts(AppDelegate& delegate, WindowMeeting& meeting, app::SystemPortsOptions options,
                                     WindowPortsOptions window)
    : SystemLaunchPorts(delegate, *this, std::move(options)),
      impl_(new Impl{delegate, meeting, std::move(window), {}, {}, {}, {}, {}, {}, {}, {}, false}) {}

WindowLaunchPorts::~WindowLaunchPorts() {
  closeWindow();
  auto& router = shell::Router::instance();
  router.setNavigator(nullptr);
  router.setControllerFactories(nullptr);
  // The settings' links reach into these ports.
  SetWindowSettingsLinks({});
}

platform::ui::AppWindow* WindowLaunchPorts::window() const { return impl_->window.get(); }

platform::ui::NavigationController* WindowLaunchPorts::signInNavigation() const { return impl_->nav.get(); }

signin::views::LoginRootViewController* WindowLaunchPorts::signInRoot() const { return impl_->root.get(); }

platform::ui::TabBarController* WindowLaunchPorts::home() const { return impl_->home.get(); }

void WindowLaunchPorts::setOnClose(std::function<void()> onClose) {
  impl_->onClose = std::move(onClose);
  if (impl_->window) impl_->window->onClose = impl_->onClose;
}

void WindowLaunchPorts::raiseWindow() {
  auto* w = impl_->window.get();
  if (!w) return;
  if (w->isMinimized()) w->showNormal();
  w->show();
  w->raise();
  w->activateWindow();
}

void WindowLaunchPorts::attachLifecycle(app::AppLaunch& launch) {
  if (!impl_->window) return;
  AppDelegate* delegate = &impl_->delegate;
  platform::ui::LifecycleCallbacks lifecycle;
  lifecycle.backgroundChanged = [&launch](bool background) {
    if (background)
      launch.didEnterBackground();
    else
      launch.willEnterForeground();
  };
  lifecycle.activeChanged = [delegate](bool active) { delegate->isAppActived = active; };
  impl_->window->setLifecycleCallbacks(std::move(lifecycle));
}

void WindowLaunchPorts::closeWindow() {
  if (impl_->window) impl_->window->onClose = nullptr;
  // The screens go with the window, also one that shows the enter-meeting
  // loading view or is the top screen of record (both held process-wide):
  // a join under way ends with its screen, while the services it uses
  // still run.
  shell::views::AppAdditions::stopEnterInfo();
  shell::views::BaseViewController::ClearTopVC();
  // The contact-call state of the platform login ends with the window, as
  // at a sign-out: the delegate lives for the process, and the view model
  // it holds keeps its invitation join and that join's worker pool, whose
  // idle threads are joined only at the pool's end.
  if (auto calls = impl_->delegate.contactCallViewModel) calls->destory();
  impl_->delegate.contactCallViewModel.reset();
  impl_->window.reset();
  impl_->delegate.window.reset();
  impl_->delegate.loginRootViewController.reset();
  impl_->guide.reset();
  impl_->home.reset();
  impl_->nav.reset();
  impl_->root.reset();
}

void WindowLaunchPorts::createWindow(const std::string& backgroundColour) {
  auto window = std::make_unique<WindowPortsWindow>();
  window->onClose = impl_->onClose;
  window->setAutoFillBackground(true);
  QPalette pal = window->palette();
  pal.setColor(QPalette::Window, WindowPortsColour(backgroundColour));
  window->setPalette(pal);
  if (!impl_->options.iconPath.empty()) window->setWindowIcon(QIcon(QString::fromStdString(impl_->options.iconPath)));
  QSize size(impl_->options.width, impl_->options.height);
  QScreen* screen = QGuiApplication::primaryScreen();
  if (size.isEmpty()) {
    size = platform::ui::AppWindow::DefaultSize(screen ? screen->availableSize() : QSize());
  } else if (screen) {
    // An asked size takes no more than the screen's available area, as the
    // default does; a window that fills it starts at the area's top left.
    const QRect area = screen->availableGeometry();
    const WindowClientSize fit = FitWindowToScreen(size.width(), size.height(), area.width(), area.height());
    if (fit.width != size.width() || fit.height != size.height()) window->move(area.topLeft());
    size = QSize(fit.width, fit.height);
    window->fitFrameOnceFramed();
  }
  window->resize(size);
  impl_->window = std::move(window);
  // The delegate's handle to the window: not an owner.
  impl_->delegate.window = std::shared_ptr<void>(impl_->window.get(), [](void*) {});
}

void WindowLaunchPorts::registerRoutes() {
  auto& f = impl_->factories;
  WindowMeeting* meeting = &impl_->meeting;
  // The meeting's lines for those who watch the program.
  WindowMeeting::Callbacks lines;
  lines.line = [](const std::string& line) { std::fprintf(stderr, "korvana: %s\n", OneLineText(line).c_str()); };
  lines.failed = lines.line;
  lines.inRoom = [] { std::fprintf(stderr, "korvana: in the room\n"); };
  meeting->SetCallbacks(std::move(lines));
  for (const auto& [viewModel, controller] : shell::Router::viewModelViewMappings()) {
    const std::string name = controller;
    f.registerController(name, [name](std::shared_ptr<shell::ViewModel> vm) -> shell::ControllerPtr {
      auto screen = std::make_shared<NotBuiltStandIn>(name);
      if (vm) screen->setViewModel(std::move(vm));
      return screen;
    });
  }
  // The sign-in screens; the first screen is the one of the window
  // (routes find it there).
  auto signInEvent = [this](const std::string& name) {
    std::fprintf(stderr, "korvana: sign-in: event %s\n", name.c_str());
    postEvent(name);
  };
  signin::views::SignInProgram program;
  program.postEvent = signInEvent;
  program.showHome = [this] { showHome(); };
  program.handleURLLoginParam = [this] { urlLogin().handleURLLoginParam(); };
  program.loginRoot = [this]() -> shell::ControllerPtr { return impl_->root; };
  program.pushSettings = PushWindowSettings;
  signin::views::RegisterSignInScreens(f, std::move(program));
  // Each failure the sign-in screen shows is also one line for those who
  // watch the program (the password is never part of it).
  f.registerController(
      signin::views::kSignInControllerName,
      [this, make = f.maker(signin::views::kSignInControllerName)](std::shared_ptr<shell::ViewModel> vm) {
        // The sign-in reaches the web client and the conference login
        // through the app services behind the bridge: on the launch's
        // engine they are put in place first (once; they stay until the
        // program ends).
        std::string error;
        if (impl_->meeting.launched().engine && !impl_->meeting.Start(&error))
          std::fprintf(stderr, "korvana: %s\n", error.c_str());
        shell::ControllerPtr screen = make(vm);
        TellWindowHomeErrors(vm, "sign-in");
        return screen;
      });
  signin::views::RegisterPrivateServerViewController(f);
  f.registerController(signin::kRegisterUserControllerName, signin::views::MakeRegisterUserViewController);
  signin::views::BindingPageLinks binding;
  binding.sources.steps = signin::FrontServiceSteps();
  binding.sources.web = signin::FrontManagerBindingWeb();
  binding.sources.postEvent = signInEvent;
  binding.showHome = [this] { showHome(); };
  signin::views::RegisterBindingPages(f, std::move(binding));
  WindowSettingsLinks settingsLinks;
  settingsLinks.postEvent = [this](const std::string& name) { postEvent(name); };
  settingsLinks.make = [this](const std::string& name) {
    return std::dynamic_pointer_cast<platform::ui::ViewController>(impl_->factories.make(name, nullptr));
  };
  SetWindowSettingsLinks(std::move(settingsLinks));
  // The home screens.
  WindowHomeLinks home;
  home.meeting = meeting;
  home.postEvent = [this](const std::string& name) { postEvent(name); };
  home.showLoginRoot = [this] { showSignInRoot(); };
  home.leaveRoom = [this] { leaveRoom(); };
  home.make = [this](const std::string& name) {
    return std::dynamic_pointer_cast<platform::ui::ViewController>(impl_->factories.make(name, nullptr));
  };
  RegisterWindowHomeScreens(f, std::move(home));
  // The feedback screen the settings push (their prefix set on it).
  settings::views::FeedbackLinks feedback;
  feedback.postEvent = [this](const std::string& name) {
    std::fprintf(stderr, "korvana: feedback: event %s\n", name.c_str());
    postEvent(name);
  };
  // The real sending, its archive, full bar and end told on standard error
  // for those who watch the window (the overlay's bar shows no number).
  feedback.ports = [] {
    // The screen's own event hook is set on the ports after this.
    settings::FeedbackPorts ports =
        settings::FeedbackSender::SystemPorts([] { return settings::FeedbackReportServer(); }, nullptr);
    auto upload = std::move(ports.upload);
    ports.upload = [upload](const std::string& archive, std::function<void(double)> progress,
                            std::function<void(bool)> done) {
      std::fprintf(stderr, "korvana: feedback: uploading %s\n",
                   OneLineText(archive.substr(archive.find_last_of('/') + 1)).c_str());
      auto full = std::make_shared<bool>(false);
      upload(
          archive,
          [progress, full](double fraction) {
            if (fraction >= 1 && !*full) {
              *full = true;
              std::fprintf(stderr, "korvana: feedback: the bar is full\n");
            }
            if (progress) progress(fraction);
          },
          [done](bool sent) {
            std::fprintf(stderr, "korvana: feedback: upload %s\n", sent ? "sent" : "failed");
            if (done) done(sent);
          });
    };
    return ports;
  };
  settings::views::RegisterFeedbackViewController(f, std::move(feedback));
  // The settings route (the meeting list's settings command): the list of
  // the home tab, or of the sign-in when no account is signed in.
  f.registerController(kSettingsControllerName, [](std::shared_ptr<shell::ViewModel>) -> shell::ControllerPtr {
    const bool before = AppDelegate::Shared().isLogOut;
    return std::dynamic_pointer_cast<shell::ControllerPtr::element_type>(
        MakeWindowSettings(before ? settings::kStyleBeforeLogin : settings::kStyleHome,
                           before ? settings::kPrefixBeforeLogin : settings::kPrefixHome));
  });
  // The smart pen's search screen (the in-meeting settings' "MyDevice").
  f.registerController(settings::kSearchPeripheralControllerName,
                       [this](std::shared_ptr<shell::ViewModel>) -> shell::ControllerPtr {
                         settings::views::PenScreenLinks links;
                         links.service = services::PeripheralService::sharedInstance();
                         links.service->setPostEvent([this](const std::string& name) { postEvent(name); });
                         return std::make_shared<settings::views::SearchPeripheralViewController>(std::move(links));
                       });
  f.registerController(
      kMeetingMainControllerName, [this, meeting](std::shared_ptr<shell::ViewModel>) -> shell::ControllerPtr {
        // The screens' way in entered the room through the
        // front service: it is the meeting's room now.
        meeting->TakeJoinedRoom();
        WindowRoomHooks hooks;
        hooks.makeScreen = [this](const std::string& name) {
          return std::dynamic_pointer_cast<platform::ui::ViewController>(impl_->factories.make(name, nullptr));
        };
        hooks.postEvent = [this](const std::string& name) { postEvent(name); };
        hooks.presenceLogout = [this] { presenceLogout(); };
        hooks.urlLoginWithUnregister = [this] { return urlLogin().urlLoginWithUnregister(); };
        hooks.leave = [this] { leaveRoom(); };
        return MakeWindowRoomScreen(meeting, std::move(hooks));
      });
  auto& router = shell::Router::instance();
  router.setNavigator(&impl_->navigator);
  router.setControllerFactories(&impl_->factories);
  router.registerRoutes();
}

void WindowLaunchPorts::createSignInRoot() {
  impl_->root = std::make_shared<signin::views::LoginRootViewController>();
  // The window's title while the first screen shows (it has no bar).
  impl_->root->setTitle(shell::views::LocalizedText("LoginRootTitle"));
  impl_->nav = std::make_shared<shell::views::StyledNavigationController>(impl_->root);
  impl_->delegate.loginRootViewController = impl_->nav;
}

void WindowLaunchPorts::showSignInRoot() {
  if (!impl_->window || !impl_->nav) return;
  impl_->showsGuide = false;
  if (impl_->window->rootViewController() != impl_->nav) {
    // Back from the home screen (signed out): the first screen, not the
    // sign-in screen the last sign-in left on the stack, as after a launch.
    if (impl_->home && impl_->window->rootViewController() == impl_->home) impl_->nav->popToRootViewController(false);
    impl_->window->setRootViewController(impl_->nav);
  }
  // The guide goes once the turn that replaced it has ended: its button's
  // press may be what brought us here.
  if (impl_->guide) platform::MainLoop::Main().Post([guide = std::move(impl_->guide)] {});
  impl_->guide.reset();
  // Signed out: the home screen goes with its stacks.
  impl_->home.reset();
  impl_->window->show();
}

void WindowLaunchPorts::showGuide(app::GuideModel model) {
  if (!impl_->window) return;
  if (impl_->nav) impl_->nav->setNavigationBarHidden(true, false);
  settings::NewFeaturesModel pages;
  pages.nFeaturesModelCount = model.pageCount;
  for (const auto& page : model.pages)
    pages.arr_newFeatureDics.push_back({{settings::kNewFeatureImageKey, page.image},
                                        {settings::kNewFeatureTitleKey, page.title},
                                        {settings::kNewFeatureDetailKey, page.detail}});
  pages.str_newFeatureBtnTitle = model.buttonTitle;
  pages.btn_Block = [block = std::move(model.buttonBlock), started = impl_->onGuideStarted] {
    if (block) block();
    // After the block's own steps (it moves to the sign-in root on the
    // main loop's next turn).
    if (*started)
      platform::MainLoop::Main().Post([started] {
        auto next = std::move(*started);
        *started = nullptr;
        if (next) next();
      });
  };
  impl_->guide = std::make_shared<settings::views::NewFeaturesViewController>();
  impl_->guide->setModel(std::move(pages));
  impl_->showsGuide = true;
  std::fprintf(stderr, "korvana: new-version guide: %d pages\n", model.pageCount);
  impl_->window->setRootViewController(impl_->guide);
  impl_->window->show();
}

void WindowLaunchPorts::styleLoadingView(const app::LoadingViewStyle& style) {
  auto& look = shell::views::BubbleLoadingView::look();
  look.showMode = style.showMode;
  look.bubbleColor = QColor::fromRgbF(style.red, style.green, style.blue, style.alpha);
  look.bubbleSize = QSizeF(style.bubbleWidth, style.bubbleHeight);
  look.animationDuration = style.animationDuration;
  look.loadingRadius = style.loadingRadius;
}

void WindowLaunchPorts::setIdleTimerDisabled(bool disabled) {
  // The screen saver stays off while the app ticks it.
  if (disabled) platform::ui::SimulateUserActivity();
}

void WindowLaunchPorts::showHome() {
  if (!impl_->window) return;
  // A user is signed in from here on, until the first screen is back.
  impl_->delegate.isLogOut = false;
  impl_->home = std::dynamic_pointer_cast<platform::ui::TabBarController>(
      impl_->factories.make(home::views::kMeetingFrontControllerName, nullptr));
  if (!impl_->home) return;
  impl_->window->setRootViewController(impl_->home);
  impl_->window->show();
}

void WindowLaunchPorts::cancelLogin() {
  // A sign-in under way on the living sign-in screen ends.
  if (auto screen =
          shell::views::BaseViewController::viewControllerInstanceForClass<signin::views::SignInViewController>())
    screen->cancelLogin();
}

void WindowLaunchPorts::cancelEnter() { home::views::CancelEnterOnLivingJoinScreen(); }

void WindowLaunchPorts::cancelStartupRoom() {
  if (auto list =
          shell::views::BaseViewController::viewControllerInstanceForClass<home::views::RoomListViewController>())
    list->cancelStartupRoom();
}

void WindowLaunchPorts::afterSignOut(std::function<void()> next) {
  // The room list's sign-out is a command, run as a turn of its own.
  platform::MainLoop::Main().Post(std::move(next));
}

void WindowLaunchPorts::roomListLoginOut() {
  // The room list's sign-out, whose end puts the first screen back.
  if (auto list =
          shell::views::BaseViewController::viewControllerInstanceForClass<home::views::RoomListViewController>())
    list->loginOut();
}
// The desktop's notifications are the notification screens' (later).
void WindowLaunchPorts::removeDeliveredNotifications() { platform::Notifier().RemoveDelivered(); }

void WindowLaunchPorts::initFrontManager() {
  // The web client reads the shipped configuration, copied to the
  // documents folder; a documents folder that cannot be used holds no copy
  // and the shipped one is read where it is.
  const std::string bundle = platform::ResourcesFolder();
  const std::string config = platform::DocumentsFolder() + services::kMeetingMgrCfgName;
  bridge::SyncMeetingFrontURL(platform::UserDefaults::Standard(), bundle + services::kMeetingFrontURLKey + ".json");
  bridge::SyncConfigXML(bundle + services::kMeetingMgrCfgName, config);
  // The web service answers in the desktop's first language.
  const int languageId = bridge::LanguageIdOf(platform::PreferredLanguages().front());
  auto front = bridge::MeetingFrontManager::instance();
  const std::string& ca = impl_->options.webCa;
  if (front->initManagerWithFile(config, languageId, ca) != bridge::WebClientStart::kStarted)
    front->initManagerWithFile(bundle + services::kMeetingMgrCfgName, languageId, ca);
}

bool WindowLaunchPorts::initDataContainer() {
  // The presence service's online manager is the one the container makes.
  bridge::InstallPresenceOnlineMgrAdaptor();
  return SystemLaunchPorts::initDataContainer();
}

void WindowLaunchPorts::dropRoomScreen() {
  // The room's screen lies on the sign-in stack (a join) or on one of the
  // home tabs' (a room of the account's list, a join from there).
  std::vector<std::shared_ptr<platform::ui::NavigationController>> navs{impl_->nav};
  if (impl_->home)
    for (const auto& tab : impl_->home->viewControllers())
      navs.push_back(std::dynamic_pointer_cast<platform::ui::NavigationController>(tab));
  for (const auto& nav : navs) {
    if (!nav) continue;
    bool inStack = false;
    for (const auto& vc : nav->viewControllers()) {
      auto* routable = dynamic_cast<const shell::RoutableController*>(vc.get());
      if (routable && routable->controllerClassName() == kMeetingMainControllerName) inStack = true;
    }
    if (inStack) {
      auto top = shell::views::BaseViewController::topVC();
      if (top && top != nav->viewControllers().front()) shell::views::BaseViewController::ClearTopVC();
      top.reset();
      // The popped screens go with the list answered.
      nav->popToRootViewController(false);
    }
    // A screen popped by its own leaving is held by its transition until
    // that ends.
    nav->endTransitions();
  }
}

void WindowLaunchPorts::releaseDataContainer() {
  // The meeting leaves what it started before the container goes, and the
  // screens go first: the room's video device and renders are released
  // while the engine still runs.
  dropRoomScreen();
  closeWindow();
  impl_->meeting.Stop();
  SystemLaunchPorts::releaseDataContainer();
}

void WindowLaunchPorts::exitMeetingRoom() {
  SystemLaunchPorts::exitMeetingRoom();
  leaveRoom();
}

void WindowLaunchPorts::leaveRoom() {
  if (!impl_->meeting.inRoom()) return;
  dropRoomScreen();
  // The room goes; the engine, the app services and the demo's servers
  // stay for the next way in.
  impl_->meeting.LeaveRoom();
  std::fprintf(stderr, "korvana: left the room\n");
}

uint64_t WindowLaunchPorts::meetingStep() {
  if (impl_->meeting.inRoom()) return 2;
  return SystemLaunchPorts::meetingStep();
}

bool WindowLaunchPorts::windowShowsGuide() { return impl_->showsGuide; }

std::shared_ptr<platform::ui::ViewController> WindowLaunchPorts::makeScreen(const std::string& controllerClassName) {
  return std::dynamic_pointer_cast<platform::ui::ViewController>(impl_->factories.make(controllerClassName, nullptr));
}
void WindowLaunchPorts::setOnGuideStarted(std::function<void()> next) { *impl_->onGuideStarted = std::move(next); }

void WindowLaunchPorts::route(const std::string& path) { shell::Router::instance().open(path); }

bool WindowLaunchPorts::topIsSignInRoot() {
  if (!impl_->root) return false;
  if (auto top = shell::views::BaseViewController::topVC()) return top == impl_->root;
  return impl_->nav && impl_->nav->topViewController() == impl_->root;
}

void WindowLaunchPorts::autoSignUp() {
  if (const auto& url = impl_->delegate.url)
    std::fprintf(stderr, "korvana: sign-in: %s\n", MaskedLoginUrl(*url).c_str());
  if (impl_->root) impl_->root->autoSignUp();
}

}  // namespace shell::window
