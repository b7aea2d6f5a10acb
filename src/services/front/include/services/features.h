#pragma once
// What the front service's configuration operations (feature switches,
// entrance configuration, server addresses, update check) work with, and
// the feature manager that applies the configuration centre's replies to
// the conference core's configuration channel.
//
// The program sets the services once at start-up, on the main loop's thread;
// every slot left empty falls back to the process's own object.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace analytics {
class AnalyticsAgent;
struct LocalFeatureJSONModel;
struct QueryError;
}  // namespace analytics
namespace bridge {
class ConfigChannelAdapter;
class MeetingFrontManager;
}  // namespace bridge
namespace platform {
class NamedTimers;
class UserDefaults;
}

namespace services {

// User defaults and dictionary keys of the configuration operations.
inline constexpr char kLocalFeatureVersionKey[] = "localFeatureVersion";
inline constexpr char kMeetingFrontURLKey[] = "MeetingFrontURL";
inline constexpr char kMeetingMgrCfgName[] = "meetingMgrCfg.xml";

// The application keys and OAuth client values written into the web
// client's configuration and sent to the configuration centre. Settings: a
// deployment puts its own; none is ever logged.
struct FrontKeySettings {
  // The private deployments' application key (32 upper-case hexadecimal
  // digits), sent with every query to a private configuration centre.
  std::string privateAppKey = "6F1D3A8C2B9E4D7085C1A2F3E4B5D6C7";
  std::string privateOauthKey = "3c6f5e0a-8d21-4b7e-9a4f-2d1c0b9e8f7a";
  std::string privateOauthSecret = "b7e2d9c4-1a6f-4e83-8c5d-0f9a2b3c4d5e";
  std::string publicOauthKey = "jpo-gye-xtqzzz";
  std::string publicOauthSecret = "e1f2a3b4-c5d6-4e7f-8a9b-0c1d2e3f4a5b";
};

// The shell's named one-shot timers on the main loop: scheduling a name
// again replaces the timer of that name.
class NamedTimers {
 public:
  virtual ~NamedTimers() = default;
  virtual void Schedule(const std::string& name, uint32_t ms, std::function<void()> fire) = 0;
  virtual void Cancel(const std::string& name) = 0;
};

// The shell's process-wide timer manager (platform::NamedTimers), its
// timers firing on the main loop. Timers it armed and that are still armed
// are cancelled when it goes.
class MainLoopNamedTimers : public NamedTimers {
 public:
  MainLoopNamedTimers();
  ~MainLoopNamedTimers() override;
  void Schedule(const std::string& name, uint32_t ms, std::function<void()> fire) override;
  void Cancel(const std::string& name) override;

 private:
  platform::NamedTimers& timers_;
  std::set<std::string> armed_;
};

struct FrontConfigServices {
  // The analytics agent that carries the configuration-centre queries; with
  // none every query answers as one that got no reply.
  analytics::AnalyticsAgent* agent = nullptr;
  // Null: bridge::ConfigChannelAdapter::getInstance().
  bridge::ConfigChannelAdapter* channel = nullptr;
  // Null: bridge::MeetingFrontManager::instance().
  std::shared_ptr<bridge::MeetingFrontManager> frontManager;
  // Null: platform::UserDefaults::Standard().
  platform::UserDefaults* defaults = nullptr;
  // The folder of "meetingMgrCfg.xml" with a trailing "/"; empty: the
  // documents folder.
  std::string documentsFolder;
  // Starts the web client again on the rewritten configuration file; empty:
  // the front manager's initManager on the conference container's web
  // request component.
  std::function<void()> initManager;
  // The named timers (the entrance configuration's time-out); null: the
  // shell's timer manager on the main loop. Tests put a fake clock here.
  std::shared_ptr<NamedTimers> timers;
  // How much longer than the web client's own request time-out a wait for
  // the user information may last (it ends by the reply or by the web
  // client's time-out block; this bound only guards against neither coming).
  uint32_t userInfoWaitMarginMs = 5000;
  FrontKeySettings keys;
  // The thread that pumps the main loop; an operation that would wait for
  // the main loop there fails at once instead. Unset: the thread that calls
  // SetFrontConfigServices, or else the one that first uses the operations.
  std::optional<std::thread::id> mainThread;
};

// Replaces the process's services (call on the main loop's thread).
void SetFrontConfigServices(FrontConfigServices services);
// A copy of the process's services.
FrontConfigServices FrontConfig();

// Applies the configuration centre's feature replies.
class FeatureManager {
 public:
  // Asks the local features and hands them to the configuration channel
  // (the reply's, or the kept ones when the client's are current or no
  // reply came). Blocks the calling thread while the query is out.
  static void localConfigFeature(analytics::LocalFeatureJSONModel& model);
  using NetworkCompletion = std::function<void(const std::optional<std::map<std::string, std::string>>& reply,
                                               const std::optional<analytics::QueryError>& error)>;
  // Asks the network features and hands the answer to completion unchanged.
  static void networkConfigureFeature(analytics::LocalFeatureJSONModel& model, const NetworkCompletion& completion);
  // Console lines: each network feature code with the channel's value.
  static void printFeature();
  // Console lines: each local feature key with the channel's local value.
  static void logLocalFeature();
};

}  // namespace services
