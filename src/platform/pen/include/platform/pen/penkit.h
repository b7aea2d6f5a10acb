#pragma once
// The pen kit: finds Bluetooth LE smart pens, connects one, writes its name
// and delivers its strokes as optimised points. One kit per process; its
// delegate gets every callback on the main loop. The kit also reports the
// Bluetooth power state, which the pen service follows.
#include <cstdint>
#include <memory>
#include <string>

namespace platform::pen {

// The pen's battery level code of a raw battery value: 2 to 7 give 1 to 6,
// 254 gives 7 (charging), 255 gives 8 (charged), anything else 0.
int32_t BatteryLevelCode(int32_t raw);

// One pen as the kit reports it. Records with equal identifiers are the same
// pen; the kit hands out shared records, so a record's identity (its
// address) tells a list entry apart from a newer report of the same pen.
struct PenRecord {
  std::string identifier;
  std::string macAddress;
  std::string deviceName;
  // The name the pen announces over Bluetooth: what the user sees.
  std::string peripheralName;
  int32_t rawBattery = 0;
  int32_t batteryLevel() const { return BatteryLevelCode(rawBattery); }
};
using PenRecordPtr = std::shared_ptr<PenRecord>;

// One optimised point: x and y in the scene space, touch state 1 pen down,
// 2 moving, 3 pen up (other values are no stroke).
struct OptimisedPoint {
  float x = 0;
  float y = 0;
  int32_t touchState = 0;
};

// The Bluetooth adapter's power state.
enum class PowerState { kUnknown, kResetting, kUnsupported, kUnauthorized, kPoweredOff, kPoweredOn };

// The device-state codes of the connection.
enum DeviceStateCode : int32_t {
  kDeviceError = 0,
  kDeviceConnecting = 1,
  kDeviceConnected = 2,
  kDeviceConnectFailed = 3,
  kDeviceDisconnected = 4,
};

// What the kit tells its delegate, always on the main loop. Every callback
// is optional.
class PenKitDelegate {
 public:
  virtual ~PenKitDelegate() = default;
  virtual void penDeviceState(int32_t /*code*/) {}
  virtual void penFound(const PenRecordPtr& /*pen*/) {}
  virtual void penPoint(const OptimisedPoint& /*point*/) {}
  virtual void penStorageAndBattery(int32_t /*storedNotes*/, int32_t /*rawBattery*/, int32_t /*storagePercent*/) {}
  virtual void powerStateChanged(PowerState /*state*/) {}
};

class PenKit {
 public:
  virtual ~PenKit() = default;

  // The delegate is held weakly; the kit reports the current power state to
  // a new delegate (as an adapter reports its state to a new client).
  virtual void setDelegate(std::weak_ptr<PenKitDelegate> delegate) = 0;
  virtual void setAutoConnect(bool on) = 0;
  virtual PowerState powerState() const = 0;
  // Reports every pen found through penFound, a pen possibly more than once.
  virtual void scan(bool reportEveryPen) = 0;
  virtual void stopScan() = 0;
  // The connected pen's record, or null.
  virtual PenRecordPtr connectedPen() const = 0;
  // Connects; progress through penDeviceState.
  virtual void connect(const PenRecordPtr& pen) = 0;
  // Drops the link; penDeviceState reports 4.
  virtual void disconnect() = 0;
  // Writes the name into the connected pen.
  virtual void rename(const std::string& name) = 0;
  virtual void setPointOutput(bool raw, bool optimised, bool transformed) = 0;
  virtual void setSceneSize(float width, float height, bool horizontal) = 0;
  virtual void setStrokeWidth(float width) = 0;
};

// The process's kit: the one installed, else a simulated kit without pens
// made on first use.
std::shared_ptr<PenKit> SharedPenKit();
// Installs the process's kit; null goes back to the default.
void InstallPenKit(std::shared_ptr<PenKit> kit);

}  // namespace platform::pen
