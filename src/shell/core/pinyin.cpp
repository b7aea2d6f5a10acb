#include <unicode/ucnv.h>

#include <algorithm>
#include <iterator>

#include "shell/stringhelpers.h"

namespace shell {

namespace {
#include "pinyintable.inc"

static_assert(sizeof(kPinyinFirstLetters) - 1 == 0x9FA5 - 0x4E00 + 1, "one letter per code point");
}  // namespace

char HanziFirstLetter(char16_t unit) {
  if (unit < 0x4E00 || unit > 0x9FA5) return '#';
  return kPinyinFirstLetters[unit - 0x4E00];
}

std::string_view PinyinSyllableForGbCode(int code) {
  const PinyinGbRange* end = std::end(kPinyinGbRanges);
  const PinyinGbRange* it =
      std::lower_bound(std::begin(kPinyinGbRanges), end, code, [](const PinyinGbRange& r, int c) { return r.to < c; });
  if (it == end || code < it->from) return {};
  return kPinyinSyllables[it->syllable];
}

std::optional<std::string> PinyinFromChineseString(std::string_view text) {
  if (text.empty()) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  UConverter* from = ucnv_open("UTF-8", &status);
  UConverter* to = ucnv_open("GB18030", &status);
  std::string bytes;
  if (U_SUCCESS(status)) {
    bytes.resize(text.size() * 4 + 4);
    char* target = bytes.data();
    const char* source = text.data();
    ucnv_convertEx(to, from, &target, bytes.data() + bytes.size(), &source, text.data() + text.size(), nullptr,
                   nullptr, nullptr, nullptr, true, true, &status);
    bytes.resize(U_SUCCESS(status) ? size_t(target - bytes.data()) : 0);
  }
  if (from) ucnv_close(from);
  if (to) ucnv_close(to);
  // The converter writes well-formed GB 18030: ASCII bytes, two-byte
  // characters (a lead byte from 0x81, a trail byte from 0x40) and four-byte
  // ones (digits as second and fourth bytes). A character is taken or
  // dropped whole, so that no trail byte of a Chinese character outside
  // GB 2312 turns up as an ASCII character of the result.
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(bytes[i]);
    if (b < 128) {
      out += char(b >= 96 ? b - 32 : b);
      continue;
    }
    if (i + 1 >= bytes.size()) break;  // a last byte with nothing after it
    const unsigned char c = static_cast<unsigned char>(bytes[i + 1]);
    if (c >= '0' && c <= '9') {
      i += 3;  // four-byte character: no GB 2312 syllable
      continue;
    }
    if (b > 160 && c > 160) out += PinyinSyllableForGbCode((b - 160) * 100 + (c - 160));
    ++i;
  }
  return out;
}

std::string ChineseFirstLetter(std::string_view text) {
  const auto pinyin = PinyinFromChineseString(text);
  if (!pinyin || pinyin->empty()) return "";
  return pinyin->substr(0, 1);
}

}  // namespace shell
