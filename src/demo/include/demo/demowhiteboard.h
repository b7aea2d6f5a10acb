#pragma once
// The demo participant's side of the room's whiteboard: a whiteboard engine
// of its own (the component "MultiWhiteBoard" with its own session manager
// and an idle file list), logged in to the room's whiteboard server as the
// participant. Once its document is loaded it opens a board and draws on it
// (a rectangle, a pencil stroke, an arrow and a text), so that the client
// sees each drawing arrive. The work runs on a thread of its own; every
// wait is bounded.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "framework/frameunknown.h"
#include "framework/wtypes.h"

class CWSessionManager;
struct IFileManager;
namespace multiwhiteboard {
struct IWMultiWhiteBoard;
}

namespace demo {

class DemoWhiteboardUser {
 public:
  struct Options {
    std::string addrLink;  // the whiteboard server
    uint16_t appId = 0;
    GUID room{};  // the room's "WBDoc" Guid
    uint32_t userId = 0;
    uint32_t checkCode = 0;
    std::string folder;  // the engine's own folder
    std::string boardName = "Bob's sketch";
  };
  // How long each step may take before the participant gives up.
  static constexpr uint32_t kStepLimitMs = 20000;

  explicit DemoWhiteboardUser(IComponentFactory* factory);
  ~DemoWhiteboardUser();
  DemoWhiteboardUser(const DemoWhiteboardUser&) = delete;
  DemoWhiteboardUser& operator=(const DemoWhiteboardUser&) = delete;

  // Starts joining and drawing; false when the engine could not be made.
  bool Start(const Options& options);
  // Ends the drawing and the engine (before the server stops).
  void Stop();
  // Whether every drawing was handed to the engine; the error otherwise.
  bool Drew() const { return drew_; }
  std::string Error() const;

 private:
  class Notify;
  void Run();
  void SetError(const std::string& error);

  IComponentFactory* factory_;
  Options options_;
  CWSessionManager* sessions_ = nullptr;
  multiwhiteboard::IWMultiWhiteBoard* wb_ = nullptr;
  IFileManager* files_ = nullptr;
  Notify* notify_ = nullptr;
  std::thread thread_;
  mutable std::mutex lock_;
  std::condition_variable wake_;
  bool stop_ = false;
  bool docLoaded_ = false;
  std::string error_;
  std::atomic<bool> drew_{false};
};

}  // namespace demo
