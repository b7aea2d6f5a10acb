/*
 * Checks character set conversion, in-place case changes and the path of the documents folder. The
 * conversions take the output's room in elements and answer how many they wrote, with 0 for a
 * failure. The case functions work on the caller's text and return the same pointer. The path
 * functions follow the folder that TempHome sets for the test, and refuse a path that does not fit
 * instead of cutting it.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "framework/pathutil.h"
#include "framework/textutil.h"
#include "testing/temphome.h"

using namespace WBASELIB;

namespace {

// "héllo €" and a character outside the basic plane.
const char kUtf8[] = "h\xc3\xa9llo \xe2\x82\xac \xf0\x9f\x98\x80";
// Holds nine characters. Where wchar_t has 32 bits, as on Linux, the last one takes a single
// element, not a surrogate pair.
const wchar_t kWide[] = L"h\u00e9llo \u20ac \U0001F600";
// "中文" in UTF-8 and in GB2312.
const char kChineseUtf8[] = "\xe4\xb8\xad\xe6\x96\x87";
const char kChineseGb[] = "\xd6\xd0\xce\xc4";

// Empty input answers 1, not 0, because 0 already means failure. For other input the terminator is
// not counted, so 1 may also mean one converted character.
TEST(TextConvert, EmptyInputAnswersOneWithEmptyOutput) {
  char bytes[8];
  wchar_t wide[8];
  uint16_t units[8];
  // Fills the outputs with 'x' before each call, so the zero found afterwards must come from the
  // conversion.
  auto reset = [&] {
    std::memset(bytes, 'x', sizeof bytes);
    std::wmemset(wide, L'x', 8);
    for (auto& u : units) u = 'x';
  };
  reset();
  EXPECT_EQ(WideToAscii(L"", bytes, 8), 1);
  EXPECT_EQ(bytes[0], 0);
  reset();
  EXPECT_EQ(GB2312ToWide("", wide, 8), 1);
  EXPECT_EQ(wide[0], 0);
  reset();
  EXPECT_EQ(Utf8ToWide("", wide, 8), 1);
  EXPECT_EQ(wide[0], 0);
  reset();
  EXPECT_EQ(WideToUtf8(L"", bytes, 8), 1);
  EXPECT_EQ(bytes[0], 0);
  reset();
  EXPECT_EQ(Utf8ToGB2312("", bytes, 8), 1);
  EXPECT_EQ(bytes[0], 0);
  reset();
  EXPECT_EQ(AsciiToUtf8("", bytes, 8), 1);
  EXPECT_EQ(bytes[0], 0);
  reset();
  EXPECT_EQ(AsciiToUnicode("", units, 8), 1);
  EXPECT_EQ(units[0], 0);
}

// A null set name, input or output is answered with 0 before any text is converted, as is a set
// name that iconv does not know.
TEST(TextConvert, NullPointersAndUnknownSetsAnswerZero) {
  char out[8];
  wchar_t wide[8];
  EXPECT_EQ(IconvConvert(nullptr, "utf-8", "a", 1, out, 8), 0);
  EXPECT_EQ(IconvConvert("ascii", nullptr, "a", 1, out, 8), 0);
  EXPECT_EQ(IconvConvert("ascii", "utf-8", nullptr, 1, out, 8), 0);
  EXPECT_EQ(IconvConvert("ascii", "utf-8", "a", 1, nullptr, 8), 0);
  EXPECT_EQ(IconvConvert("no-such-charset", "utf-8", "a", 1, out, 8), 0);
  EXPECT_EQ(Utf8ToWide(nullptr, wide, 8), 0);
  EXPECT_EQ(Utf8ToWide("a", nullptr, 8), 0);
  EXPECT_EQ(WideToUtf8(nullptr, out, 8), 0);
}

TEST(TextConvert, Utf8AndWideRoundTripNonAscii) {
  wchar_t wide[32];
  ASSERT_EQ(Utf8ToWide(kUtf8, wide, 32), static_cast<int>(std::wcslen(kWide)));
  EXPECT_STREQ(wide, kWide);

  char back[64];
  ASSERT_EQ(WideToUtf8(wide, back, sizeof back), static_cast<int>(std::strlen(kUtf8)));
  EXPECT_STREQ(back, kUtf8);
}

TEST(TextConvert, Gb2312RoundTrip) {
  char gb[16];
  // GB2312 takes two bytes for each of the two characters, where UTF-8 takes three; hence 4 here
  // and 6 on the way back.
  ASSERT_EQ(Utf8ToGB2312(kChineseUtf8, gb, sizeof gb), 4);
  EXPECT_STREQ(gb, kChineseGb);

  wchar_t wide[8];
  ASSERT_EQ(GB2312ToWide(gb, wide, 8), 2);
  EXPECT_STREQ(wide, L"\u4e2d\u6587");

  char utf8[16];
  ASSERT_EQ(WideToUtf8(wide, utf8, sizeof utf8), 6);
  EXPECT_STREQ(utf8, kChineseUtf8);
}

TEST(TextConvert, AsciiConversions) {
  char out[16];
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(AsciiToUtf8("hello", out, sizeof out), 5);
  EXPECT_STREQ(out, "hello");  // the zero-filled output supplies the terminator

  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(WideToAscii(L"Abc", out, sizeof out), 3);
  EXPECT_STREQ(out, "Abc");

  // glibc's "unicode" puts a byte-order mark before the 16-bit text.
  uint16_t units[8];
  // The mark counts as a unit, so two letters give 3, and UnicodeStrLen agrees because it stops
  // only at the zero.
  ASSERT_EQ(AsciiToUnicode("ab", units, 8), 3);
  EXPECT_EQ(units[0], 0xFEFF);
  EXPECT_EQ(units[1], 'a');
  EXPECT_EQ(units[2], 'b');
  EXPECT_EQ(units[3], 0);
  EXPECT_EQ(UnicodeStrLen(units), 3);
}

TEST(TextConvert, FailureAnswersZeroAndKeepsPartialOutput) {
  char out[16];
  // Failures are reported on standard error; capturing keeps that out of the test log and lets the
  // message be checked.
  testing::internal::CaptureStderr();
  // Cleared first to show that a failed conversion does not leave iconv's error code in errno for
  // the caller.
  errno = 0;
  EXPECT_EQ(WideToAscii(L"ab\u00e9cd", out, sizeof out), 0);
  EXPECT_EQ(errno, 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("iconv failed"), std::string::npos) << err;
  // The two letters before the accented one were already converted and stay, with a terminator,
  // although the answer was 0.
  EXPECT_STREQ(out, "ab");

  // Output too small: what fitted stays, the answer is 0.
  wchar_t wide[3];
  testing::internal::CaptureStderr();
  EXPECT_EQ(Utf8ToWide("abcdef", wide, 3), 0);
  testing::internal::GetCapturedStderr();
  // The output is full and has no room for a terminator, so the length is given explicitly.
  EXPECT_EQ(std::wstring(wide, 3), L"abc");

  // Invalid UTF-8 input.
  testing::internal::CaptureStderr();
  // The byte 0xff cannot occur in UTF-8, so the conversion stops after the first letter.
  EXPECT_EQ(Utf8ToWide("a\xff", wide, 3), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(wide[0], L'a');
}

// Only ASCII letters change. The two bytes of the accented letter pass through, so UTF-8 text
// stays valid. Null is handed back as it came.
TEST(TextCase, InPlaceUpperAndLower) {
  char text[] = "aBc-1\xc3\xa9z";
  EXPECT_EQ(StrToUpper(text), text);
  EXPECT_STREQ(text, "ABC-1\xc3\xa9Z");
  EXPECT_EQ(StrToLower(text), text);
  EXPECT_STREQ(text, "abc-1\xc3\xa9z");
  EXPECT_EQ(StrToUpper(nullptr), nullptr);
  EXPECT_EQ(StrToLower(nullptr), nullptr);
}

TEST(TextCase, WideToLower) {
  wchar_t text[] = L"{ABCDEF-Xy}";
  EXPECT_EQ(WideToLower(text), text);
  EXPECT_STREQ(text, L"{abcdef-xy}");

  // Text without an ASCII form, or too long for it, stays as it was.
  wchar_t accented[] = L"\u00c0BC";
  testing::internal::CaptureStderr();
  WideToLower(accented);
  testing::internal::GetCapturedStderr();
  EXPECT_STREQ(accented, L"\u00c0BC");

  std::wstring longText(300, L'A');
  WideToLower(longText.data());
  EXPECT_EQ(longText, std::wstring(300, L'A'));

  // 255 characters is the longest text that is still converted.
  std::wstring fits(255, L'A');
  WideToLower(fits.data());
  EXPECT_EQ(fits, std::wstring(255, L'a'));

  wchar_t empty[] = L"";
  EXPECT_EQ(WideToLower(empty), empty);
  EXPECT_EQ(WideToLower(nullptr), nullptr);
}

// Counts 16-bit units up to the zero, whatever their value. Null counts as empty.
TEST(TextCase, UnicodeStrLen) {
  const uint16_t text[] = {'a', 0x4e2d, 'c', 0};
  EXPECT_EQ(UnicodeStrLen(text), 3);
  const uint16_t empty[] = {0};
  EXPECT_EQ(UnicodeStrLen(empty), 0);
  EXPECT_EQ(UnicodeStrLen(nullptr), 0);
}

// A documents folder whose path (with its final "/") is exactly length bytes.
std::string FolderOfLength(const std::string& base, size_t length) {
  std::string path = base;
  while (path.size() + 1 < length) {
    size_t room = length - path.size() - 1;
    size_t part = room > 100 ? 100 : room;
    // With room for 101, a part of 100 would leave one byte, which the separator uses up, and the
    // path would end in two slashes. Taking 99 leaves the separator and one letter.
    if (room > 100 && room - part < 2) part = room - 2;  // keep the next part non-empty
    path += std::string(part, 'd');
    if (path.size() + 1 < length) path += '/';
  }
  return path + "/";
}

TEST(DocumentsPath, FollowsTheDocumentsFolder) {
  testing_support::TempHome home;
  EXPECT_EQ(std::string(GetDocumentsPath()), home.path());

  char out[256];
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(GetDocumentsPathTo(out, sizeof out), 0);
  EXPECT_EQ(std::string(out), home.path());
}

// The answer is 0 whether the path was copied or not, so only the output tells the two apart. A
// caller should fill the buffer with something known beforehand.
TEST(DocumentsPath, OutputTooSmallIsLeftUnchanged) {
  testing_support::TempHome home;
  const int len = static_cast<int>(home.path().size());
  char out[256];
  std::strcpy(out, "unchanged");
  EXPECT_EQ(GetDocumentsPathTo(out, len), 0);  // no room for the terminating zero
  EXPECT_STREQ(out, "unchanged");
  EXPECT_EQ(GetDocumentsPathTo(out, len + 1), 0);
  EXPECT_EQ(std::string(out), home.path());
  EXPECT_EQ(GetDocumentsPathTo(nullptr, 256), 0);
}

TEST(DocumentsPath, PathBeyond255BytesIsRefusedNotCut) {
  testing_support::TempHome home;
  std::string fits = FolderOfLength(home.path(), 255);
  ASSERT_EQ(fits.size(), 255u);
  setenv("KORVANA_HOME", fits.c_str(), 1);  // TempHome restores it
  EXPECT_EQ(std::string(GetDocumentsPath()), fits);
  char out[300];
  std::memset(out, 0, sizeof out);
  GetDocumentsPathTo(out, sizeof out);
  EXPECT_EQ(std::string(out), fits);

  std::string tooLong = FolderOfLength(home.path(), 256);
  ASSERT_EQ(tooLong.size(), 256u);
  setenv("KORVANA_HOME", tooLong.c_str(), 1);
  // One byte more and the result is an empty string. A path cut to 255 bytes would name a
  // different folder, and files would end up there unnoticed.
  EXPECT_STREQ(GetDocumentsPath(), "");
  std::strcpy(out, "unchanged");
  GetDocumentsPathTo(out, sizeof out);
  EXPECT_STREQ(out, "unchanged");
}

TEST(DocumentsPath, EachThreadHasItsOwnBuffer) {
  testing_support::TempHome home;
  const char* mine = GetDocumentsPath();
  const char* theirs = nullptr;
  std::string theirText;
  std::thread other([&] {
    theirs = GetDocumentsPath();
    // Copied while the thread still runs, because its buffer may be gone after the join. The
    // pointer itself is only compared later, never read.
    theirText = theirs;
  });
  other.join();
  EXPECT_NE(mine, theirs);
  EXPECT_EQ(theirText, home.path());
  EXPECT_EQ(std::string(mine), home.path());
}

}  // namespace
