// The private-server fields' rules: the characters each field admits, the
// length cut, the port's value, and which address and port may be applied.
#include "screens/signin/privateserverrules.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace signin {
namespace {

TEST(PrivateServerRules, AddressAdmitsItsEightyEightCharactersAndNoOther) {
  int admitted = 0;
  std::string admittedSymbols;
  for (int c = 0; c < 256; ++c) {
    const std::string one(1, static_cast<char>(c));
    if (!IsServerAddressInsertionAllowed(one)) continue;
    ++admitted;
    if (!std::isalnum(c)) admittedSymbols += one;
  }
  EXPECT_EQ(admitted, 88);
  EXPECT_EQ(admittedSymbols, "!#$%&()*+-./<=>?@[\\]^_`{}~");
  struct Case {
    const char* inserted;
    bool allowed;
  } cases[] = {
      {"", true},  // a deletion
      {"meet.example.org", true},
      {"10.0.0.1", true},
      {"A-Z_a~z/?", true},
      {" ", false},
      {":", false},
      {",", false},
      {";", false},
      {"'", false},
      {"\"", false},
      {"|", false},
      {"host name", false},  // one refused character refuses the whole insertion
      {"host:1089", false},
      {"\xE4\xB8\xAD", false},      // a Chinese character
      {"caf\xC3\xA9", false},       // a letter outside English
      {"\xF0\x9F\x98\x80", false},  // an emoji
      {"\t", false},
      {"\n", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsServerAddressInsertionAllowed(c.inserted), c.allowed) << c.inserted;
}

TEST(PrivateServerRules, PortAdmitsDigitsOnly) {
  struct Case {
    const char* inserted;
    bool allowed;
  } cases[] = {
      {"", true},    {"0", true},   {"1089", true}, {"65535", true}, {"a", false},
      {"1a", false}, {"-1", false}, {"+1", false},  {" ", false},    {"\xD9\xA1", false},  // an Arabic-Indic one
  };
  for (const Case& c : cases) EXPECT_EQ(IsServerPortInsertionAllowed(c.inserted), c.allowed) << c.inserted;
}

TEST(PrivateServerRules, FieldsAreCutToTheirLength) {
  const std::string address128(128, 'a');
  EXPECT_EQ(CutServerField(address128, kServerAddressMaxBytes), std::nullopt);
  EXPECT_EQ(CutServerField(address128 + "b", kServerAddressMaxBytes), address128);  // the 129th goes
  EXPECT_EQ(CutServerField(std::string(300, 'x'), kServerAddressMaxBytes), std::string(128, 'x'));
  EXPECT_EQ(CutServerField("10890", kServerPortMaxBytes), std::nullopt);
  EXPECT_EQ(CutServerField("108901", kServerPortMaxBytes), "10890");  // a sixth digit likewise
  EXPECT_EQ(CutServerField("", kServerPortMaxBytes), std::nullopt);
  // Longer in bytes than in characters: whole characters are kept, never a
  // part of one.
  const std::string chinese = "\xE4\xB8\xAD";
  EXPECT_EQ(CutServerField(chinese + chinese, kServerPortMaxBytes), chinese + chinese);
  EXPECT_EQ(CutServerField("ab" + chinese + "cde", kServerPortMaxBytes), "ab" + chinese + "cd");
}

TEST(PrivateServerRules, PortValueReadsTheLeadingInteger) {
  struct Case {
    const char* port;
    int64_t value;
  } cases[] = {
      {"1089", 1089},
      {"0", 0},
      {"00080", 80},
      {"", 0},
      {"abc", 0},
      {"12ab", 12},
      {" 7", 7},
      {"-1", -1},
      {"+5", 5},
      {"99999999999", 2147483647},
      {"-99999999999", -2147483648LL},
  };
  for (const Case& c : cases) EXPECT_EQ(ServerPortValue(c.port), c.value) << c.port;
}

TEST(PrivateServerRules, ValidityOfAddressAndPort) {
  struct Case {
    const char* address;
    const char* port;
    bool valid;
  } cases[] = {
      {"192.168.1.20", "1089", true},
      {"meet.example.org", "443", true},
      {"a.b", "0", true},  // 0 to 65535, not from 1
      {"a.b", "65535", true},
      {"a.b", "65536", false},
      {"a.b", "99999", false},
      {"a.b", "-1", false},
      {"a.b", "x", true},  // no leading digits: 0
      {"", "1089", false},
      {"   ", "1089", false},
      {" \n", "1089", false},
      {"a.b", "", false},
      {"localhost", "1089", false},  // no dot
      {".example.org", "1089", false},
      {"example.org.", "1089", false},
      {"example..org", "1089", false},
      {".", "1089", false},
      {"\xE4\xB8\xAD.cn", "1089", false},  // U+4E2D
      {"\xE4\xB8\x80.cn", "1089", true},   // U+4E00 itself is not counted
      {"\xE9\xBF\xBF.cn", "1089", true},   // nor U+9FFF
      {" a.b", "1089", true},              // blanks are no reason by themselves
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsValidServerInput(c.address, c.port), c.valid) << "'" << c.address << "' '" << c.port << "'";
}

}  // namespace
}  // namespace signin
