#include "shell/window/windowprogram.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "diaglog/logmanager.h"
#include "host/textclient.h"
#include "platform/documents.h"
#include "platform/mainloop.h"
#include "platform/pen/simulatedpenkit.h"
#include "platform/resources.h"
#include "platform/ui/appwindow.h"
#include "platform/ui/mainlooppump.h"
#include "platform/ui/progressoverlay.h"
#include "platform/userdefaults.h"
#include "screens/settings/feedbacksender.h"
#include "services/hardwareaccess.h"
#include "shell/app/launch.h"
#include "shell/app/logredirect.h"
#include "shell/views/alerthelper.h"
#include "shell/views/basescreens.h"
#include "shell/app/instancechannel.h"
#include "shell/app/programoptions.h"
#include "shell/appdelegate.h"
#include "shell/globalmethods.h"
#include "shell/window/windowconsole.h"
#include "shell/window/windowports.h"
#include "shell/window/standins.h"
#include "shell/window/windowmeeting.h"

namespace shell::window {

namespace {

// Tells on standard error each transient text and alert as it shows, for
// those who watch the window from outside: a tip or an alert leaves no
// other trace there.
class ShownTextLines : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Show || !watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (auto* hud = dynamic_cast<platform::ui::ProgressOverlay*>(widget)) {
      if (hud->mode() == platform::ui::ProgressOverlay::Mode::Text)
        std::fprintf(stderr, "korvana: tip: %s\n", OneLineText(hud->labelText()).c_str());
    } else if (widget->objectName() == "alertBox") {
      std::string text;
      for (const char* part : {"alertTitle", "alertMessage"})
        if (auto* label = widget->findChild<QLabel*>(part); label && !label->text().isEmpty())
          text += (text.empty() ? "" : " / ") + label->text().toStdString();
      std::string buttons;
      for (auto* button : widget->findChildren<QAbstractButton*>())
        buttons += (buttons.empty() ? "" : ", ") + button->text().toStdString();
      std::fprintf(stderr, "korvana: alert: %s [%s]\n", OneLineText(text).c_str(), OneLineText(buttons).c_str());
    } else if (auto* menu = qobject_cast<QMenu*>(widget)) {
      std::string actions;
      for (QAction* action : menu->actions())
        if (!action->isSeparator()) actions += (actions.empty() ? "" : ", ") + action->text().toStdString();
      std::fprintf(stderr, "korvana: menu: [%s]\n", OneLineText(actions).c_str());
    } else if (auto* dialog = qobject_cast<QFileDialog*>(widget)) {
      // A file layer: its title and, once laid out (a turn later), where its
      // file name field lies on the screen, for a path typed from outside.
      QTimer::singleShot(0, dialog, [dialog] {
        if (!dialog->isVisible()) return;
        QPoint at(-1, -1);
        if (auto* field = dialog->findChild<QLineEdit*>("fileNameEdit"); field && field->isVisible())
          at = field->mapToGlobal(field->rect().center());
        std::fprintf(stderr, "korvana: file layer: %s, file name at %d,%d\n",
                     OneLineText(dialog->windowTitle().toStdString()).c_str(), at.x(), at.y());
      });
    }
    return false;
  }
};

// The demo's sign-in: its account at its conference server, naming the
// demo room, which the account's room list then starts by itself.
bool DemoSignInUrl(const std::string& host, uint16_t port, const WindowMeeting::DemoAccount& account, std::string* url,
                   std::string* error) {
  ProgramOptions demo;
  demo.servers.push_back({host, std::to_string(port)});
  demo.user = account.user;
  demo.password = account.password;
  demo.hasPassword = true;
  demo.room = std::to_string(WindowMeeting::kDemoRoomId);
  return LoginUrlFromOptions(demo, url, error);
}

// Runs the text client with args (the program's name first).
int RunTextClient(const char* program, const std::vector<std::string>& args) {
  std::vector<std::string> all;
  all.push_back(program);
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  return host::TextClientMain(static_cast<int>(all.size()), argv.data());
}

}  // namespace

std::string DisplayProblem() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !display[0]) {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland && wayland[0]) return "WAYLAND_DISPLAY is set but no X display (DISPLAY) to open the window on";
    return "DISPLAY is not set";
  }
  xcb_connection_t* connection = xcb_connect(display, nullptr);
  int failed = xcb_connection_has_error(connection);
  xcb_disconnect(connection);
  if (failed) return std::string("cannot connect to the X display ") + display;
  return std::string();
}

int WindowProgramMain(int argc, char** argv) {
  // Everything the program writes is the user's own.
  umask(077);
  const char* program = argc > 0 ? argv[0] : "korvana";
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  ProgramOptions options;
  std::string error;
  switch (ParseProgramOptions(args, &options, &error)) {
    case ProgramParse::kText:
      return RunTextClient(program, std::vector<std::string>(args.begin() + 1, args.end()));
    case ProgramParse::kLog:
      return RunTextClient(program, args);
    case ProgramParse::kHelp:
      std::printf("korvana %s\n%s", KORVANA_VERSION_TEXT, ProgramUsage().c_str());
      return 0;
    case ProgramParse::kError:
      std::fprintf(stderr, "korvana: %s (see --help)\n", error.c_str());
      return 2;
    case ProgramParse::kRun:
      break;
  }
  if (!ResolveProgramPassword(&options, [](const char* name) { return std::getenv(name); }, &error)) {
    std::fprintf(stderr, "korvana: %s\n", error.c_str());
    return 2;
  }
  if (!options.webCa.empty() && access(options.webCa.c_str(), R_OK) != 0) {
    std::fprintf(stderr, "korvana: web CA file: cannot read %s\n", options.webCa.c_str());
    return 2;
  }
  // The simulated pen kit's script: its pens, scans and power.
  std::optional<platform::pen::PenScript> penScript;
  if (const char* path = std::getenv("KORVANA_PEN_SCRIPT"); path && *path) {
    platform::pen::PenScript script;
    if (!platform::pen::LoadPenScript(path, script, &error)) {
      std::fprintf(stderr, "korvana: KORVANA_PEN_SCRIPT: %s\n", error.c_str());
      return 2;
    }
    penScript = std::move(script);
  }
  std::string url;
  if (!options.demo() && !LoginUrlFromOptions(options, &url, &error)) {
    std::fprintf(stderr, "korvana: %s\n", error.c_str());
    return 2;
  }

  // A window already runs: it takes the URL (none: it comes forward).
  const std::string channelPath = InstanceChannel::DefaultPath();
  if (!channelPath.empty() && InstanceChannel::HandOver(channelPath, url, &error)) {
    std::fprintf(stderr, "korvana: handed to the running window\n");
    if (!options.webCa.empty())
      std::fprintf(stderr, "korvana: --web-ca is not handed over: the running window trusts what it started with\n");
    if (!options.reportServer.empty())
      std::fprintf(stderr, "korvana: --report-server is not handed over: the running window keeps its own\n");
    return 0;
  }

  const std::string problem = DisplayProblem();
  if (!problem.empty()) {
    std::fprintf(stderr, "korvana: no display (%s); running the text client\n", problem.c_str());
    return RunTextClient(program, TextClientArguments(args));
  }

  // The stop signals end the program through the window's closing, read
  // from a signal descriptor on the main thread; blocked before any thread
  // starts so that none of them takes one.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  int signalFd = signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);

  // Standard output and error carry the program's own lines only; the
  // engine's and the toolkit's prints go to the launch's log file in the
  // documents folder, as a launch sends them there (the split's thread
  // starts after the stop signals are blocked).
  ConsoleSplit console;
  {
    const std::string folder = platform::DocumentsFolder();
    const std::string path = folder + app::LaunchLogFileName(std::time(nullptr));
    const int logFd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (logFd < 0)
      std::fprintf(stderr, "korvana: warning: the launch log %s cannot be written; the engine's prints are dropped\n",
                   path.c_str());
    else
      app::PruneLaunchLogs(folder, app::kKeptLaunchLogs);
    if (!console.Start(logFd, &error)) std::fprintf(stderr, "korvana: %s\n", error.c_str());
  }

  // The app's own log at its initial level, written on a thread of its own
  // (started after the stop signals are blocked).
  diaglog::LogManager::SetLevel(diaglog::kInitialLogLevel);

  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "xcb", 1);
  // Qt sees the program's name only: our options are not its.
  int qtArgc = 1;
  char* qtArgv[] = {const_cast<char*>(program), nullptr};
  platform::MainLoop::Main();
  QApplication app(qtArgc, qtArgv);
  platform::ui::AppWindow::ConfigureApplication();
  QApplication::setApplicationDisplayName(QString());
  platform::ui::MainLoopPump pump(platform::MainLoop::Main());
  ShownTextLines shownTextLines;
  app.installEventFilter(&shownTextLines);
  if (penScript) {
    std::fprintf(stderr, "korvana: the simulated pen kit holds %zu pens, Bluetooth %s\n", penScript->pens.size(),
                 penScript->poweredOn ? "on" : "off");
    auto kit = std::make_shared<platform::pen::SimulatedPenKit>(std::move(*penScript));
    kit->setTrace([](const std::string& line) { std::fprintf(stderr, "korvana: pen kit: %s\n", OneLineText(line).c_str()); });
    platform::pen::InstallPenKit(std::move(kit));
  }

  InstallWindowServices();

  WindowMeeting meeting;
  app::SystemPortsOptions portsOptions;
  portsOptions.version = KORVANA_VERSION_TEXT;
  // The version the agreement's hint compares with the one stored at the
  // guide's showing: without it the hint asks again at every start.
  GlobalMethods::Shared().environment().bundle.bundleVersion = KORVANA_VERSION_TEXT;
  // The program's lines on standard error are what its callers watch
  // (the desktop's launcher log, the tests): they stay there, and the
  // console split above sends the rest to the launch's log.
  portsOptions.redirectOutput = false;
  // Problem reports from the feedback screen and crash packages go to the
  // report server the options name (none: they fail to send, and no crash
  // upload runs).
  if (!options.reportServer.empty()) {
    portsOptions.reportServer.host = options.reportServer;
    portsOptions.reportServer.password = options.reportPassword;
  }
  settings::SetFeedbackReportServer(portsOptions.reportServer);
  WindowPortsOptions windowOptions;
  windowOptions.width = options.windowWidth;
  windowOptions.height = options.windowHeight;
  windowOptions.iconPath = platform::ResourcesFolder() + "images/korvana.png";
  windowOptions.webCa = options.webCa;
  // The meetings' microphone and camera check asks the sound server and
  // the camera nodes; a warning dismissed in this version (the room stores
  // the product version) skips it.
  services::MeetingHardwareManager::setInstance(std::make_shared<services::SystemHardwareManager>(
      services::SystemHardwareManager::SystemOptions(platform::UserDefaults::Standard(),
                                                     [] { return GlobalMethods::Shared().productVersion(); })));
  AppDelegate& delegate = AppDelegate::Shared();
  WindowLaunchPorts ports(delegate, meeting, std::move(portsOptions), windowOptions);
  app::AppLaunch launch(delegate, ports, platform::UserDefaults::Standard());
  views::AlertHelper::SetLoginRootProvider([&ports]() -> platform::ui::ViewController* { return ports.signInNavigation(); });

  bool closed = false;
  ports.setOnClose([&] {
    if (closed) return;
    closed = true;
    launch.willTerminate();
    QApplication::quit();
  });
  launch.didFinishLaunching();
  // The meeting runs on the engine and web client the launch started. The
  // launch's usage kit reports to the product's analytics service, not to
  // the demo's configuration centre, so the demo keeps its own reports.
  WindowMeeting::Launched launched;
  launched.engine = true;
  meeting.UseLaunched(launched);
  meeting.SetScreenShowsVideo(true);
  // Without the demo the configuration centre a server names is asked
  // through a kit of the meeting's own, trusting --web-ca besides the
  // system's (the demo's centre is the demo's own).
  if (!options.demo()) meeting.UseCentreQueries(options.webCa);
  ports.attachLifecycle(launch);

  auto openUrl = [&ports](const std::string& arrived) {
    std::fprintf(stderr, "korvana: link %s\n", MaskedLoginUrl(arrived).c_str());
    views::BaseViewController::ApplicationOpenedURL();
    ports.raiseWindow();
    ports.urlLogin().openURL(arrived);
  };
  InstanceChannel channel;
  InstanceChannel::Handler onUrl = [&](const std::string& arrived) {
    if (arrived.empty()) {
      ports.raiseWindow();
      return;
    }
    openUrl(arrived);
  };
  if (!channelPath.empty()) {
    switch (channel.Listen(channelPath, onUrl, &error)) {
      case InstanceChannel::Start::kListening:
        break;
      case InstanceChannel::Start::kOtherRuns:
        // Another window started at the same moment and won.
        if (InstanceChannel::HandOver(channelPath, url, &error)) {
          ports.setOnClose(nullptr);
          launch.willTerminate();
          views::BaseViewController::ClearTopVC();
          ports.closeWindow();
          return 0;
        }
        std::fprintf(stderr, "korvana: links will not reach this window: %s\n", error.c_str());
        break;
      case InstanceChannel::Start::kFailed:
        std::fprintf(stderr, "korvana: links will not reach this window: %s\n", error.c_str());
        break;
    }
  }

  std::unique_ptr<QSocketNotifier> stopNotifier;
  if (signalFd >= 0) {
    stopNotifier = std::make_unique<QSocketNotifier>(signalFd, QSocketNotifier::Read);
    QObject::connect(stopNotifier.get(), &QSocketNotifier::activated, [&] {
      signalfd_siginfo info;
      while (read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      }
      if (ports.window()) ports.window()->close();
      else QApplication::quit();
    });
  }

  ports.raiseWindow();
  std::fprintf(stderr, "korvana: window open\n");
  if (options.demo()) {
    // The demo's far side runs in-process; its account signs in as a link
    // with its name and password would sign it in, and its room list
    // enters the demo room.
    std::string host;
    uint16_t port = 0;
    if (!meeting.Start(&error) || !meeting.StartDemo(&host, &port, &error) ||
        !DemoSignInUrl(host, port, meeting.demoAccount(), &url, &error)) {
      std::fprintf(stderr, "korvana: %s\n", error.c_str());
      url.clear();
    } else {
      std::fprintf(stderr, "korvana: demo meeting at %s:%u, room %u\n", host.c_str(), port, WindowMeeting::kDemoRoomId);
    }
  }
  if (!url.empty() && options.demo() && ports.windowShowsGuide()) {
    // The demo's own sign-in waits for the new-version guide's button; a
    // link from outside still replaces the guide at once.
    ports.setOnGuideStarted([openUrl, url] { openUrl(url); });
  } else if (!url.empty()) {
    platform::MainLoop::Main().Post([openUrl, url] { openUrl(url); });
  }

  int code = app.exec();
  channel.Close();
  // Closing without the window's close (the session ends) still unwinds.
  if (!closed) {
    closed = true;
    launch.willTerminate();
  }
  meeting.Stop();
  services::MeetingHardwareManager::setInstance(nullptr);
  stopNotifier.reset();
  views::BaseViewController::ClearTopVC();
  ports.closeWindow();
  if (signalFd >= 0) close(signalFd);
  // Every line written is in the file before the program ends.
  diaglog::LogManager::Shutdown();
  console.Stop();
  return code;
}

}  // namespace shell::window
