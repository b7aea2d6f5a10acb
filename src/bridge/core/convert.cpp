/*
 * Converts text, integer lists, colours and GUIDs between the engine's representations and the
 * app's, keeping no state between calls. Narrow text bound for the app is checked as UTF-8 first,
 * and an empty or malformed one leaves the target string as it was; text bound for the engine is
 * copied unchecked. The lists bound for the app put each element through that same check. A GUID
 * travels as eleven comma-separated hex parts, written by ToAppGuidText and split again by
 * ToEngineGuid.
 */
#include "bridge/convert.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "bridge/utf8text.h"

namespace bridge {
namespace {

// The caller must have ruled out surrogates and values above 0x10FFFF, since nothing is checked
// here. For example, 0x20AC takes the three-byte branch and gives E2 82 AC.
void AppendUtf8(uint32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// strtoul's reading of one GUID part: blanks, a sign and "0x" accepted,
// stops at the first non-digit, no digits read 0. A minus negates as
// strtoul does (the low bits are what a field keeps).
uint64_t ReadHexPart(const std::string& part) {
  size_t i = 0;
  while (i < part.size() && std::isspace(static_cast<unsigned char>(part[i]))) ++i;
  bool negative = false;
  if (i < part.size() && (part[i] == '+' || part[i] == '-')) negative = part[i++] == '-';
  // The prefix is skipped only when a hex digit follows it; a bare "0x" reads its "0" and stops at
  // the "x".
  if (i + 1 < part.size() && part[i] == '0' && (part[i + 1] == 'x' || part[i + 1] == 'X') && i + 2 < part.size() &&
      std::isxdigit(static_cast<unsigned char>(part[i + 2])))
    i += 2;
  uint64_t v = 0;
  for (; i < part.size() && std::isxdigit(static_cast<unsigned char>(part[i])); ++i) {
    const char c = part[i];
    // Setting bit 0x20 folds capitals to lower case, so "B" and "b" both give 11.
    const unsigned d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    v = (v << 4) | d;  // only the low bits are kept by any field
  }
  // Unsigned wrap-around: "-1" becomes all ones, which a 16-bit field keeps as 0xFFFF.
  return negative ? 0 - v : v;
}

}  // namespace

bool IsValidUtf8(const std::string& text) { return FirstInvalidUtf8(text) == text.size(); }

// True means only that there was a target, not that the text was taken.
bool ToAppString(const std::string& text, std::string* out) {
  if (out == nullptr) return false;
  // The record text ends at its first zero.
  const std::string bytes(text.c_str());
  if (!bytes.empty() && IsValidUtf8(bytes)) *out = bytes;
  return true;
}

bool ToAppString(const char* text, std::string* out) {
  if (out == nullptr) return false;
  if (text != nullptr) ToAppString(std::string(text), out);
  return true;
}

bool ToEngineString(const std::string* in, std::string* text) {
  if (in == nullptr || text == nullptr) return false;
  *text = *in;
  return true;
}

bool ToEngineString(const std::string* in, char* field, size_t size) {
  if (in == nullptr || field == nullptr || size == 0) return false;
  // One byte is held back for the terminator. With "aé" (61 C3 A9) and size 3, keep starts at 2,
  // lands on the continuation byte A9 and steps back to 1, so only "a" is stored.
  size_t keep = std::min(in->size(), size - 1);
  // Never end inside a sequence: step back over continuation bytes.
  if (keep < in->size())
    while (keep > 0 && (static_cast<unsigned char>((*in)[keep]) & 0xC0) == 0x80) --keep;
  std::memcpy(field, in->data(), keep);
  // Fills at least one byte, which terminates the text, and wipes whatever the field held behind
  // it.
  std::memset(field + keep, 0, size - keep);
  return true;
}

// All or nothing: one bad character, or a count of 0, answers false with the target untouched. The
// count alone sets the end; a zero character is converted like any other.
bool ToAppWideString(const wchar_t* text, size_t count, std::string* out) {
  if (out == nullptr || text == nullptr) return false;
  std::string result;
  result.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const auto cp = static_cast<uint32_t>(text[i]);
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;  // not UTF-32
    AppendUtf8(cp, &result);
  }
  if (result.empty()) return false;
  *out = std::move(result);
  return true;
}

bool ToAppUIntArray(const std::vector<uint32_t>& values, std::vector<uint64_t>* out) {
  if (out == nullptr) return false;
  out->assign(values.begin(), values.end());
  return true;
}

bool ToEngineIntVector(const std::vector<int64_t>* in, std::vector<int32_t>* out) {
  if (in == nullptr || out == nullptr) return false;
  // Appends to the list, where ToAppUIntArray replaces it. Only the low 32 bits survive:
  // 4294967295 arrives as -1.
  for (const int64_t v : *in) out->push_back(static_cast<int32_t>(static_cast<uint32_t>(v)));
  return true;
}

template <typename List>
static bool FillStringList(const List& texts, std::vector<std::string>* out) {
  if (out == nullptr) return false;
  out->clear();
  out->reserve(texts.size());
  for (const std::string& t : texts) {
    // The slot is added before the conversion, so a refused text stays as an empty string and
    // later indexes still match the source.
    out->emplace_back();
    ToAppString(t, &out->back());
  }
  return true;
}

bool ToAppStringList(const std::list<std::string>& texts, std::vector<std::string>* out) {
  return FillStringList(texts, out);
}

bool ToAppStringList(const std::vector<std::string>& texts, std::vector<std::string>* out) {
  return FillStringList(texts, out);
}

bool ToEngineStringList(const std::vector<std::string>* in, std::list<std::string>* out) {
  if (in == nullptr || out == nullptr) return false;
  out->insert(out->end(), in->begin(), in->end());
  return true;
}

bool ToEngineStringList(const std::vector<std::string>* in, std::vector<std::string>* out) {
  if (in == nullptr || out == nullptr) return false;
  // Appends behind the existing elements. The two vectors must be distinct, because insert may not
  // take a range from its own container.
  out->insert(out->end(), in->begin(), in->end());
  return true;
}

// Red sits in the lowest byte and fractions are cut off: red 1.0, green 0.5, blue 0 gives
// 0x007FFF.
bool ToEngineColor(const Color* color, uint32_t* value) {
  if (color == nullptr || value == nullptr) return false;
  auto channel = [](double c) {
    // NaN needs its own test because clamp would let it through, and converting it to an integer
    // is undefined.
    const double held = c != c ? 0.0 : std::clamp(c, 0.0, 1.0);  // NaN reads as 0
    return static_cast<uint32_t>(held * 255.0);
  };
  *value = channel(color->red) | channel(color->green) << 8 | channel(color->blue) << 16;
  return true;
}

bool ToAppGuidText(const GUID& guid, std::string* out) {
  if (out == nullptr) return true;
  // The text takes 42 characters, 32 digits and 10 commas, plus the terminator.
  char text[48];
  std::snprintf(text, sizeof text, "%08x,%04x,%04x,%02x,%02x,%02x,%02x,%02x,%02x,%02x,%02x", guid.Data1, guid.Data2,
                guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                guid.Data4[6], guid.Data4[7]);
  out->append(text);
  return true;
}

std::string GuidText(const GUID& guid) {
  std::string text;
  ToAppGuidText(guid, &text);
  return text;
}

// The GUID is zeroed before parsing, so a missing text or one with too few parts yields all zeros,
// still with true. Parts after the eleventh are ignored.
bool ToEngineGuid(const std::string* text, GUID* guid) {
  if (guid == nullptr) return true;
  *guid = GUID{};
  if (text == nullptr) return true;
  std::vector<std::string> parts;
  size_t from = 0;
  for (;;) {
    const size_t comma = text->find(',', from);
    parts.push_back(text->substr(from, comma == std::string::npos ? std::string::npos : comma - from));
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  // Too few parts: nothing tells which field a part was meant for.
  if (parts.size() < 11) return true;
  // Each cast keeps the low bits of an overlong part: "123456" read into Data2 gives 0x3456.
  guid->Data1 = static_cast<uint32_t>(ReadHexPart(parts[0]));
  guid->Data2 = static_cast<uint16_t>(ReadHexPart(parts[1]));
  guid->Data3 = static_cast<uint16_t>(ReadHexPart(parts[2]));
  for (int i = 0; i < 8; ++i) guid->Data4[i] = static_cast<uint8_t>(ReadHexPart(parts[3 + i]));
  return true;
}

}  // namespace bridge
