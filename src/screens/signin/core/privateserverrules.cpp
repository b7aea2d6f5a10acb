/*
 * Decides what may be typed into the server address and port fields, cuts text that is too long,
 * and judges the finished pair. The insertion tests look at the inserted piece alone, so rules
 * about the whole text, such as the placing of dots and the port's range, wait for
 * IsValidServerInput, which reads the port through ServerPortValue.
 */
#include "screens/signin/privateserverrules.h"

#include <algorithm>
#include <limits>

#include "shell/stringhelpers.h"

namespace signin {

namespace {

constexpr std::string_view kAddressSymbols = ".`\\~!@#$%^&*()-_+=[]{}<>/?";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsEnglishLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

bool IsServerAddressInsertionAllowed(std::string_view inserted) {
  return std::all_of(inserted.begin(), inserted.end(), [](char c) {
    return IsDigit(c) || IsEnglishLetter(c) || kAddressSymbols.find(c) != std::string_view::npos;
  });
}

bool IsServerPortInsertionAllowed(std::string_view inserted) {
  return std::all_of(inserted.begin(), inserted.end(), IsDigit);
}

std::optional<std::string> CutServerField(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return std::nullopt;
  // Count characters by their lead bytes; continuation bytes stay with
  // their character.
  size_t characters = 0;
  size_t end = 0;
  for (; end < text.size(); ++end) {
    const bool continuation = (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80;
    if (continuation) continue;
    if (characters == maxBytes) break;
    ++characters;
  }
  return std::string(text.substr(0, end));
}

// Skips leading blanks, takes one sign, then reads digits up to the first other character; no
// digits give 0. The result is held to the 32-bit range: "99999999999" stops after ten digits and
// returns 2147483647.
int64_t ServerPortValue(std::string_view port) {
  size_t i = 0;
  while (i < port.size() && (port[i] == ' ' || port[i] == '\t' || port[i] == '\n' || port[i] == '\r')) ++i;
  bool negative = false;
  if (i < port.size() && (port[i] == '+' || port[i] == '-')) negative = port[i++] == '-';
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
  int64_t value = 0;
  for (; i < port.size() && IsDigit(port[i]); ++i) {
    value = value * 10 + (port[i] - '0');
    // Stopping here keeps the 64-bit value from overflowing on a long run of digits. kMax + 1
    // itself may go on, because -2147483648 is still in range.
    if (value > kMax + 1) break;  // held to the range below
  }
  if (negative) return std::max(-value, kMin);
  return std::min(value, kMax);
}

bool IsValidServerInput(std::string_view address, std::string_view port) {
  if (shell::IsEmptyString(address)) return false;
  if (port.empty()) return false;
  if (address.front() == '.' || address.back() == '.') return false;
  if (address.find("..") != std::string_view::npos) return false;
  if (shell::IsContainChinese(address)) return false;
  // A name without a dot, such as "localhost", is refused.
  if (address.find('.') == std::string_view::npos) return false;
  const int64_t value = ServerPortValue(port);
  return value >= 0 && value < 65536;
}

}  // namespace signin
