/*
 * Checks the parsers for system description texts on fixed input, then the reader on the running
 * machine. Each parser adds to a map passed in by the caller, and a value that is empty or cannot
 * be understood leaves its name out instead of storing a blank. Absence is therefore tested with
 * count, which adds no entry.
 */
#include "platform/deviceprops.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <cstdlib>

using platform::DeviceProperties;

// Covers double and single quotes, escaped quotes, a carriage return at the line end, and lines
// without an equals sign. The final size of 3 shows that PRETTY_NAME and the commented ID left no
// entry.
TEST(DevicePropsTest, OsReleaseQuotingAndComments) {
  DeviceProperties p;
  platform::ParseOsRelease(
      "# a comment line\n"
      "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
      "\n"
      "NAME=\"Debian \\\"GNU\\\"/Linux\"\r\n"
      "VERSION_ID='12'\n"
      "ID=debian\n"
      "BROKEN LINE WITHOUT EQUALS\n"
      "#ID=other\n",
      p);
  EXPECT_EQ("debian", p["os.id"]);
  EXPECT_EQ("Debian \"GNU\"/Linux", p["os.name"]);
  EXPECT_EQ("12", p["os.version"]);
  EXPECT_EQ(3u, p.size());
}

TEST(DevicePropsTest, OsReleaseEmptyValuesAreLeftOut) {
  DeviceProperties p;
  platform::ParseOsRelease("ID=\nNAME=\"\"\n", p);
  EXPECT_TRUE(p.empty());
}

TEST(DevicePropsTest, CpuInfoModelAndCount) {
  struct Case {
    const char* text;
    const char* model;  // nullptr: absent
    const char* count;  // nullptr: absent
  };
  // The count is the number of lowercase "processor" lines. In the ARM case the capitalised
  // "Processor" line neither adds to the 3 nor supplies the model, which comes from "Hardware".
  const Case cases[] = {
      // x86: one block per processor, the model repeated in each.
      {"processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Xeon(R) CPU @ 2.20GHz\n\n"
       "processor\t: 1\nmodel name\t: Intel(R) Xeon(R) CPU @ 2.20GHz\n",
       "Intel(R) Xeon(R) CPU @ 2.20GHz", "2"},
      // Older ARM kernels name the board after the processors.
      {"Processor\t: ARMv7 Processor rev 4 (v7l)\nprocessor\t: 0\nprocessor\t: 1\nprocessor\t: 2\n"
       "Hardware\t: BCM2835\n",
       "BCM2835", "3"},
      // arm64 without any model line.
      {"processor\t: 0\nBogoMIPS\t: 48.00\nCPU part\t: 0xd08\n", nullptr, "1"},
      {"", nullptr, nullptr},
      {"garbage without colons\n\n", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    DeviceProperties p;
    platform::ParseCpuInfo(c.text, p);
    // Names the failing input, as all cases share the same checks.
    SCOPED_TRACE(c.text);
    if (c.model) {
      EXPECT_EQ(c.model, p["cpu.model"]);
    } else {
      EXPECT_EQ(0u, p.count("cpu.model"));
    }
    if (c.count) {
      EXPECT_EQ(c.count, p["cpu.count"]);
    } else {
      EXPECT_EQ(0u, p.count("cpu.count"));
    }
  }
}

TEST(DevicePropsTest, MemInfoTotalInMegabytes) {
  struct Case {
    const char* text;
    const char* mb;  // nullptr: absent
  };
  // Kilobytes are divided by 1024 and rounded down: 16318108 / 1024 = 15935.65 gives "15935". A
  // number too large to hold, or a unit other than kB, leaves the entry out.
  const Case cases[] = {
      {"MemTotal:       16318108 kB\nMemFree:         1000000 kB\n", "15935"},
      {"MemFree:  1 kB\nMemTotal: 2048 kB\n", "2"},
      {"MemTotal: lots\n", nullptr},
      {"MemTotal: 99999999999999999999999999 kB\n", nullptr},
      {"MemTotal: 2048 pages\n", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    DeviceProperties p;
    platform::ParseMemInfo(c.text, p);
    SCOPED_TRACE(c.text);
    if (c.mb) {
      EXPECT_EQ(c.mb, p["memory.total.mb"]);
    } else {
      EXPECT_EQ(0u, p.count("memory.total.mb"));
    }
  }
}

TEST(DevicePropsTest, ReadsTheRunningSystem) {
  // The values differ per machine, so the kernel fields are compared with a direct uname call and
  // the numbers only with a lower limit.
  DeviceProperties p = platform::ReadDeviceProperties();
  struct utsname u {};
  ASSERT_EQ(0, ::uname(&u));
  EXPECT_EQ(u.sysname, p["kernel.name"]);
  EXPECT_EQ(u.release, p["kernel.version"]);
  EXPECT_EQ(u.machine, p["machine"]);
  EXPECT_EQ(u.nodename, p["host.name"]);
  // /proc is mounted wherever the engine runs.
  ASSERT_EQ(1u, p.count("cpu.count"));
  EXPECT_GE(std::atoi(p["cpu.count"].c_str()), 1);
  ASSERT_EQ(1u, p.count("memory.total.mb"));
  EXPECT_GT(std::atoll(p["memory.total.mb"].c_str()), 0);
  // Every name is one of the documented ones.
  for (const auto& [name, value] : p) {
    EXPECT_TRUE(name == "os.id" || name == "os.name" || name == "os.version" || name == "kernel.name" ||
                name == "kernel.version" || name == "machine" || name == "host.name" ||
                name == "cpu.model" || name == "cpu.count" || name == "memory.total.mb")
        << name;
    EXPECT_FALSE(value.empty()) << name;
  }
}
