#pragma once
// Paces the restarts of a screen-share viewer whose stream broke. A viewer
// that breaks before it has shown anything (a share in a form the viewer
// does not read, say) would otherwise be restarted as fast as the server
// answers, for as long as the share lasts. The first break after the viewer
// showed the share is restarted at once, as a passing fault calls for; each
// further break without a picture in between waits: the first wait, then
// twice as long each time, up to the longest wait. A picture shown starts
// the count afresh.
//
// The waits are settings of the configuration centre's net section:
// "nerova.vnc.restart.firstms" (default 1000) and "nerova.vnc.restart.maxms"
// (default 60000).
//
// The pacer lives on the main thread. A wait runs on the framework's timer
// wheel, whose expiry posts to the hub; the restart runs there unless the
// wait was cancelled or replaced meanwhile.
#include <cstdint>
#include <functional>
#include <memory>

#include "framework/uithreadmsg.h"
#include "vncview/vncviewconfig.h"

class MsgMgr;
struct IComponentFactory;
struct IKvTimer;
struct IKvTimerManager;

class ViewerRestartPacer : public MsgHandler {
 public:
  static constexpr uint32_t kDefaultFirstMs = 1000;
  static constexpr uint32_t kDefaultMaxMs = 60000;
  static constexpr char kFirstMsKey[] = "nerova.vnc.restart.firstms";
  static constexpr char kMaxMsKey[] = "nerova.vnc.restart.maxms";

  using Restart = std::function<void(uint32_t userId, const vncview::VNCViewConfig& config)>;

  // The timer wheel comes from factory; without one every restart is at
  // once. restart runs on the main thread when a wait ends.
  ViewerRestartPacer(MsgMgr* hub, IComponentFactory* factory, Restart restart);
  ~ViewerRestartPacer() override;
  ViewerRestartPacer(const ViewerRestartPacer&) = delete;
  ViewerRestartPacer& operator=(const ViewerRestartPacer&) = delete;

  // Reads the waits from the factory's configuration centre (defaults when
  // it has none or a value is out of range).
  void ReadBounds(IComponentFactory* factory);
  void SetBounds(uint32_t firstMs, uint32_t maxMs);

  // The running viewer broke: answers the wait before its restart. 0: the
  // caller restarts it now; otherwise the restart is due after that wait.
  uint32_t OnBroken(uint32_t userId, const vncview::VNCViewConfig& config);
  // The running viewer showed the share: the next break restarts at once.
  void OnShown();
  // Drops a restart that is waiting (the share was hidden, or another one
  // shown); the count of breaks stays.
  void Cancel();
  // Cancel, and the count starts afresh (a share shown anew).
  void Reset();
  // Whether a restart is waiting.
  bool Waiting() const { return armedGeneration_ != 0; }

  int OnMsg(HandlerMsg& msg) override;

 private:
  MsgMgr* hub_;
  Restart restart_;
  IKvTimerManager* timers_ = nullptr;
  std::shared_ptr<IKvTimer> timer_;
  uint32_t firstMs_ = kDefaultFirstMs;
  uint32_t maxMs_ = kDefaultMaxMs;
  uint32_t breaks_ = 0;  // breaks since the share was last shown
  uint32_t userId_ = 0;
  vncview::VNCViewConfig config_{};
  uint64_t armedGeneration_ = 0;  // the wait whose end restarts; 0 none
};
