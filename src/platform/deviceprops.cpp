/*
 * Collects facts about the machine into a map of named properties. ReadDeviceProperties asks
 * uname, then reads os-release, cpuinfo and meminfo and passes each text to its own parser. The
 * parsers take plain text and touch no files, and a missing file or unusable value leaves its
 * property unset rather than failing the whole read.
 */
#include "platform/deviceprops.h"

#include <sys/utsname.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace platform {
namespace {

std::string_view Trim(std::string_view s) {
  size_t b = 0;
  while (b < s.size() && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  size_t e = s.size();
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return s.substr(b, e - b);
}

// Calls fn(line) for every line of text, without the line break.
template <typename Fn>
void ForEachLine(std::string_view text, Fn fn) {
  while (!text.empty()) {
    size_t nl = text.find('\n');
    // With no line break left, nl is npos and substr takes the rest, so a last line without a
    // break is still seen.
    std::string_view line = text.substr(0, nl);
    fn(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

// os-release values follow shell quoting: double quotes with backslash
// escapes, single quotes taken literally, or a bare word.
std::string UnquoteOsReleaseValue(std::string_view v) {
  std::string out;
  size_t i = 0;
  while (i < v.size()) {
    char c = v[i];
    if (c == '"') {
      ++i;
      while (i < v.size() && v[i] != '"') {
        // Skips the backslash so that the next character is taken as it is, even a quote that
        // would otherwise end the value.
        if (v[i] == '\\' && i + 1 < v.size()) ++i;
        out += v[i++];
      }
      if (i < v.size()) ++i;  // closing quote
    } else if (c == '\'') {
      ++i;
      while (i < v.size() && v[i] != '\'') out += v[i++];
      if (i < v.size()) ++i;
    } else if (c == '\\' && i + 1 < v.size()) {
      out += v[i + 1];
      i += 2;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

std::string ReadWholeFile(const char* path, bool* ok) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *ok = false;
    return {};
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  *ok = true;
  return ss.str();
}

// Leaves the property absent when the value is empty, and keeps any value set earlier.
void SetIfNotEmpty(DeviceProperties& props, const char* name, std::string_view value) {
  if (!value.empty()) props[name] = std::string(value);
}

}  // namespace

void ParseOsRelease(std::string_view text, DeviceProperties& props) {
  ForEachLine(text, [&](std::string_view raw) {
    std::string_view line = Trim(raw);
    if (line.empty() || line.front() == '#') return;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    std::string_view key = Trim(line.substr(0, eq));
    std::string value = UnquoteOsReleaseValue(Trim(line.substr(eq + 1)));
    if (key == "ID") {
      SetIfNotEmpty(props, kPropOsId, value);
    } else if (key == "NAME") {
      SetIfNotEmpty(props, kPropOsName, value);
    } else if (key == "VERSION_ID") {
      SetIfNotEmpty(props, kPropOsVersion, value);
    }
  });
}

void ParseCpuInfo(std::string_view text, DeviceProperties& props) {
  // Architectures name the model differently; the first key in this order wins.
  std::string model[3];
  static const char* const kModelKeys[3] = {"model name", "Hardware", "Processor"};
  unsigned count = 0;
  ForEachLine(text, [&](std::string_view line) {
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    std::string_view key = Trim(line.substr(0, colon));
    std::string_view value = Trim(line.substr(colon + 1));
    // Lowercase "processor" opens the block of each logical CPU and is counted; the capitalised
    // key in kModelKeys is a model name, so the comparison must stay case-sensitive.
    if (key == "processor") {
      ++count;
      return;
    }
    for (int i = 0; i < 3; ++i) {
      // Blocks repeat the model for each CPU; the first non-empty value is kept.
      if (key == kModelKeys[i] && model[i].empty()) model[i] = std::string(value);
    }
  });
  for (const std::string& m : model) {
    if (!m.empty()) {
      props[kPropCpuModel] = m;
      break;
    }
  }
  if (count > 0) props[kPropCpuCount] = std::to_string(count);
}

void ParseMemInfo(std::string_view text, DeviceProperties& props) {
  ForEachLine(text, [&](std::string_view line) {
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || Trim(line.substr(0, colon)) != "MemTotal") return;
    // strtoull needs a terminated string, which a string_view does not promise, hence the copy.
    std::string value(Trim(line.substr(colon + 1)));
    // strtoull sets errno on overflow but does not clear it, so an old ERANGE would reject a good
    // number.
    errno = 0;
    char* end = nullptr;
    unsigned long long kb = std::strtoull(value.c_str(), &end, 10);
    if (end == value.c_str() || errno == ERANGE) return;
    std::string_view unit = Trim(std::string_view(end));
    // The kernel writes kB; anything else is not a figure we understand.
    if (!unit.empty() && unit != "kB") return;
    // Whole megabytes, rounded down: 2048000 kB gives 2000, and 2047 kB gives 1.
    props[kPropMemoryTotalMb] = std::to_string(kb / 1024);
  });
}

DeviceProperties ReadDeviceProperties() {
  DeviceProperties props;
  struct utsname u {};
  if (::uname(&u) == 0) {
    SetIfNotEmpty(props, kPropKernelName, u.sysname);
    SetIfNotEmpty(props, kPropKernelVersion, u.release);
    SetIfNotEmpty(props, kPropMachine, u.machine);
    SetIfNotEmpty(props, kPropHostName, u.nodename);
  }
  bool ok = false;
  std::string text = ReadWholeFile("/etc/os-release", &ok);
  // The second path is the standard fallback, read only when the first cannot be opened.
  if (!ok) text = ReadWholeFile("/usr/lib/os-release", &ok);
  if (ok) ParseOsRelease(text, props);
  text = ReadWholeFile("/proc/cpuinfo", &ok);
  if (ok) ParseCpuInfo(text, props);
  text = ReadWholeFile("/proc/meminfo", &ok);
  if (ok) ParseMemInfo(text, props);
  return props;
}

}  // namespace platform
