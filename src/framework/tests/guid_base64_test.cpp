/*
 * Checks the conversion between GUIDs and their braced text, the creation of new ids, and the
 * CBase64 encoder and decoder. The tests concentrate on the limits: exact buffer sizes, refused
 * input that must leave the output untouched, and round trips. The Encode and Decode helpers size
 * their buffers by the length rules under test and check the returned counts or a guard area, so
 * the Base64 tests that use them check the bounds as well.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "framework/base64.h"
#include "framework/componentids.h"
#include "framework/guidutil.h"

using namespace WBASELIB;

namespace {

// 32 hexadecimal digits, 4 dashes and 2 braces make 38 characters, so a buffer needs 39 with the
// NUL. The converters return 38, or 0 when the buffer is null or too small.
const char kFactoryText[] = "{f9c9b576-de20-47f0-aec1-2217f2483a25}";

TEST(GuidText, ToStringNeedsRoomForTheTerminator) {
  char out[39];
  EXPECT_EQ(GuidToString(IID_IComponentFactory, out, 39), 38);
  EXPECT_STREQ(out, kFactoryText);
  EXPECT_EQ(GuidToString(IID_IComponentFactory, out, 38), 0);
  EXPECT_EQ(GuidToString(IID_IComponentFactory, nullptr, 39), 0);

  wchar_t wide[39];
  EXPECT_EQ(GuidToWString(IID_IComponentFactory, wide, 39), 38);
  EXPECT_STREQ(wide, L"{f9c9b576-de20-47f0-aec1-2217f2483a25}");
  EXPECT_EQ(GuidToWString(IID_IComponentFactory, wide, 38), 0);
  EXPECT_EQ(GuidToWString(IID_IComponentFactory, nullptr, 39), 0);
}

TEST(GuidText, UpperCaseTextReadsSameIdAndIsLowerCasedInPlace) {
  // A writable array, not a pointer to a literal, because WStringToGuid changes the text it is
  // given.
  wchar_t text[] = L"{F9C9B576-DE20-47F0-AEC1-2217F2483A25}";
  GUID id{};
  EXPECT_EQ(WStringToGuid(text, &id), S_OK);
  EXPECT_EQ(id, IID_IComponentFactory);
  EXPECT_STREQ(text, L"{f9c9b576-de20-47f0-aec1-2217f2483a25}");
}

TEST(GuidText, RoundTripOfEveryByte) {
  // The bytes include 0x00, 0x80 and 0xff, so a lost leading zero or a sign extension would show.
  // The text is {01234567-89ab-cdef-0011-7f80a55afeff}.
  const GUID id = {0x01234567, 0x89ab, 0xcdef, {0x00, 0x11, 0x7f, 0x80, 0xa5, 0x5a, 0xfe, 0xff}};
  wchar_t wide[64];
  ASSERT_EQ(GuidToWString(id, wide, 64), 38);
  GUID back{};
  EXPECT_EQ(WStringToGuid(wide, &back), S_OK);
  EXPECT_EQ(back, id);
}

// Null arguments give E_INVALIDARG and malformed text gives S_FALSE. S_FALSE passes the SUCCEEDED
// macro, so callers have to compare with S_OK. The id must keep its old value in both cases.
TEST(GuidText, BadTextIsRefused) {
  const GUID untouched = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  GUID id = untouched;
  wchar_t valid[] = L"{f9c9b576-de20-47f0-aec1-2217f2483a25}";
  EXPECT_EQ(WStringToGuid(nullptr, &id), E_INVALIDARG);
  EXPECT_EQ(WStringToGuid(valid, nullptr), E_INVALIDARG);

  // The rows after the empty text are all 38 characters long, so the length alone does not catch
  // them. A space or a sign is listed because number parsers such as wcstoul would accept it at
  // the start of a field.
  const wchar_t* bad[] = {
      L"{f9c9b576-de20-47f0-aec1-2217f2483a2}",    // 37 characters
      L"{f9c9b576-de20-47f0-aec1-2217f2483a255}",  // 39 characters
      L"",
      L"{f9c9b576-de20-47f0-aec1-2217f2483a2g}",  // not hexadecimal
      L"[f9c9b576-de20-47f0-aec1-2217f2483a25]",  // wrong brackets
      L"{f9c9b576de20-47f0-aec1--2217f2483a25}",  // dash misplaced
      L"{ f9c9b57-de20-47f0-aec1-2217f2483a25}",  // space inside a field
      L"{+f9c9b57-de20-47f0-aec1-2217f2483a25}",  // sign inside a field
  };
  for (const wchar_t* text : bad) {
    std::wstring copy(text);
    EXPECT_EQ(WStringToGuid(copy.data(), &id), S_FALSE) << std::string(copy.begin(), copy.end());
    EXPECT_EQ(id, untouched);
  }
}

std::string Encode(const std::string& data) {
  CBase64 b64;
  // The buffer gets exactly the announced length, and Encode must fill all of it; no NUL is
  // counted.
  int len = b64.GetEncodeLength(static_cast<int>(data.size()));
  std::string out(len, '\0');
  int n = b64.Encode(reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()), out.data(),
                     len);
  EXPECT_EQ(n, len);
  return out;
}

// Decodes into a buffer with a guard area and checks nothing beyond the
// answer's groups was touched.
int Decode(const std::string& text, std::string* data) {
  CBase64 b64;
  // Multiplying before dividing keeps the rounding down to the end: 6 characters give 18 / 4 = 4
  // bytes. Padding can make the answer shorter than size, as TQ== has size 3 and yields 1.
  int size = static_cast<int>(text.size()) * 3 / 4;
  std::vector<unsigned char> out(size + 8, 0xEE);
  int n = b64.Decode(text.data(), static_cast<int>(text.size()), out.data(), size);
  for (int i = size; i < size + 8; ++i) EXPECT_EQ(out[i], 0xEE) << "written past size at " << i;
  if (n > 0) data->assign(reinterpret_cast<const char*>(out.data()), n);
  return n;
}

TEST(GuidText, CreatedIdsAreNewAndNeverZero) {
  EXPECT_EQ(WBASELIB::CreateGuid(nullptr), E_POINTER);
  std::vector<std::string> seen;
  const GUID zero{};
  for (int i = 0; i < 1000; ++i) {
    GUID id{};
    ASSERT_EQ(WBASELIB::CreateGuid(&id), S_OK);
    EXPECT_NE(std::memcmp(&id, &zero, sizeof(GUID)), 0);
    seen.emplace_back(reinterpret_cast<const char*>(&id), sizeof(GUID));
  }
  // Sorting puts equal ids next to each other, so one pass over neighbours finds a duplicate.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
}

TEST(Base64, EncodeLength) {
  CBase64 b64;
  EXPECT_EQ(b64.GetEncodeLength(0), 0);
  EXPECT_EQ(b64.GetEncodeLength(1), 4);
  EXPECT_EQ(b64.GetEncodeLength(2), 4);
  EXPECT_EQ(b64.GetEncodeLength(3), 4);
  EXPECT_EQ(b64.GetEncodeLength(4), 8);
  // Each started group of 3 bytes takes 4 characters, so this would need 2666666668, above the int
  // limit of 2147483647.
  EXPECT_EQ(b64.GetEncodeLength(2000000000), -1);  // beyond an int
}

TEST(Base64, KnownEncodings) {
  struct Case {
    std::string data, text;
  } cases[] = {
      {"Man", "TWFu"},
      {"M", "TQ=="},
      {"Ma", "TWE="},
      {"user:pass", "dXNlcjpwYXNz"},
      {std::string("\x00\xff\xfe\x3e\x3f", 5), "AP/+Pj8="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Encode(c.data), c.text);
    std::string back;
    EXPECT_EQ(Decode(c.text, &back), static_cast<int>(c.data.size())) << c.text;
    EXPECT_EQ(back, c.data) << c.text;
  }
}

TEST(Base64, EncodeChecksSize) {
  CBase64 b64;
  const unsigned char two[] = {'M', 'a'};
  char out[4];
  EXPECT_EQ(b64.Encode(two, 2, out, 4), 4);
  // The length is given because Encode filled all 4 characters and left no NUL.
  EXPECT_EQ(std::string(out, 4), "TWE=");
  EXPECT_EQ(b64.Encode(two, 2, out, 3), -1);
  EXPECT_EQ(b64.Encode(two, 0, out, 4), 0);
  EXPECT_EQ(b64.Encode(two, -1, out, 4), 0);
}

TEST(Base64, DecodeGroups) {
  std::string data;
  EXPECT_EQ(Decode("TQ==", &data), 1);
  EXPECT_EQ(data, "M");
  // One complete group and two more characters: the incomplete group is ignored.
  EXPECT_EQ(Decode("TWFuTW", &data), 3);
  EXPECT_EQ(data, "Man");
  EXPECT_EQ(Decode("TWE", &data), 0);

  CBase64 b64;
  unsigned char out[8];
  EXPECT_EQ(b64.Decode("TWFu", 0, out, 8), 0);
  EXPECT_EQ(b64.Decode("TWFu", 4, out, 2), -1);  // below 4 * 3 / 4
  EXPECT_EQ(b64.Decode("TWFu", 4, out, 3), 3);
}

TEST(Base64, TextOutsideTheAlphabetIsRefused) {
  // Padding may stand only at the end of the last group and cover at most two characters, so ====,
  // T===, TQ=A and TQ==TWFu are refused.
  const char* bad[] = {"TW-u", "TW\x80u", "T\0Fu", "====", "T===", "TQ=A", "TQ==TWFu", "TW u"};
  for (const char* text : bad) {
    std::string data;
    CBase64 b64;
    unsigned char out[8];
    std::memset(out, 0xEE, sizeof out);
    // strlen stops at the NUL inside the third text, so at least 4 characters are passed to let
    // the decoder see it.
    int n = static_cast<int>(std::strlen(text) > 4 ? std::strlen(text) : 4);
    EXPECT_EQ(b64.Decode(text, n, out, 8), -1) << text;
    EXPECT_EQ(out[0], 0xEE) << "refused text must write nothing: " << text;
  }
}

TEST(Base64, EveryByteValueRoundTrips) {
  // Lengths 0 to 69 cover each remainder modulo 3, and so no padding, two signs and one sign.
  for (int len = 0; len < 70; ++len) {
    std::string data;
    for (int i = 0; i < len; ++i) data.push_back(static_cast<char>((i * 37 + len) & 0xff));
    std::string text = Encode(data);
    std::string back;
    EXPECT_EQ(Decode(text, &back), len);
    if (len > 0) {
      EXPECT_EQ(back, data);
    }
  }
}

}  // namespace
