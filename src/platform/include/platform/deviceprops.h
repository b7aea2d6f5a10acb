#pragma once
// Facts about the device the engine runs on, as a name-to-text dictionary.
// The configuration centre's property provider answers condition queries from
// it, so the service can hand out values that apply only to some devices.
//
// Property names (a fact that cannot be read is left out of the dictionary):
//   "os.id"          short operating-system id from /etc/os-release ID ("debian")
//   "os.name"        operating-system name from /etc/os-release NAME ("Debian GNU/Linux")
//   "os.version"     operating-system version from /etc/os-release VERSION_ID ("12")
//   "kernel.name"    kernel name from uname(2) ("Linux")
//   "kernel.version" kernel release from uname(2) ("6.1.0-18-amd64")
//   "machine"        hardware architecture from uname(2) ("x86_64", "aarch64")
//   "host.name"      network node name from uname(2)
//   "cpu.model"      processor model from /proc/cpuinfo ("model name", else "Hardware",
//                    else "Processor")
//   "cpu.count"      number of processors listed in /proc/cpuinfo, in decimal
//   "memory.total.mb" total memory from /proc/meminfo MemTotal, in MiB, in decimal
#include <map>
#include <string>
#include <string_view>

namespace platform {

inline constexpr char kPropOsId[] = "os.id";
inline constexpr char kPropOsName[] = "os.name";
inline constexpr char kPropOsVersion[] = "os.version";
inline constexpr char kPropKernelName[] = "kernel.name";
inline constexpr char kPropKernelVersion[] = "kernel.version";
inline constexpr char kPropMachine[] = "machine";
inline constexpr char kPropHostName[] = "host.name";
inline constexpr char kPropCpuModel[] = "cpu.model";
inline constexpr char kPropCpuCount[] = "cpu.count";
inline constexpr char kPropMemoryTotalMb[] = "memory.total.mb";

using DeviceProperties = std::map<std::string, std::string>;

// Reads every fact from the running system (uname(2), /proc/cpuinfo,
// /proc/meminfo, /etc/os-release, falling back to /usr/lib/os-release).
DeviceProperties ReadDeviceProperties();

// The parsers behind ReadDeviceProperties, given the files' text; each adds
// the facts it finds to props and leaves the others alone.
void ParseOsRelease(std::string_view text, DeviceProperties& props);
void ParseCpuInfo(std::string_view text, DeviceProperties& props);
void ParseMemInfo(std::string_view text, DeviceProperties& props);

}  // namespace platform
