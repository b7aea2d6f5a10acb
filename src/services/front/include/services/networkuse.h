#pragma once
// The network-use setting and what it allows on the connection of the
// moment. The user chooses in the settings on which networks meeting media
// may be received (Wi-Fi only, Wi-Fi and cellular, never); the choice is
// the user default "configNetWorkSwith". NetworkConfigUtils answers
// questions about the setting and the connection now; NetworkUseService,
// one per meeting, follows both and derives whether media may be received
// (networkSettingReceive) and which network tip the meeting screen shows
// (netWorkSettingTips); NetworkConfManager keeps three one-time hint flags;
// WebClientReachability keeps the web client told whether the network is
// reachable, for the whole run.
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/reactive/observable.h"

namespace platform {
class UserDefaults;
}
namespace platform::network {
class ReachabilityMonitor;
}

namespace services {

// The user default of the setting (an integer, the index of the row the
// user chose in the settings).
inline constexpr char kNetworkUseSettingKey[] = "configNetWorkSwith";

// Values of the setting; an absent key reads as Wi-Fi only.
enum NetworkUseSetting : int64_t {
  kNetworkUseOnlyWiFi = 0,
  kNetworkUseWiFiAndWWAN = 1,
  kNetworkUseNever = 2,
};

// Connection status, as the reachability monitor reports it; unknown counts
// as reachable.
enum NetworkConnection : int64_t {
  kConnectionUnknown = -1,
  kConnectionNone = 0,
  kConnectionWWAN = 1,
  kConnectionWiFi = 2,
};

// The tips of netWorkSettingTips and the meeting screen's handler of each.
enum NetworkUseTip : int64_t {
  kNoNetworkTip = 0,
  kNeverNetworkConfigTips = 1,   // neverNetworkConfigTips: the setting is never
  kWWWiFiSwitchToWWANTips = 2,   // Wi-Fi and cellular, moved to cellular
  kOWEnterWithWWANTips = 3,      // Wi-Fi only, not on Wi-Fi when a video was to open
  kOWWiFiSwitchToWWANTips = 4,   // Wi-Fi only, moved to cellular
  kOWWWANSwithToWiFiTips = 5,    // Wi-Fi only, moved to Wi-Fi
};

// Answers about the setting and the connection; the connection is asked
// anew at each call. Any thread.
class NetworkConfigUtils {
 public:
  static int64_t networkConfig();  // the setting, 0 when absent
  static bool isOnlyWiFiNetworkConfig();
  static bool isWiFiAndWWANNetworkConfig();
  static bool isNeverNetworkConfig();
  static bool isEnableInterNet();  // the connection is not "none"
  static bool isEnableWiFi();
  static bool isEnableWWAN();
  // False when the setting is never, or Wi-Fi only on cellular.
  static bool isRecieveData();
  static bool isWWEnterWithWWAN();  // Wi-Fi and cellular, on cellular
  static bool isOWEnterWithWWAN();  // Wi-Fi only, on cellular
  static bool isOWEnterWithWWANHint();
  static bool isOWCameraClickedHint();
  // Records the connection kind in NetworkConfManager's switchBeforeStyle:
  // 1 on Wi-Fi, 0 on cellular, unchanged when not reachable.
  static void switchBeforeNetworkStyle();

  // The reachability monitor and the user defaults the answers (and the
  // network-use service made by shareInstance) read: the process's own
  // unless set; null restores them.
  static void useSources(std::shared_ptr<platform::network::ReachabilityMonitor> monitor,
                         platform::UserDefaults* defaults);
  static std::shared_ptr<platform::network::ReachabilityMonitor> monitor();
  static platform::UserDefaults& defaults();
};

// One-time hint flags, for the whole run. Main thread.
class NetworkConfManager {
 public:
  static NetworkConfManager& instance();
  bool owEnterWithWWANHint = true;
  bool cameraBtnClickedHint = false;
  uint64_t switchBeforeStyle = 1;
};

// Follows the setting and the connection during a meeting and derives the
// receive flag and the tips. Its values are read on the main thread;
// changes are handled on the thread that reports them (the main loop for
// the connection, the writer's thread for the setting).
class NetworkUseService : public std::enable_shared_from_this<NetworkUseService> {
 public:
  // The meeting's service, made on first use from NetworkConfigUtils'
  // sources; destroy drops it, so that the next call makes a new one.
  static std::shared_ptr<NetworkUseService> shareInstance();
  // A service of its own on the given sources (tests).
  static std::shared_ptr<NetworkUseService> Create(std::shared_ptr<platform::network::ReachabilityMonitor> monitor,
                                                   platform::UserDefaults& defaults);
  ~NetworkUseService();
  NetworkUseService(const NetworkUseService&) = delete;
  NetworkUseService& operator=(const NetworkUseService&) = delete;

  // Ends the service's following of the setting and the connection (its
  // observers' signals complete) and, when it is the shared one, drops it.
  void destroy();

  // Starts deriving the tips and the receive flag from later changes of the
  // connection and from the setting (its value now and each change). A
  // second call changes nothing.
  void monitorReachabilityStatusChange();
  // Whether a video may be opened now; on Wi-Fi only off Wi-Fi it sets tip
  // 3, with the setting never tip 1, and in both cases clears the receive
  // flag.
  bool judgeNetworkAvailable();

  bool networkSettingReceive() const;
  void setNetworkSettingReceive(bool receive);
  int64_t netWorkSettingTips() const;
  void setNetWorkSettingTips(int64_t tip);
  int64_t localSetting() const;
  int64_t currentNetwork() const;

  // Each property's value now, then every value it is given (a repeat
  // included), on the thread that sets it, until the service is destroyed
  // (then the signal completes).
  platform::reactive::Observable<bool> observeNetworkSettingReceive();
  platform::reactive::Observable<int64_t> observeNetWorkSettingTips();

  struct State;

 private:
  NetworkUseService(std::shared_ptr<platform::network::ReachabilityMonitor> monitor, platform::UserDefaults& defaults);
  std::shared_ptr<State> state_;
};

// Tells the web client (MeetingFrontManager setNetState) at once that the
// network is reachable, then the monitor's status when it first reports and
// on every change: false for "none", true for any other status (unknown,
// cellular, Wi-Fi). Its observer of the monitor is one of many, so a
// meeting's network-use service coming and going does not silence it.
class WebClientReachability {
 public:
  using Sink = std::function<void(bool reachable)>;
  // The monitor defaults to NetworkConfigUtils' and the sink to the web
  // client's setNetState. Main thread.
  static std::unique_ptr<WebClientReachability> Start(
      std::shared_ptr<platform::network::ReachabilityMonitor> monitor = nullptr, Sink sink = {});
  ~WebClientReachability();
  WebClientReachability(const WebClientReachability&) = delete;
  WebClientReachability& operator=(const WebClientReachability&) = delete;

 private:
  WebClientReachability() = default;
  std::shared_ptr<platform::network::ReachabilityMonitor> monitor_;
  uint64_t observer_ = 0;
};

}  // namespace services
