#pragma once
// What the private-server screen shows and applies, without its widgets:
// the switch between the public service and a private server, the address
// and port being entered, the history of saved servers (its titles and
// whether it is open), and the setting applied when the screen is left.
// Main thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/reactive/observable.h"
#include "platform/reactive/scheduler.h"
#include "screens/signin/privateserverrules.h"

namespace platform {
class UserDefaults;
}
namespace services {
class MeetingFrontService;
}

namespace signin {

class PrivateServerStore;

// Texts the screen shows by key.
inline constexpr char kNoServerHistoryKey[] = "noServerHistory";
inline constexpr char kInvalidServerHintKey[] = "isInvalidHint";
// The user default the next local-feature query starts its version from.
inline constexpr char kLocalFeatureVersionKey[] = "localFeatureVersion";
// What is printed when the entrance configuration after a save completes.
inline constexpr char kEntranceConfigSuccessLine[] = "Request EntranceConfig Success";

// The front service's calls the screen makes.
struct PrivateServerFront {
  // The current login server is not the default one.
  std::function<bool()> bSetAddress;
  // The address and port of the login server in use; none when it is the
  // default one (or unknown).
  std::function<std::optional<std::pair<std::string, std::string>>()> currentServer;
  std::function<void()> resetServerAddrToDefault;
  std::function<void(const std::string& address, const std::string& port)> updateCurrentServerAddr;
  std::function<platform::reactive::Observable<platform::reactive::Unit>()> requestEntranceConfig;
};
// The calls over the given service, held weakly (a service that is gone
// answers false and does nothing; its request errs). The service belongs
// to the main thread: its request starts its work there, whichever thread
// subscribes.
PrivateServerFront PrivateServerFrontOf(const std::shared_ptr<services::MeetingFrontService>& service);

// What the model works with.
struct PrivateServerPorts {
  std::shared_ptr<PrivateServerStore> store;
  PrivateServerFront front;
  platform::UserDefaults* defaults = nullptr;
  // Where the entrance configuration after a save is subscribed.
  std::shared_ptr<platform::reactive::Scheduler> background;
  // Writes a line to the standard output.
  std::function<void(const std::string& line)> print;
};
// The process's: the shared store, the process's front service, the
// standard user defaults, the background scheduler and the standard output.
PrivateServerPorts ProcessPrivateServerPorts();

class PrivateServerSetting {
 public:
  explicit PrivateServerSetting(PrivateServerPorts ports);
  ~PrivateServerSetting();
  PrivateServerSetting(const PrivateServerSetting&) = delete;
  PrivateServerSetting& operator=(const PrivateServerSetting&) = delete;

  // The state the screen shows; the screen writes the fields' texts and
  // the switch as the user changes them.
  bool switchOn = false;
  std::string address;
  std::string port = kDefaultServerPort;

  // The history's titles ("address:port"), one per saved server in the
  // saved order; built by load, kept in step by deletions.
  const std::vector<std::string>& privateServerInfos() const { return titles_; }
  bool historyOpen() const { return historyOpen_; }

  // Builds the titles, sets the switch from the front service, and fills
  // the fields with the server in use when it is not the default one, else
  // from the newest saved server (else no address and the port "1089").
  void load();

  // The switch changed: answers whether that closed the open history.
  bool switchAction(bool on);

  // A tap on the history button.
  enum class HistoryTap { NoHistory, Opened, Closed };
  HistoryTap onClickedHistoryBtn();

  // A row of the history chosen: its server fills the fields and the
  // history closes.
  void select(int index);

  // A row of the history deleted (the list has dropped its title).
  struct Deleted {
    bool fieldsCleared = false;  // it was the server in the fields
    bool historyClosed = false;  // it was the last saved server
  };
  Deleted deleteServer(int index);

  // Applies the setting (every time the screen disappears). The server in
  // use, shown by load and left as it was, stays in use untouched
  // (Unchanged): nothing is saved, made current or asked for.
  enum class Applied { ResetToDefault, Saved, Invalid, Unchanged };
  Applied saveSetting();

 private:
  PrivateServerPorts ports_;
  // The server in use that load showed (none: it showed another).
  std::optional<std::pair<std::string, std::string>> shownInUse_;
  std::vector<std::string> titles_;
  bool historyOpen_ = false;
};

}  // namespace signin
