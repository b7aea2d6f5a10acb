#pragma once
// A pen kit without Bluetooth: it holds pens (identifier, MAC address,
// name, raw battery), answers scans, connections, renames and the power
// state as a script says, and delivers every callback on a main loop.
// Tests drive it by hand (found pens, state codes, points, battery, power);
// the window app scripts it from a JSON file. Call it on the loop's thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/pen/penkit.h"

namespace platform {
class MainLoop;
}

namespace platform::pen {

struct SimulatedPen {
  // How the pen answers a connection.
  enum class Answer { kConnects, kFails, kSilent };
  std::string identifier;
  std::string macAddress;
  std::string name;
  int32_t rawBattery = 7;
  Answer answer = Answer::kConnects;
};

// A change the script makes while the program runs: once the event before
// it has run and then the kit call it waits for has been made (none: at
// once), afterMs later the adapter is switched and/or the connected pen
// reports a raw battery value.
struct PenScriptEvent {
  enum class After { kStart, kScan, kConnected, kRename, kDisconnect };
  After after = After::kStart;
  uint32_t afterMs = 0;
  std::optional<bool> power;
  std::optional<int32_t> battery;
};

struct PenScript {
  bool poweredOn = true;
  std::vector<SimulatedPen> pens;
  // Scan i reports these identifiers in this order (repeats allowed); scans
  // beyond the list report every pen once.
  std::vector<std::vector<std::string>> scans;
  // Points the pen writes after each connection.
  std::vector<OptimisedPoint> strokes;
  // Run one after another, in this order.
  std::vector<PenScriptEvent> events;
};

// Reads a script:
//   {"power": "on"|"off",
//    "pens": [{"identifier": "...", "mac": "...", "name": "...",
//              "battery": 0-255, "connect": "ok"|"fail"|"silent"}],
//    "scans": [["identifier", ...], ...],
//    "strokes": [[x, y, touchState], ...],
//    "events": [{"after": "start"|"scan"|"connected"|"rename"|"disconnect",
//                "afterMs": 0-3600000, "power": "on"|"off", "battery": 0-255}]}
// Every member is optional except a pen's identifier; scans may name only
// pens listed; an event changes the power, the battery or both. On failure
// answers false with why in *error.
bool PenScriptFromJson(const std::string& text, PenScript& out, std::string* error);
// The same from a file.
bool LoadPenScript(const std::string& path, PenScript& out, std::string* error);

class SimulatedPenKit : public PenKit {
 public:
  // Runs fn on the kit's loop after ms milliseconds (the script's events).
  using Delay = std::function<void(uint32_t ms, std::function<void()> fn)>;
  // loop null: platform::MainLoop::Main(); delay empty: the loop's own
  // delayed posts.
  explicit SimulatedPenKit(PenScript script = {}, MainLoop* loop = nullptr, Delay delay = {});
  ~SimulatedPenKit() override;

  void setDelegate(std::weak_ptr<PenKitDelegate> delegate) override;
  void setAutoConnect(bool on) override { autoConnect_ = on; }
  PowerState powerState() const override { return poweredOn_ ? PowerState::kPoweredOn : PowerState::kPoweredOff; }
  void scan(bool reportEveryPen) override;
  void stopScan() override { scanning_ = false; }
  PenRecordPtr connectedPen() const override;
  void connect(const PenRecordPtr& pen) override;
  void disconnect() override;
  void rename(const std::string& name) override;
  void setPointOutput(bool raw, bool optimised, bool transformed) override;
  void setSceneSize(float width, float height, bool horizontal) override;
  void setStrokeWidth(float width) override { strokeWidth_ = width; }

  // Driving by hand.
  // Switches the adapter; off drops the link and stops the scan.
  void setPower(bool on);
  // Reports that pen as found; false when not scanning or unknown.
  bool findPen(const std::string& identifier);
  // Sends a device-state code as it is.
  void sendDeviceState(int32_t code);
  // The connected pen loses its link by itself.
  void dropLink();
  // Sends a point while a pen is connected with optimised output on.
  bool sendPoint(OptimisedPoint point);
  // The connected pen reports its battery; false without a connected pen.
  bool reportBattery(int32_t raw, int32_t storedNotes = 0, int32_t storagePercent = 0);
  // Adds a pen (replacing one of the same identifier).
  void addPen(SimulatedPen pen);
  // Hears what happens to the kit, one short line each ("connected p1",
  // "renamed p1 to Pen2", "power off"), for those who watch a scripted run.
  void setTrace(std::function<void(const std::string&)> trace) { trace_ = std::move(trace); }

  // What the kit was asked.
  bool scanning() const { return scanning_; }
  int scansStarted() const { return scansStarted_; }
  bool autoConnect() const { return autoConnect_; }
  std::string connectedIdentifier() const { return connected_; }
  std::string connectingIdentifier() const { return connecting_; }
  int disconnects() const { return disconnects_; }
  float sceneWidth() const { return sceneWidth_; }
  float sceneHeight() const { return sceneHeight_; }
  float strokeWidth() const { return strokeWidth_; }
  bool optimisedOutput() const { return optimised_; }
  const SimulatedPen* pen(const std::string& identifier) const;

 private:
  PenRecordPtr recordOf(const SimulatedPen& pen) const;
  SimulatedPen* findPenEntry(const std::string& identifier);
  // Posts a step of the kit: it runs on the loop unless the kit is gone by
  // then or the link it belongs to was dropped meanwhile.
  void later(std::function<void()> step, bool linkStep = false);
  // Calls the delegate now, if it is still there.
  void tell(const std::function<void(PenKitDelegate&)>& call);
  void traced(const std::string& line) {
    if (trace_) trace_(line);
  }
  // A kit call a scripted event may wait for was made.
  void happened(PenScriptEvent::After what);
  // Starts the next event's clock when its call was made (or it waits for
  // none); runs it when the clock is done.
  void armNextEvent();

  std::function<void(const std::string&)> trace_;
  Delay delay_;
  std::vector<PenScriptEvent> events_;
  size_t nextEvent_ = 0;
  bool eventArmed_ = false;

  struct Alive {};
  std::shared_ptr<Alive> alive_ = std::make_shared<Alive>();
  MainLoop* loop_;
  std::weak_ptr<PenKitDelegate> delegate_;
  std::vector<SimulatedPen> pens_;
  std::vector<std::vector<std::string>> scanScript_;
  std::vector<OptimisedPoint> strokes_;
  bool poweredOn_ = true;
  bool autoConnect_ = true;
  bool scanning_ = false;
  int scansStarted_ = 0;
  std::string connected_;
  std::string connecting_;
  int disconnects_ = 0;
  // Counts dropped links: steps of an older link do nothing.
  uint64_t link_ = 0;
  bool optimised_ = false;
  float sceneWidth_ = 0;
  float sceneHeight_ = 0;
  float strokeWidth_ = 0;
};

}  // namespace platform::pen
