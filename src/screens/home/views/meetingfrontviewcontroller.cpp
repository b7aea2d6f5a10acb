/*
 * Builds the front tab bar out of maker callbacks and registers a factory for it.
 * RegisterMeetingFront fills in missing callbacks, and the registered factory packs closures into
 * MeetingFrontTabs. None of the tab screens exists yet at that point: viewDidLoad calls the
 * makers, and each screen that results is wrapped in its own navigation controller.
 */
#include "screens/home/views/meetingfrontviewcontroller.h"

#include "screens/home/roomlistviewmodel.h"
#include "screens/home/views/homenames.h"
#include "services/frontservice.h"
#include "shell/viewmodel.h"
#include "shell/views/basescreens.h"
#include "shell/views/viewhelpers.h"

namespace home::views {

namespace {

constexpr char kTabTitleNormal[] = "adb0b5";
constexpr char kTabTitleSelected[] = "3290f6";

// A null pointer, or a controller that is no ViewController, comes out as null, which
// addChildViewController takes as "no tab".
std::shared_ptr<platform::ui::ViewController> AsViewController(const shell::ControllerPtr& c) {
  return std::dynamic_pointer_cast<platform::ui::ViewController>(c);
}

}  // namespace

MeetingFrontViewController::MeetingFrontViewController(MeetingFrontTabs tabs) : tabs_(std::move(tabs)) {}

void MeetingFrontViewController::viewDidLoad() {
  TabBarController::viewDidLoad();
  setTabTitleColors(shell::views::ColorFromHex(kTabTitleNormal), shell::views::ColorFromHex(kTabTitleSelected));
  // A tab switch only shows the chosen tab's stack; a click is passed on.
  setTabClickedHook([this](int index, bool wasSelected) {
    if (!tabs_.tabClicked || index < 0 || index >= static_cast<int>(viewControllers().size())) return;
    std::shared_ptr<platform::ui::ViewController> root = viewControllers()[index];
    // The tab's controller is the navigation wrapper, so the handler is given the bottom screen of
    // its stack, even while other screens are pushed above it.
    if (auto* nav = dynamic_cast<platform::ui::NavigationController*>(root.get());
        nav && !nav->viewControllers().empty())
      root = nav->viewControllers().front();
    tabs_.tabClicked(root, wasSelected);
  });
  addViewControllers();
}

// The order of the calls is the order of the tabs. A tab left out moves the later ones down:
// Settings has index 2 with contacts present and 1 without.
void MeetingFrontViewController::addViewControllers() {
  if (tabs_.makeRoomList) addChildViewController(tabs_.makeRoomList(), "Meeting", "meeting");
  // Decided once: a later change of the feature neither adds nor removes it.
  if (tabs_.isSupportKVPLogin && tabs_.isSupportKVPLogin() && tabs_.makeContacts)
    addChildViewController(tabs_.makeContacts(), "addressbook", "phonebook");
  if (tabs_.makeSettings) addChildViewController(tabs_.makeSettings(), "Settings", "set");
}

void MeetingFrontViewController::addChildViewController(const std::shared_ptr<platform::ui::ViewController>& controller,
                                                        const std::string& title, const std::string& imageName) {
  // A screen the registry could not make leaves its tab out rather than
  // showing an empty one.
  if (!controller) return;
  const std::string text = shell::views::Localized(title);
  controller->setTitle(text);
  platform::ui::TabBarItem item;
  item.title = text;
  item.image = shell::views::ImageNamed(QString::fromStdString(imageName));
  // The selected picture is found by suffix, so "meeting" needs a "meeting_focus" beside it.
  item.selectedImage = shell::views::ImageNamed(QString::fromStdString(imageName + "_focus"));
  auto nav = std::make_shared<shell::views::StyledNavigationController>(controller);
  std::vector<std::shared_ptr<platform::ui::ViewController>> tabs = viewControllers();
  tabs.push_back(nav);
  // Entry i of items_ belongs to tab i, so both lists must grow together; the early return above
  // touches neither.
  items_.push_back(std::move(item));
  setViewControllers(tabs);
  // The whole controller list was just set anew, so every item is applied again, not only the
  // last.
  for (size_t i = 0; i < items_.size(); ++i) setTabBarItem(static_cast<int>(i), items_[i]);
}

void RegisterMeetingFront(shell::ControllerFactories& factories, MeetingFrontProgram program) {
  // Defaults go in before the factory below copies program, so that copy has both callbacks.
  if (!program.isSupportKVPLogin) {
    program.isSupportKVPLogin = [] { return services::MeetingFrontService::instance()->isSupportKVPLogin(); };
  }
  if (!program.newRoomListViewModel) {
    program.newRoomListViewModel = [] { return shell::ViewModel::Create<home::RoomListViewModel>(); };
  }
  // The closures keep this pointer, not a copy, so the registry must outlive them.
  shell::ControllerFactories* f = &factories;
  factories.registerController(kMeetingFrontControllerName, [f, program](std::shared_ptr<shell::ViewModel>) {
    MeetingFrontTabs tabs;
    tabs.isSupportKVPLogin = program.isSupportKVPLogin;
    tabs.tabClicked = program.tabClicked;
    auto newModel = program.newRoomListViewModel;
    tabs.makeRoomList = [f, newModel]() -> std::shared_ptr<platform::ui::ViewController> {
      // The scene's screen is bound to its new view model from the start.
      return AsViewController(f->makeScene(kRoomListStoryboard, kRoomListSceneIdentifier, newModel()));
    };
    tabs.makeContacts = [f] { return AsViewController(f->make("ContactsViewController", nullptr)); };
    auto makeSettings = program.makeSettings;
    tabs.makeSettings = [f, makeSettings]() -> std::shared_ptr<platform::ui::ViewController> {
      // A given maker's answer is final: if it is null, the registry is not tried and the tab is
      // left out.
      if (makeSettings) return makeSettings(kFrontSettingsStyle, kFrontSettingsPrefix);
      return AsViewController(f->make("SettingsViewController", nullptr));
    };
    return std::make_shared<MeetingFrontViewController>(std::move(tabs));
  });
}

}  // namespace home::views
