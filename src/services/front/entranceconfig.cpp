// The entrance configuration: before every sign-in the core asks the login
// server which platform it belongs to and where the configuration centre
// is. The answer fixes the current record's server type and seeds the
// configuration-centre addresses the later queries work from.
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "configstate.h"
#include "diaglog/logmanager.h"
#include "platform/mainloop.h"
#include "platform/reactive/scheduler.h"
#include "platform/userdefaults.h"
#include "platform/value.h"
#include "services/errors.h"
#include "services/shellstandins.h"

namespace services {
namespace {

constexpr uint32_t kEntranceTimeOutPerAddressMs = 15000;
constexpr char kPublicPlatformType[] = "public";
constexpr char kEntranceConfigFailedKey[] = "RequestEntranceConfigFailed";

std::vector<std::string> SplitKeepingEmpty(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (true) {
    const size_t at = text.find(separator, start);
    if (at == std::string::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

platform::reactive::Error EntranceError() {
  return FrontError(kEntranceConfigError, Shell().strings->CommonString(kEntranceConfigFailedKey));
}

// The core's report that no session to the login server could be made:
// the connection was refused or the host cannot be reached.
constexpr int32_t kEntranceSessionCreateFailed = 4098;
// The user default that shortens the wait for the login server's answer
// (milliseconds per address, a positive whole number).
constexpr char kEntranceTimeOutKey[] = "entranceConfigTimeOutMs";

uint32_t EntranceTimeOutPerAddressMs() {
  const std::optional<platform::Value> v = platform::UserDefaults::Standard().Get(kEntranceTimeOutKey);
  const int64_t* ms = v ? v->AsInteger() : nullptr;
  if (ms && *ms > 0 && *ms <= 600000) return static_cast<uint32_t>(*ms);
  return kEntranceTimeOutPerAddressMs;
}

// Whether a TCP connection to host:port is refused (or the host cannot be
// reached) within a second; false when it connects or nothing is known by
// then.
bool ConnectionRefused(const std::string& host, const std::string& port) {
  if (host.empty() || port.empty()) return false;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr) return false;
  bool refused = false;
  for (addrinfo* a = found; a != nullptr && !refused; a = a->ai_next) {
    const int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    int error = 0;
    if (connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      error = errno;
      if (error == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        error = 0;
        if (poll(&p, 1, 1000) == 1) {
          socklen_t len = sizeof error;
          if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = 0;
        }
      }
    }
    close(fd);
    refused = error == ECONNREFUSED || error == EHOSTUNREACH || error == ENETUNREACH;
  }
  freeaddrinfo(found);
  return refused;
}

std::string LoginServerOf(MeetingFrontService& service) {
  const LoginServerInfo* info = service.currentInfo();
  if (!info) return std::string();
  return info->port.empty() ? info->address : info->address + ":" + info->port;
}

platform::reactive::Error EntranceUnreachable(MeetingFrontService& service, ServerFailure why, uint32_t waitedMs) {
  return ServerUnreachableError(kEntranceConfigError, why, LoginServerOf(service), (waitedMs + 999) / 1000,
                                [](const std::string& key) { return Shell().strings->CommonString(key); });
}

constexpr char kEntranceTimerName[] = "EntranceConfigTimer";

}  // namespace

void MeetingFrontService::initEntranceConfigAction() {
  ConfigState& state = configState();
  if (!state.entranceReceiver) state.entranceReceiver = std::make_shared<EntranceConfigReceiver>(weak_from_this());
  if (state.entranceConfigAction) {
    state.entranceConfigAction->cancelRequestEntranceConfig();
    state.entranceConfigAction->setUICallback(state.entranceReceiver);
  } else {
    state.entranceConfigAction = std::make_shared<bridge::EntranceConfigAdaptor>(state.entranceReceiver);
  }
}

MeetingFrontService::Signal<MeetingFrontService::Unit> MeetingFrontService::requestEntranceConfig() {
  std::weak_ptr<MeetingFrontService> weak = weak_from_this();
  return Signal<Unit>::Create([weak](const platform::reactive::SubscriberPtr<Unit>& s) {
    auto self = weak.lock();
    if (!self) {
      s->SendError(EntranceError());
      return;
    }
    ConfigState& state = self->configState();
    self->initEntranceConfigAction();
    ++state.entranceGeneration;
    const uint64_t watchId = state.nextWatch++;

    ConfigState::EntranceWatch watch;
    watch.reply = [weak, s](const std::string& platformType, const std::string& addresses) {
      auto service = weak.lock();
      if (!service) return;
      KV_APP_LOG_INFO("entrance configuration: platform type %s, configuration centre %s", platformType.c_str(),
                      addresses.c_str());
      service->analyticsServerArr = SplitKeepingEmpty(addresses, ';');
      if (LoginServerInfo* info = service->currentInfo()) {
        if (platformType == kPublicPlatformType) {
          info->serverType = info->bDefServer ? LoginServerInfo::kPublicDefault : LoginServerInfo::kPublicSetAddress;
        } else {
          info->serverType = LoginServerInfo::kPrivate;
        }
        service->loginInfoDidChange();
      }
      // The core always hands a text (an absent one arrives empty), so the
      // reply always completes.
      s->SendCompleted();
    };
    watch.failed = [weak, s](int32_t code) {
      auto service = weak.lock();
      if (!service) return;
      const bool another = service->bLoginByURL && service->addressIndex >= 0 &&
                           static_cast<size_t>(service->addressIndex) + 1 < service->addressList.size();
      if (another) {
        // The next address of a URL login, once this callback has returned;
        // only while the subscription still waits (its end cancels the
        // request a retry would otherwise leave behind).
        const uint64_t generation = service->configState().entranceGeneration;
        platform::MainLoop::Main().Post([weak, s, generation] {
          auto service = weak.lock();
          if (!service || s->Stopped() || service->configState().entranceGeneration != generation) return;
          service->addressIndex += 1;
          const size_t index = static_cast<size_t>(service->addressIndex);
          if (LoginServerInfo* info = service->currentInfo()) {
            info->address = service->addressList[index];
            if (index < service->portList.size()) info->port = service->portList[index];
          }
          service->loginInfoDidChange();
          service->initEntranceConfigAction();
          service->configState().entranceConfigAction->startRequestEntranceConfig();
        });
        return;
      }
      KV_APP_LOG_INFO("entrance configuration failed: %d", code);
      service->analyticsServerArr.clear();
      auto fail = [weak, s] {
        auto service = weak.lock();
        if (!service || s->Stopped()) return;
        if (service->bPublicLogin()) {
          s->SendError(EntranceError());
        } else {
          s->SendCompleted();
        }
      };
      if (code != kEntranceSessionCreateFailed) return fail();
      // No session: a server that does not serve the entrance refuses it
      // too, so whether the host refuses connections at all is asked of the
      // host itself, off the main thread. When it does, the sign-in and the
      // join, which go to the same server, end here on a private server
      // too, saying why.
      const LoginServerInfo* info = service->currentInfo();
      const std::string host = info ? info->address : std::string();
      const std::string port = info ? info->port : std::string();
      platform::reactive::BackgroundScheduler()->Schedule([weak, s, host, port, fail] {
        const bool refused = ConnectionRefused(host, port);
        platform::MainLoop::Main().Post([weak, s, refused, fail] {
          auto service = weak.lock();
          if (!service || s->Stopped()) return;
          if (refused) return s->SendError(EntranceUnreachable(*service, ServerFailure::kRefused, 0));
          fail();
        });
      });
    };
    state.entranceWatchers[watchId] = std::move(watch);

    s->AddCleanup(platform::reactive::Disposable([weak, watchId] {
      auto service = weak.lock();
      if (!service) return;
      ConfigState& st = service->configState();
      st.entranceWatchers.erase(watchId);
      if (st.entranceConfigAction) st.entranceConfigAction->cancelRequestEntranceConfig();
      // The named timer, unless a later subscription armed it for itself
      // (cancelling that one would leave the later subscription unbounded).
      if (st.entranceTimerOwner == watchId) {
        frontconfig::Timers()->Cancel(kEntranceTimerName);
        st.entranceTimerOwner = 0;
      }
    }));
    if (s->Stopped()) return;

    state.entranceConfigAction->startRequestEntranceConfig();
    // A session that could not be made has been reported inside the call.
    if (s->Stopped()) return;

    const size_t addresses = self->addressList.empty() ? 1 : self->addressList.size();
    state.entranceTimerOwner = watchId;
    const uint32_t waitMs = static_cast<uint32_t>(EntranceTimeOutPerAddressMs() * addresses);
    frontconfig::Timers()->Schedule(kEntranceTimerName, waitMs, [weak, s, watchId, waitMs] {
      auto service = weak.lock();
      if (!service) return;
      ConfigState& st = service->configState();
      if (st.entranceTimerOwner == watchId) st.entranceTimerOwner = 0;
      // What the failure steps do, except that a private server's time-out
      // fails too: its silent server is the one the sign-in or join would
      // wait on next. (A further address of a URL login is not tried: the
      // time-out covers them all.)
      KV_APP_LOG_INFO("entrance configuration: no answer in %u ms", waitMs);
      service->analyticsServerArr.clear();
      s->SendError(EntranceUnreachable(*service, ServerFailure::kNoAnswer, waitMs));
    });
  });
}

}  // namespace services
