// The meeting's own services behind the data area's view model.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "analytics/agent.h"
#include "bridge/confdatacontaineradaptor.h"
#include "bridge/meetinginsidemanager.h"
#include "bridge/msgwriteradaptor.h"
#include "bridge/multiwboperateadaptor.h"
#include "bridge/usermanageradaptor.h"
#include "platform/mainloop.h"
#include "platform/reactive/behaviorsubject.h"
#include "platform/userdefaults.h"
#include "screens/data/dataareaviewmodel.h"
#include "screens/data/whiteboardtitle.h"
#include "services/features.h"
#include "services/peripheralservice.h"
#include "services/roomservice.h"
#include "services/roomservices.h"
#include "services/usersservice.h"
#include "services/wbcache.h"
#include "shell/appdelegate.h"
#include "shell/appglobals.h"
#include "shell/globalmethods.h"
#include "shell/localizedstrings.h"

namespace dataarea {

namespace {

// Holds no state of its own: each call asks the shared room objects again, so nothing here goes
// stale when a service appears or goes away between calls. Where a lookup is checked for null, the
// call does nothing or returns a neutral value such as 0, -1 or an empty string.
class RoomServices : public DataAreaServices {
 public:
  std::shared_ptr<bridge::MeetingInsideManager> hub() override { return services::RoomServicesHub(); }
  std::shared_ptr<services::DataAreaService> dataAreaService() override {
    return services::DataAreaService::instance();
  }
  services::LocalLayoutModel& layout() override { return services::MeetingRoomService::shareInstance()->layoutModel(); }

  uint64_t localUserId() override {
    const auto& users = bridge::ConfDataContainerAdaptor::getInstance()->userMgr;
    // Without a user manager the id is 0, so the view model's comparisons with the local user need
    // no separate null case.
    return users ? users->getLocalUserID() : 0;
  }
  bridge::RoomUserInfoObj localUserInfo() override {
    bridge::RoomUserInfoObj info;
    const auto& users = bridge::ConfDataContainerAdaptor::getInstance()->userMgr;
    if (users) users->getLocalUser(&info);
    return info;
  }
  bool hasMainSpeaker() override { return services::UsersService::shareInstance()->hasMainSpeaker(); }
  std::optional<bridge::RoomUserInfoObj> userInfo(uint64_t userId) override {
    // An unknown user gives nullopt, which callers must tell apart from a user whose fields are
    // all zero.
    if (auto user = services::UsersService::shareInstance()->queryUserByUserId(userId)) return user->userInfo;
    return std::nullopt;
  }

  void wbSetActive(uint64_t wbId, bool active) override {
    // Block ids are 64 bits wide because user and vote ids share the field. Whiteboard ids arrive
    // from the engine as 32 bits, so the cast loses nothing for them.
    if (auto* wb = Operater()) wb->setActive(static_cast<uint32_t>(wbId), active);
  }
  void wbSetAccessMode(uint32_t mode) override {
    if (auto* wb = Operater()) wb->setAccessMode(mode);
  }
  void wbOpenWithFilePath(const std::string& path, bridge::WBSizeValue size, uint32_t length) override {
    if (auto* wb = Operater()) wb->openWithFilePath(path, size, length);
  }
  void wbCloseAll() override {
    if (auto* wb = Operater()) wb->closeAll();
  }
  bool wbFileCached(uint32_t wbId) override {
    // Only the stored index is consulted, not the file on disk. Its keys are decimal text, so
    // board 7 is looked up as "7", and a missing index means not cached.
    const auto index = platform::UserDefaults::Standard().GetDictionary(services::WBCache::kIndexKey);
    return index && index->count(std::to_string(wbId)) != 0;
  }

  void writeCloseMediaShare(const bridge::insideOnMediaShareState& state) override {
    if (const auto& writer = bridge::ConfDataContainerAdaptor::getInstance()->msgWriter)
      writer->writeCloseMediaShareWithState(&state);
  }
  int64_t productType() override { return services::MeetingRoomService::shareInstance()->productType(); }
  uint64_t firstMainViewLayout() override { return shell::AppGlobals::shareInstance().firstMainViewLayout; }
  int64_t penConnectIndex() override {
    auto pen = services::PeripheralService::sharedInstance();
    // -1 stands for no pen. saveWhiteBoardWhenCloseWhiteBoard tests for that value before it
    // offers to save.
    return pen ? pen->connectIndex() : -1;
  }
  int applicationState() override {
    const auto& active = shell::AppDelegate::Shared().signalActive;
    // The condition groups as (no signal, or its value is true), so a missing signal counts as
    // active.
    return !active || active->Value() ? kAppActive : kAppBackground;
  }
  bool isStandardEdition() override { return shell::GlobalMethods::Shared().isKorvanaStand(); }
  std::string picturesFolder() override {
    const auto album = WBAlbumFolder(true);
    // The parent of the album folder is returned because the view model appends the album title
    // itself: an album at /a/b/c gives /a/b.
    return album ? std::filesystem::path(*album).parent_path().string() : std::string();
  }

  void postEvent(const std::string& name) override {
    // Without an agent the event is dropped.
    if (analytics::AnalyticsAgent* agent = services::FrontConfig().agent) agent->PostEvent(name);
  }
  std::string commonString(const std::string& key) override { return shell::LocalizedStrings::CommonString(key); }
  void postDelayed(uint32_t ms, std::function<void()> fn) override {
    platform::MainLoop::Main().PostDelayed(ms, std::move(fn));
  }
  void postToMain(std::function<void()> fn) override { platform::MainLoop::Main().Post(std::move(fn)); }

 private:
  // Null when there is no current service, in which case the whiteboard calls above quietly do
  // nothing.
  static bridge::MultiWBOperateAdaptor* Operater() {
    auto service = services::DataAreaService::current();
    return service ? service->wbOperater() : nullptr;
  }
};

}  // namespace

std::shared_ptr<DataAreaServices> RoomDataAreaServices() { return std::make_shared<RoomServices>(); }

}  // namespace dataarea
