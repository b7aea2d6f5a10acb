#pragma once
// How the analytics kit describes the device: the device parameters of the
// feature query and device-information upload, the client-data snapshot,
// the kit's device id, the stored position and the kit's time texts.
//
// Facts come from uname(2), <root>/etc/os-release (else
// <root>/usr/lib/os-release), the DMI names in <root>/sys/class/dmi/id and
// the interface list; the root and the system calls are injectable so tests
// describe a device of their own.
#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analytics/archives.h"
#include "analytics/records.h"
#include "platform/userdefaults.h"

namespace platform {
class SecretStore;
}

namespace analytics {

// The setting that lets the kit report the stored position (off when unset).
inline constexpr char kLocationEnabledKey[] = "analyticsLocationEnabled";
// The user default of the preferred languages, first one reported.
inline constexpr char kLanguagesKey[] = "AppleLanguages";
// The text of a coordinate that is not known.
inline constexpr char kUnknownCoordinate[] = "unknow";

// The processor name of a CPU type and subtype ("" for a type not named).
std::string CpuTypeName(int cpu_type, int cpu_subtype);
// The CPU type and subtype of a uname machine text ("x86_64" gives the
// 64-bit X86 type); nothing for a machine not known.
std::optional<std::pair<int, int>> CpuTypeForMachine(const std::string& machine);
// The marketing name of a machine identifier; an identifier not in the
// table is answered unchanged.
std::string MarketingName(const std::string& machine_id);

// One entry of the interface address list.
struct InterfaceAddress {
  std::string name;
  bool ipv4 = false;
  bool loopback = false;
};

// A mobile carrier's codes.
struct CarrierCodes {
  std::string mcc;
  std::string mnc;
};

// How long the question for the modem's carrier may take: connecting to the
// bus, reading the modems and the SIM.
inline constexpr std::chrono::milliseconds kModemQueryTimeout{1000};

struct DeviceEnvironment {
  // Folder the system files are read under ("/" for the running system).
  std::string root = "/";
  // uname(2)'s system name and machine; either empty when it failed.
  std::function<std::pair<std::string, std::string>()> uname;
  // The interface address list; nothing when it cannot be read.
  std::function<std::optional<std::vector<InterfaceAddress>>()> interfaces;
  // The carrier of a modem's SIM; nothing without one (the running system
  // asks ModemManager: ModemCarrier in analytics/modemcarrier.h).
  std::function<std::optional<CarrierCodes>()> carrier;
  // The screen's size in pixels, as "<w>x<h>"; empty without a screen.
  std::function<std::string()> resolution;

  // The running system: every function set; the modem question may take at
  // most modem_timeout.
  static DeviceEnvironment System(std::chrono::milliseconds modem_timeout = kModemQueryTimeout);
};

// The device parameters.
struct DeviceInfos {
  std::string deviceId;
  std::optional<int64_t> bpartnerId;
  std::string deviceName;
  std::string osVersion;
  std::string brand;
  std::string cpuModel;
  std::string deviceModel;
  std::string manufacturer;
  std::string os;
};

// The device facts an environment gives.
class DeviceFacts {
 public:
  explicit DeviceFacts(DeviceEnvironment env);

  // uname's machine ("x86_64"), or "".
  std::string MachineName() const;
  // uname's system name ("Linux"), or "".
  std::string SystemName() const;
  // The operating system's version (os-release VERSION_ID), or "".
  std::string SystemVersion() const;
  // The device's model name (DMI product name), or "".
  std::string ModelName() const;
  // The processor name of this machine, or "".
  std::string CpuType() const;
  // MarketingName of MachineName.
  std::string DeviceModel() const { return MarketingName(MachineName()); }
  // Whether a wireless interface (one with <root>/sys/class/net/<name>/wireless)
  // has an IPv4 address and is no loopback.
  bool IsWiFiAvailable() const;
  // Carrier country code then network code, "" for each part not known.
  std::string MccMnc() const;
  std::string Resolution() const;

  // The device parameters, deviceId as given.
  DeviceInfos GetDeviceInfo(const std::string& device_id) const;

  const DeviceEnvironment& Environment() const { return env_; }

 private:
  std::string ReadFirstLine(const std::string& relative) const;
  DeviceEnvironment env_;
};

// Time text "yyyy-MM-dd HH:mm:ss" of a moment in the local time zone.
std::string GetDateStr(std::time_t t);
std::string GetCurrentTime();

// Where the kit keeps its secrets: generic items by service and account.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The item's text; nothing when there is none or it cannot be read.
  virtual std::optional<std::string> Read(const std::string& service, const std::string& account) = 0;
  // Adds an item; an existing one stays unchanged. False when it could not
  // be stored or already existed.
  virtual bool Add(const std::string& service, const std::string& account, const std::string& text) = 0;
};

// The kit's items in the platform's secret store of a folder (sealed, owner
// only), each under a name made of its service and account. An empty text
// is not stored (the store keeps no empty values).
class PlatformSecretItems : public SecretStore {
 public:
  explicit PlatformSecretItems(std::string folder);
  ~PlatformSecretItems() override;
  std::optional<std::string> Read(const std::string& service, const std::string& account) override;
  bool Add(const std::string& service, const std::string& account, const std::string& text) override;

  // The store's name of an item: "item/", then the service and then the
  // account, each as its length in bytes (decimal), ":" and its bytes, so
  // that no two pairs share a name.
  static std::string ItemName(const std::string& service, const std::string& account);
  // The sealed file that holds the items.
  std::string DataPath() const;

 private:
  std::unique_ptr<platform::SecretStore> store_;
};

// The kit's ids.
class DeviceIdentity {
 public:
  static constexpr char kService[] = "ZulqAgent";
  static constexpr char kAccount[] = "ZulqAgentUDID";

  // machine_id_path: the system's machine id file ("/etc/machine-id").
  DeviceIdentity(SecretStore& store, std::string machine_id_path = "/etc/machine-id");

  // The kit's device id: the stored one when there is one; else one derived
  // from the machine id (a random one when that cannot be read), stored
  // without replacing an existing item, and answered even when storing
  // failed.
  std::string GetZulqUDID();
  // The id bound to an application identifier: stored under that service
  // (account the same); made at random on first use.
  std::string GetDeviceUUID(const std::string& bundle_id);

  // The id derived from a machine id text (upper-case 8-4-4-4-12 form);
  // nothing when the text is no 32-digit hexadecimal id.
  static std::optional<std::string> DeriveFromMachineId(const std::string& machine_id);
  static std::string RandomUuid();

 private:
  SecretStore& store_;
  const std::string machine_id_path_;
  std::mutex mu_;
};

// The kit's device id as its secret store in the documents folder keeps it,
// for those who need it before (or without) a kit: the same id the usage
// reports send.
std::string StoredZulqUDID(const std::string& documentsFolder);

// The client-data snapshot: platform "iOS", the facts, the id, "userid",
// the first preferred language, and the stored position only when the
// location setting is on (else both coordinates "unknow").
ClientData GetClientData(const DeviceFacts& facts, platform::UserDefaults& defaults,
                         const std::string& device_id, const std::string& app_version);

// Stores the position under "zulq_location" (the location utility's step).
bool SetLocation(platform::UserDefaults& defaults, const std::string& latitude, const std::string& longitude);
// The stored position; nothing when none is stored.
std::optional<Location> StoredLocation(const platform::UserDefaults& defaults);

}  // namespace analytics
