#pragma once
// The demo participant's side of the room's whiteboard: a whiteboard engine
// of its own (the component "MultiWhiteBoard" with its own session manager
// and an idle file list), logged in to the room's whiteboard server as the
// participant. Once its document is loaded it opens a board and draws on it
// (a rectangle, a pencil stroke, an arrow and a text), so that the client
// sees each drawing arrive. The work runs on a thread of its own; every
// wait is bounded.
//
// What the others do on the boards reaches his engine too: each object added,
// changed or removed and each page turned is told as a line (Said), once his
// document is loaded, so that a guest's drawing is seen to reach him.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/frameunknown.h"
#include "framework/wtypes.h"

class CWSessionManager;
struct IFileManager;
namespace multiwhiteboard {
struct IWMultiWhiteBoard;
class WBGraphicsObj;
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
    // Called on the whiteboard's own thread (never under a lock of his):
    // a line telling what his engine received from the others.
    std::function<void(const std::string&)> said;
    // Called on his own thread once every drawing went to the engine, with
    // the board's id.
    std::function<void(uint32_t)> drew;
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
  // The id of his board (0 until it opened).
  uint32_t Board() const { return board_; }
  std::string Error() const;

  // The lines his engine's reports become (Said). Points are the page's
  // coordinates, at most kMaxPoints of them written out.
  static constexpr size_t kMaxPoints = 200;
  static std::string ObjectName(uint32_t type);
  static std::string AddedLine(const std::string& board, int32_t page, const multiwhiteboard::WBGraphicsObj& obj,
                               bool changed);
  static std::string RemovedLine(const std::string& board, int32_t page, uint32_t objId);
  static std::string PageLine(const std::string& board, int32_t page);

 private:
  class Notify;
  void Run();
  void SetError(const std::string& error);
  // The board's name as the lines give it ("board N" until it is named).
  std::string BoardName(uint32_t wbId) const;
  void Say(const std::string& line) const;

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
  std::atomic<uint32_t> board_{0};
  // The boards' names (under lock_), as the engine announced them.
  std::map<uint32_t, std::string> names_;
};

}  // namespace demo
