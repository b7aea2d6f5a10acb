/*
 * Supplies the external-account pages with stateless checks and text helpers. CheckBinding() picks
 * a refusal, measuring the password with Utf16Length(), and BindingRefusalKey() turns that refusal
 * into a text key. The remaining functions stand alone and work only on their arguments.
 */
#include "screens/signin/bindingrules.h"

namespace signin {

namespace {

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::optional<std::u16string> CutBindingField(std::u16string_view text) {
  if (text.size() <= kBindingFieldLimit) return std::nullopt;
  // The size is above the limit here, so text[keep] is in range. With 33 units, a high surrogate
  // at index 31 and a low one at 32, keep drops to 31; 40 plain units are cut to 32.
  size_t keep = kBindingFieldLimit;
  // The last unit kept opens a pair whose second half would be cut off.
  if (IsHighSurrogate(text[keep - 1]) && IsLowSurrogate(text[keep])) --keep;
  return std::u16string(text.substr(0, keep));
}

size_t Utf16Length(std::string_view utf8) {
  size_t units = 0;
  size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    size_t length = 1;
    if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
    } else if (lead >= 0xE0) {
      length = 3;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    }
    // The sequence must be whole: its continuation bytes are 10xxxxxx.
    bool whole = lead >= 0xC2 && lead <= 0xF4 && i + length <= utf8.size();
    for (size_t k = 1; whole && k < length; ++k) {
      whole = (static_cast<unsigned char>(utf8[i + k]) & 0xC0) == 0x80;
    }
    // A broken sequence is counted byte by byte: in a text of just E4 BD the lead asks for 3 bytes
    // and 2 are there, so each counts one, 2 in all.
    if (length == 1 || !whole) {
      units += 1;
      i += 1;
      continue;
    }
    // Characters beyond the basic plane take a surrogate pair.
    units += length == 4 ? 2 : 1;
    i += length;
  }
  return units;
}

BindingRefusal CheckBinding(bool internet, std::string_view user, std::string_view password) {
  if (!internet) return BindingRefusal::kNoInternet;
  if (user.empty()) return BindingRefusal::kEmptyUser;
  if (password.empty()) return BindingRefusal::kEmptyPassword;
  // Units, not bytes: "ééé" is 6 bytes but 3 units and is refused, while two characters beyond the
  // basic plane make 4 units and pass.
  if (Utf16Length(password) <= 3) return BindingRefusal::kShortPassword;
  return BindingRefusal::kNone;
}

const char* BindingRefusalKey(BindingRefusal refusal) {
  switch (refusal) {
    case BindingRefusal::kNone:
      return "";
    case BindingRefusal::kNoInternet:
      return kNoInternetKey;
    case BindingRefusal::kEmptyUser:
      return kUserNameEmptyKey;
    case BindingRefusal::kEmptyPassword:
      return kPasswordEmptyKey;
    case BindingRefusal::kShortPassword:
      return kPasswordLengthKey;
  }
  return "";
}

std::string FormatWithArgument(const std::string& format, const std::string& argument) {
  std::string text = format;
  const size_t at = text.find("%@");
  // The inserted argument is not searched again: "%@ and %@" with "a" gives "a and %@".
  if (at != std::string::npos) text.replace(at, 2, argument);
  return text;
}

std::string BindSuccessTipKey(uint64_t bindingType) {
  if (bindingType == kBindingTypeQQ) return kBindingQQTipsKey;
  if (bindingType == kBindingTypeWechat) return kBindingWechatTipsKey;
  return "";
}

}  // namespace signin
