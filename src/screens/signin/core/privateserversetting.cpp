/*
 * Backs the screen where a user enters, picks or deletes a private server. load() fills the
 * switch, the fields and titles_ and has to run first; the actions then work on that state and on
 * the store's history, and saveSetting() hands the outcome to the store and the front service. The
 * history actions read the store afresh, whereas titles_ is filled by load() and trimmed by
 * deleteServer(). The front service is reached through closures that are tested before use, since
 * they may be empty.
 */
#include "screens/signin/privateserversetting.h"

#include <cstdio>

#include "platform/userdefaults.h"
#include "screens/signin/privateserverstore.h"
#include "services/frontservice.h"

namespace signin {

namespace {

using platform::reactive::Observable;
using platform::reactive::Unit;

platform::reactive::Error FrontServiceGone() {
  return platform::reactive::Error{"QvDefaultErrorDomain", 0, "The front service is gone.", 0};
}

// The newline is joined first so that the text and its end go out in one call; the flush makes the
// line appear at once even when stdout is a pipe or a file.
void PrintLine(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

// The closures hold the service weakly, so a front kept by a screen does not prolong the service's
// life. Once it is gone, bSetAddress answers false, currentServer gives nothing, the reset and the
// update do nothing, and the request fails with FrontServiceGone().
PrivateServerFront PrivateServerFrontOf(const std::shared_ptr<services::MeetingFrontService>& service) {
  std::weak_ptr<services::MeetingFrontService> weak = service;
  PrivateServerFront front;
  front.bSetAddress = [weak] {
    auto s = weak.lock();
    return s && s->bSetAddress();
  };
  front.currentServer = [weak]() -> std::optional<std::pair<std::string, std::string>> {
    auto s = weak.lock();
    if (!s || !s->bSetAddress()) return std::nullopt;
    const services::LoginServerInfo* info = s->currentInfo();
    if (!info || info->address.empty()) return std::nullopt;
    return std::make_pair(info->address, info->port);
  };
  front.resetServerAddrToDefault = [weak] {
    if (auto s = weak.lock()) s->resetServerAddrToDefault();
  };
  front.updateCurrentServerAddr = [weak](const std::string& address, const std::string& port) {
    if (auto s = weak.lock()) s->updateCurrentServerAddr(address, port);
  };
  front.requestEntranceConfig = [weak] {
    auto s = weak.lock();
    if (!s) return Observable<Unit>::Fail(FrontServiceGone());
    return s->requestEntranceConfig().SubscribeOn(platform::reactive::MainThreadScheduler());
  };
  return front;
}

PrivateServerPorts ProcessPrivateServerPorts() {
  PrivateServerPorts ports;
  ports.store = PrivateServerStore::sharedInstance();
  ports.front = PrivateServerFrontOf(services::MeetingFrontService::instance());
  ports.defaults = &platform::UserDefaults::Standard();
  ports.background = platform::reactive::BackgroundScheduler();
  ports.print = PrintLine;
  return ports;
}

PrivateServerSetting::PrivateServerSetting(PrivateServerPorts ports) : ports_(std::move(ports)) {}

PrivateServerSetting::~PrivateServerSetting() = default;

void PrivateServerSetting::load() {
  titles_.clear();
  const std::vector<PrivateServer> saved = ports_.store->privateServerInfos();
  for (const PrivateServer& server : saved) titles_.push_back(PrivateServerTitle(server));
  switchOn = ports_.front.bSetAddress && ports_.front.bSetAddress();
  // The fields show the server in use (a link's or a sign-in's that the
  // history may not hold): leaving the screen unchanged keeps it.
  shownInUse_ = switchOn && ports_.front.currentServer ? ports_.front.currentServer() : std::nullopt;
  // The snapshot stays in shownInUse_ for saveSetting() to compare with. Without a server in use
  // the first saved one is shown, which is the one saved last; with no history either, the address
  // is empty and the port is the default.
  if (shownInUse_) {
    address = shownInUse_->first;
    port = shownInUse_->second;
  } else if (!saved.empty()) {
    address = saved.front().address;
    port = saved.front().port;
  } else {
    address.clear();
    port = kDefaultServerPort;
  }
}

bool PrivateServerSetting::switchAction(bool on) {
  switchOn = on;
  // Switching on leaves the history as it is. Switching off closes an open one, and the result
  // tells the caller that this happened.
  if (on || !historyOpen_) return false;
  onClickedHistoryBtn();
  return true;
}

// An empty history is reported and leaves historyOpen_ as it was. Otherwise each call flips the
// flag, which is how select() and switchAction() close an open list.
PrivateServerSetting::HistoryTap PrivateServerSetting::onClickedHistoryBtn() {
  if (ports_.store->privateServerInfos().empty()) return HistoryTap::NoHistory;
  historyOpen_ = !historyOpen_;
  return historyOpen_ ? HistoryTap::Opened : HistoryTap::Closed;
}

void PrivateServerSetting::select(int index) {
  const std::vector<PrivateServer> saved = ports_.store->privateServerInfos();
  if (index >= 0 && static_cast<size_t>(index) < saved.size()) {
    address = saved[index].address;
    port = saved[index].port;
  }
  onClickedHistoryBtn();
}

PrivateServerSetting::Deleted PrivateServerSetting::deleteServer(int index) {
  Deleted deleted;
  const std::vector<PrivateServer> saved = ports_.store->privateServerInfos();
  if (index < 0 || static_cast<size_t>(index) >= saved.size()) return deleted;
  if (saved[index].address == address) {
    address.clear();
    port = kDefaultServerPort;
    deleted.fieldsCleared = true;
  }
  ports_.store->deletePrivateServerAtIndex(index);
  // titles_ runs parallel to the store's order and has to lose the same index, or a later tap
  // would reach another server than the title shows.
  if (static_cast<size_t>(index) < titles_.size()) titles_.erase(titles_.begin() + index);
  if (ports_.store->privateServerInfos().empty()) {
    historyOpen_ = false;
    deleted.historyClosed = true;
  }
  return deleted;
}

PrivateServerSetting::Applied PrivateServerSetting::saveSetting() {
  // Runs before the checks below, so the stored number becomes 0 even when the input turns out
  // unchanged or invalid.
  if (ports_.defaults != nullptr) ports_.defaults->SetInteger(kLocalFeatureVersionKey, 0);
  if (!switchOn) {
    if (ports_.front.resetServerAddrToDefault) ports_.front.resetServerAddrToDefault();
    return Applied::ResetToDefault;
  }
  // Comes before the validity check: a server in use that was left as shown is accepted even if it
  // would fail IsValidServerInput(), and it is not added to the history.
  if (shownInUse_ && shownInUse_->first == address && shownInUse_->second == port) return Applied::Unchanged;
  if (!IsValidServerInput(address, port)) return Applied::Invalid;
  ports_.store->savePrivateServerWithAddress(address, port);
  if (ports_.front.updateCurrentServerAddr) ports_.front.updateCurrentServerAddr(address, port);
  if (ports_.front.requestEntranceConfig) {
    // The request outlives the screen: the subscription holds itself until
    // the request ends. Its failure is not this screen's to report.
    auto subscription = std::make_shared<platform::reactive::Disposable>();
    std::function<void(const std::string&)> print = ports_.print;
    Observable<Unit> request = ports_.front.requestEntranceConfig();
    if (ports_.background) request = request.SubscribeOn(ports_.background);
    *subscription =
        request.Subscribe([subscription](const Unit&) {}, [subscription](const platform::reactive::Error&) {},
                          [subscription, print] {
                            if (print) print(kEntranceConfigSuccessLine);
                          });
  }
  return Applied::Saved;
}

}  // namespace signin
