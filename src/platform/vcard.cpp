/*
 * Reads vCard text into VCardCard records and writes such records as version 3.0 text. When
 * reading, VCardReader joins folded physical lines into logical ones, splits each into name,
 * parameters and value, and hands those inside a card to VcTakeLine, which decodes and stores
 * them. Decoding has a fixed order: transfer encoding, character set, component split, unescaping.
 * Writing goes the other way, escaping each value before the finished line is folded.
 */
#include "platform/vcard.h"

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>

namespace platform {
namespace vcardtext {

bool VcEqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // The cast matters because tolower is undefined for negative values, which bytes above 7F would
  // be where char is signed.
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

bool VcStartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && VcEqualsNoCase(text.substr(0, prefix.size()), prefix);
}

std::string_view VcTrim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Encodes without checking the code point, so callers must pass a valid one. For example E9
// becomes C3 A9: E9 >> 6 is 3, giving C3, and the low six bits, 29, give A9.
void VcAppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Valid UTF-8 kept, every invalid byte (overlong forms, surrogates, values
// past U+10FFFF included) replaced by U+FFFD.
std::string VcValidUtf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  size_t i = 0;
  while (i < in.size()) {
    const auto c = static_cast<unsigned char>(in[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    int len = 0;
    uint32_t cp = 0;
    // The smallest code point that needs this length; anything below it is an overlong form. C0 80
    // decodes to 0, which is less than 80 hex, and is refused.
    uint32_t min = 0;
    if ((c & 0xE0) == 0xC0) {
      len = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp = c & 0x07, min = 0x10000;
    }
    // A len of 0 means a stray continuation byte or a lead byte above F7. The size check keeps the
    // loop below from reading past the end.
    bool ok = len > 0 && i + len <= in.size();
    for (int k = 1; ok && k < len; ++k) {
      const auto cc = static_cast<unsigned char>(in[i + k]);
      if ((cc & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (ok) {
      out.append(in.substr(i, len));
      i += len;
    } else {
      VcAppendUtf8(out, 0xFFFD);
      // Only one byte is skipped, so a valid character right after the bad byte is still found. A
      // cut-off E2 82 gives two replacement characters.
      ++i;
    }
  }
  return out;
}

int VcHexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The result is raw bytes in the line's character set: "=C3=A9" gives the two bytes C3 and A9,
// which become text only in VCardTextToUtf8. An '=' without two hex digits after it is kept as it
// is.
std::string VcDecodeQuotedPrintable(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '=' && i + 2 < in.size() && VcHexValue(in[i + 1]) >= 0 && VcHexValue(in[i + 2]) >= 0) {
      out += static_cast<char>(VcHexValue(in[i + 1]) * 16 + VcHexValue(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

// Collects six bits per character and emits a byte whenever eight are there. In "QUJD", Q is 16
// and U is 20, so acc is 1044 with 12 bits; 1044 >> 4 is 65, the letter A, and 4 bits wait for the
// next character. Leftover bits at the end are dropped.
std::string VcDecodeBase64(std::string_view in) {
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char ch : in) {
    int v;
    if (ch >= 'A' && ch <= 'Z') v = ch - 'A';
    else if (ch >= 'a' && ch <= 'z') v = ch - 'a' + 26;
    else if (ch >= '0' && ch <= '9') v = ch - '0' + 52;
    else if (ch == '+') v = 62;
    else if (ch == '/') v = 63;
    else continue;  // padding, blanks
    // Old bits shifted out at the top do no harm, since only the lowest bits counted by bits are
    // still needed.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

// One content line taken apart: "group.NAME;param=v;param:value".
struct ContentLine {
  std::string name;  // upper case, group removed
  std::string charset;
  std::string encoding;  // upper case
  bool uriValue = false;
  // Points into the line given to VcParseContentLine, so it's valid only while that line is
  // unchanged.
  std::string_view value;
};

// Returns false for a line with no name or with no ':' ending its parameters; the reader then
// skips the line.
bool VcParseContentLine(std::string_view line, ContentLine& out) {
  // The name ends at the first ';' or ':'; parameters may quote ':' and ';'.
  size_t i = 0;
  while (i < line.size() && line[i] != ';' && line[i] != ':') ++i;
  if (i == line.size()) return false;
  std::string_view name = VcTrim(line.substr(0, i));
  // "item1.TEL" becomes "TEL"; with several dots, the part after the last one counts.
  if (const size_t dot = name.rfind('.'); dot != std::string_view::npos) name.remove_prefix(dot + 1);
  if (name.empty()) return false;
  out.name.clear();
  for (char c : name) out.name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  while (i < line.size() && line[i] == ';') {
    ++i;
    const size_t start = i;
    bool quoted = false;
    // Inside quotes ';' and ':' belong to the parameter, so they end neither it nor the parameter
    // list.
    while (i < line.size() && (quoted || (line[i] != ';' && line[i] != ':'))) {
      if (line[i] == '"') quoted = !quoted;
      ++i;
    }
    std::string_view param = VcTrim(line.substr(start, i - start));
    std::string_view key = param;
    std::string_view value;
    if (const size_t eq = param.find('='); eq != std::string_view::npos) {
      key = VcTrim(param.substr(0, eq));
      value = VcTrim(param.substr(eq + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    }
    if (VcEqualsNoCase(key, "CHARSET")) {
      out.charset = std::string(value.substr(0, 40));
    } else if (VcEqualsNoCase(key, "ENCODING")) {
      out.encoding.clear();
      for (char c : value.substr(0, 40)) out.encoding += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    } else if (VcEqualsNoCase(key, "VALUE")) {
      out.uriValue = VcEqualsNoCase(value, "uri");
    } else if (value.empty()) {
      // 2.1's bare parameters: "QUOTED-PRINTABLE", "BASE64".
      if (VcEqualsNoCase(key, "QUOTED-PRINTABLE")) out.encoding = "QUOTED-PRINTABLE";
      if (VcEqualsNoCase(key, "BASE64")) out.encoding = "BASE64";
    }
  }
  if (i >= line.size() || line[i] != ':') return false;
  out.value = line.substr(i + 1);
  return true;
}

// A value split at unescaped ';' (components), escapes still in place.
std::vector<std::string_view> VcSplitComponents(std::string_view value) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\') {
      // Skips the escaped character, so an escaped ';' doesn't split and an escaped backslash
      // doesn't escape what follows it.
      ++i;
    } else if (value[i] == ';') {
      parts.push_back(value.substr(start, i - start));
      start = i + 1;
    }
  }
  parts.push_back(value.substr(start));
  return parts;
}

// A backslash before n or N gives a line feed, before another character that character itself, and
// at the very end of the text nothing.
std::string VcUnescape(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '\\' && i + 1 < in.size()) {
      const char n = in[++i];
      out += (n == 'n' || n == 'N') ? '\n' : n;
    } else if (in[i] != '\\') {
      out += in[i];
    }
  }
  return out;
}

// A TEL value as a number: a "tel:" URI loses its scheme and its
// parameters (";ext=", ";phone-context=").
std::string VcPlainNumber(std::string value, bool uri) {
  std::string_view v = VcTrim(value);
  if (uri || VcStartsWithNoCase(v, "tel:")) {
    if (VcStartsWithNoCase(v, "tel:")) v.remove_prefix(4);
    if (const size_t semi = v.find(';'); semi != std::string_view::npos) v = v.substr(0, semi);
  }
  return std::string(VcTrim(v));
}

// Stores one line in the card and ignores names it doesn't know. A repeated FN, N, ORG or TITLE
// replaces the earlier one, TEL and EMAIL collect up to 100 entries each, and the first ADR with
// any content is kept.
void VcTakeLine(const ContentLine& line, VCardCard& card) {
  std::string raw(line.value);
  // Has to run before the character set conversion, because the encoded form hides the bytes that
  // the character set describes.
  if (line.encoding == "QUOTED-PRINTABLE") raw = VcDecodeQuotedPrintable(raw);
  else if (line.encoding == "B" || line.encoding == "BASE64") raw = VcDecodeBase64(raw);
  const std::string text = VCardTextToUtf8(raw, line.charset);
  const std::string& n = line.name;
  if (n == "VERSION") {
    card.version = std::string(VcTrim(text));
  } else if (n == "FN") {
    card.formattedName = VcUnescape(text);
  } else if (n == "N") {
    // Splitting comes before unescaping; the other way round, an escaped ';' inside a name would
    // look like a separator.
    const auto parts = VcSplitComponents(text);
    card.familyName = VcUnescape(parts[0]);
    card.givenName = parts.size() > 1 ? VcUnescape(parts[1]) : std::string();
  } else if (n == "TEL") {
    std::string number = VcPlainNumber(VcUnescape(text), line.uriValue);
    if (!number.empty() && card.phoneNumbers.size() < 100) card.phoneNumbers.push_back(std::move(number));
  } else if (n == "EMAIL") {
    std::string mail(VcTrim(VcUnescape(text)));
    if (!mail.empty() && card.emails.size() < 100) card.emails.push_back(std::move(mail));
  } else if (n == "ORG") {
    card.organization = VcUnescape(VcSplitComponents(text)[0]);
  } else if (n == "TITLE") {
    card.title = VcUnescape(text);
  } else if (n == "ADR" && card.address.empty()) {
    std::string joined;
    for (std::string_view part : VcSplitComponents(text)) {
      std::string u(VcTrim(VcUnescape(part)));
      if (u.empty()) continue;
      if (!joined.empty()) joined += ", ";
      joined += u;
    }
    card.address = std::move(joined);
  }
}

// With component set, ';' is escaped too, because in structured values such as N and ADR it
// separates the parts.
void VcAppendEscaped(std::string& out, std::string_view text, bool component) {
  for (char c : text) {
    if (c == '\\' || c == ',' || (component && c == ';')) {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      // dropped: a lone carriage return would end the line
    } else {
      out += c;
    }
  }
}

// Folds one logical line at 75 octets, never inside a UTF-8 sequence.
void VcAppendFolded(std::string& out, const std::string& line) {
  size_t taken = 0;
  size_t width = 75;
  while (line.size() - taken > width) {
    size_t cut = taken + width;
    while (cut > taken + 1 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    out.append(line, taken, cut - taken);
    out += "\r\n ";
    taken = cut;
    width = 74;  // the continuation's leading blank counts
  }
  out.append(line, taken, std::string::npos);
  out += "\r\n";
}

}  // namespace vcardtext

using namespace vcardtext;

std::string VCardTextToUtf8(std::string_view bytes, std::string_view charset) {
  if (charset.empty() || VcEqualsNoCase(charset, "UTF-8") || VcEqualsNoCase(charset, "UTF8") ||
      VcEqualsNoCase(charset, "US-ASCII"))
    return VcValidUtf8(bytes);
  if (VcEqualsNoCase(charset, "ISO-8859-1") || VcEqualsNoCase(charset, "LATIN1")) {
    std::string out;
    // Each Latin-1 byte equals its code point, so no converter is needed.
    for (char c : bytes) VcAppendUtf8(out, static_cast<unsigned char>(c));
    return out;
  }
  const std::string name(charset);
  iconv_t cd = iconv_open("UTF-8", name.c_str());
  // An unknown character set isn't an error: the bytes are read as UTF-8, with replacements where
  // they don't fit.
  if (cd == reinterpret_cast<iconv_t>(-1)) return VcValidUtf8(bytes);
  std::string out;
  std::string in(bytes);
  char* inp = in.data();
  size_t inLeft = in.size();
  char buffer[1024];
  while (inLeft > 0) {
    char* outp = buffer;
    size_t outLeft = sizeof buffer;
    const size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
    out.append(buffer, static_cast<size_t>(outp - buffer));
    if (r == static_cast<size_t>(-1)) {
      // The buffer is merely full. inp and inLeft have already moved on, so the next round
      // continues from there.
      if (errno == E2BIG) continue;
      // An invalid or cut-off sequence: one byte replaced, then on.
      VcAppendUtf8(out, 0xFFFD);
      ++inp;
      --inLeft;
      // Puts the converter back into its initial state, so the broken sequence doesn't affect the
      // bytes after it.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return VcValidUtf8(out);
}

VCardReader::VCardReader(std::string_view text) : text_(text) {
  // Skips a UTF-8 byte order mark, which would otherwise become part of the first line's name and
  // hide its BEGIN.
  if (text_.size() >= 3 && text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
}

// Joins physical lines into one logical line, so "NOTE:ab" followed by " cd" gives "NOTE:abcd". CR
// LF, a lone LF and a lone CR each end a line. A blank line comes back as an empty string; false
// means the text is used up.
bool VCardReader::nextLine(std::string& line) {
  line.clear();
  if (pos_ >= text_.size()) return false;
  bool first = true;
  bool quotedPrintable = false;
  for (;;) {
    size_t end = pos_;
    while (end < text_.size() && text_[end] != '\n' && text_[end] != '\r') ++end;
    std::string_view physical = text_.substr(pos_, end - pos_);
    size_t next = end;
    if (next < text_.size() && text_[next] == '\r') ++next;
    if (next < text_.size() && text_[next] == '\n') ++next;
    line.append(physical);
    pos_ = next;
    if (first) {
      // Only the part before the first ':' is searched, so the words QUOTED-PRINTABLE inside a
      // value don't switch on soft line breaks.
      const size_t colon = line.find(':');
      std::string head = line.substr(0, colon);
      for (char& c : head) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      quotedPrintable = head.find("QUOTED-PRINTABLE") != std::string::npos;
      first = false;
    }
    if (pos_ >= text_.size()) return true;
    if (quotedPrintable && !line.empty() && line.back() == '=') {
      // 2.1's soft line break: the value goes on in the next line as it is.
      line.pop_back();
      continue;
    }
    if (text_[pos_] == ' ' || text_[pos_] == '\t') {
      ++pos_;  // the folding blank
      continue;
    }
    return true;
  }
}

// Fills card with the next card and returns false when there is none. Lines outside a card are
// ignored, and a card still open when the text ends is returned with what was read so far.
bool VCardReader::next(VCardCard& card) {
  card = VCardCard{};
  std::string line;
  bool inCard = false;
  int nested = 0;
  ContentLine content;
  while (nextLine(line)) {
    if (!VcParseContentLine(line, content)) continue;
    const std::string_view value = VcTrim(content.value);
    if (content.name == "BEGIN" && VcEqualsNoCase(value, "VCARD")) {
      if (inCard) ++nested;  // an embedded card (AGENT) is skipped
      inCard = true;
      continue;
    }
    if (content.name == "END" && VcEqualsNoCase(value, "VCARD")) {
      if (!inCard) continue;
      if (nested > 0) {
        --nested;
        continue;
      }
      return true;
    }
    // content.value points into line, so it has to be used before the next call of nextLine clears
    // that string.
    if (inCard && nested == 0) VcTakeLine(content, card);
  }
  return inCard;
}

std::vector<VCardCard> ReadVCards(std::string_view text) {
  std::vector<VCardCard> cards;
  VCardReader reader(text);
  VCardCard card;
  while (reader.next(card)) cards.push_back(std::move(card));
  return cards;
}

std::string WriteVCard(const VCardCard& card) {
  std::string out = "BEGIN:VCARD\r\nVERSION:3.0\r\n";
  std::string line;
  auto put = [&](std::string l) { VcAppendFolded(out, l); };
  std::string fn = card.formattedName;
  // A card without a formatted name gets family and given name joined with no space between.
  if (fn.empty()) fn = card.familyName + card.givenName;
  line = "FN:";
  VcAppendEscaped(line, fn, false);
  put(line);
  line = "N:";
  VcAppendEscaped(line, card.familyName, true);
  line += ';';
  VcAppendEscaped(line, card.givenName, true);
  // N has five components; the three after the given name are left empty.
  line += ";;;";
  put(line);
  for (const std::string& number : card.phoneNumbers) {
    line = "TEL;TYPE=CELL:";
    VcAppendEscaped(line, number, false);
    put(line);
  }
  for (const std::string& mail : card.emails) {
    line = "EMAIL;TYPE=WORK:";
    VcAppendEscaped(line, mail, false);
    put(line);
  }
  if (!card.organization.empty()) {
    line = "ORG:";
    VcAppendEscaped(line, card.organization, true);
    put(line);
  }
  if (!card.title.empty()) {
    line = "TITLE:";
    VcAppendEscaped(line, card.title, false);
    put(line);
  }
  if (!card.address.empty()) {
    // The whole address goes into the third of ADR's seven components. VcTakeLine skips the empty
    // ones when reading, so no stray commas appear.
    line = "ADR:;;";
    VcAppendEscaped(line, card.address, true);
    line += ";;;;";
    put(line);
  }
  out += "END:VCARD\r\n";
  return out;
}

}  // namespace platform
