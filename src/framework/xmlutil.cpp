/*
 * Reads and writes small XML messages and settings on top of TinyXML. Values are held in two
 * shapes: in the "val" attribute of a named child element, or as the text inside such a child. The
 * getters go through one null-tolerant child lookup and return null when something is absent,
 * while the Add functions append a new child each time. Pointers returned from the tree belong to
 * it and last only until that part is changed or deleted.
 */
#include "framework/xmlutil.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "framework/guidutil.h"
#include "framework/regularfile.h"
#include "framework/textutil.h"

namespace WBASELIB {

bool XmlLoadRegularFile(TiXmlDocument* doc, const char* path, TiXmlEncoding encoding, long long maxBytes) {
  if (doc == nullptr) return false;
  FILE* fp = OpenRegularFile(path, maxBytes);
  if (fp == nullptr) return false;
  // LoadFile reads from the handle already opened, so what is parsed is the very file that
  // OpenRegularFile accepted. It does not close the handle.
  const bool ok = doc->LoadFile(fp, encoding);
  std::fclose(fp);
  return ok;
}

namespace {

// Accepts a null element or name, which is why the getters below pass theirs on unchecked.
TiXmlElement* FindChild(TiXmlElement* element, const char* name) {
  if (element == nullptr || name == nullptr) return nullptr;
  return element->FirstChildElement(name);
}

const char* ChildVal(TiXmlElement* element, const char* name) {
  TiXmlElement* child = FindChild(element, name);
  return child ? child->Attribute("val") : nullptr;
}

TiXmlElement* AppendChild(TiXmlElement* element, const char* name) {
  auto* child = new TiXmlElement(name);
  // LinkEndChild hands the new node to the tree, which deletes it together with its parent.
  element->LinkEndChild(child);
  return child;
}

// TinyXML's element parser skips white space (and UTF-8 byte-order marks)
// after the opening '<' and hands the result to its name reader, which
// asserts on the null that the skip returns at the end of the text. A text
// that ends right after its first '<' is therefore refused here.
bool HasNameAfterOpening(const char* p) {
  // The bytes are tested from left to right and a zero matches nothing, so the skip cannot run
  // past the end of the text.
  auto skip = [](const char* q) {
    for (;;) {
      const auto* u = reinterpret_cast<const unsigned char*>(q);
      if (u[0] == 0xEF && ((u[1] == 0xBB && u[2] == 0xBF) || (u[1] == 0xBF && (u[2] == 0xBE || u[2] == 0xBF)))) {
        q += 3;
      } else if (*q == ' ' || *q == '\t' || *q == '\n' || *q == '\r' || *q == '\v' || *q == '\f') {
        ++q;
      } else {
        return q;
      }
    }
  };
  p = skip(p);
  if (*p != '<') return true;  // not an element at all: the parser refuses it itself
  // For "< " the skip ends on the terminating zero and the text is refused; for "<cmd/>" it ends
  // on the "c".
  p = skip(p + 1);
  return *p != 0;
}

}  // namespace

// Returns the position just after the parsed element in the caller's own text, so that reading can
// go on from there. The element may already hold parsed content when null comes back, because its
// name is checked only after parsing.
const char* XmlGetCmdElement(TiXmlElement* element, const char* text, int length) {
  if (element == nullptr || text == nullptr || length <= 0) return nullptr;
  // The text ends at its first zero byte or at length. TinyXML steps over a
  // UTF-8 sequence by the length its lead byte announces (up to 4) without
  // looking at the bytes it skips, so a lead byte just before the end makes
  // it jump over a single terminating zero and read on. Parse a copy followed
  // by enough zero bytes that every such step lands on a zero, and map the
  // position back into the caller's bytes.
  const void* zero = std::memchr(text, 0, static_cast<size_t>(length));
  const size_t textLen =
      zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - text) : static_cast<size_t>(length);
  constexpr size_t kZeroPad = 8;
  std::string copy;
  copy.reserve(textLen + kZeroPad);
  copy.assign(text, textLen);
  copy.append(kZeroPad, '\0');
  if (!HasNameAfterOpening(copy.c_str())) return nullptr;
  const char* copyEnd = element->Parse(copy.c_str(), nullptr, TIXML_ENCODING_UTF8);
  const char* end = nullptr;
  // The parser may stop inside the zero padding, which has no counterpart in the caller's text, so
  // the offset is capped at textLen.
  if (copyEnd != nullptr) end = text + std::min(static_cast<size_t>(copyEnd - copy.c_str()), textLen);
  if (end == nullptr || element->ValueStr() != "cmd") return nullptr;
  return end;
}

const char* XmlGetCmdId(TiXmlElement* element, uint16_t* out) {
  if (element == nullptr) return nullptr;
  // Stays 0 when the attribute is there but is not a number; the returned text is then still
  // non-null.
  int value = 0;
  const char* text = element->Attribute("id", &value);
  if (text != nullptr && out != nullptr) *out = static_cast<uint16_t>(value);
  return text;
}

bool XmlSetCmdId(TiXmlElement* element, int id) {
  if (element == nullptr) return false;
  element->SetAttribute("id", id);
  return true;
}

const char* XmlGetCmdVer(TiXmlElement* element) { return element ? element->Attribute("ver") : nullptr; }

bool XmlSetCmdVer(TiXmlElement* element, const char* text) {
  if (element == nullptr || text == nullptr) return false;
  element->SetAttribute("ver", text);
  return true;
}

// With a null out this only looks the value up. Otherwise the whole value must fit with its zero:
// "room" needs a size of at least 5, and a smaller buffer is left untouched and gives null.
const char* XmlGetValString(TiXmlElement* element, const char* name, char* out, int size) {
  const char* val = ChildVal(element, name);
  if (val == nullptr) return nullptr;
  if (out != nullptr) {
    size_t len = std::strlen(val);
    if (size <= 0 || len >= static_cast<size_t>(size)) return nullptr;
    std::memcpy(out, val, len + 1);
  }
  return val;
}

// Does not look for an existing child of that name. After two calls with one name the getters
// still see the first child.
bool XmlAddValString(TiXmlElement* element, const char* name, const char* text) {
  if (element == nullptr || name == nullptr || text == nullptr) return false;
  AppendChild(element, name)->SetAttribute("val", text);
  return true;
}

const wchar_t* XmlGetValWString(TiXmlElement* element, const char* name, wchar_t* out, int chars) {
  const char* val = ChildVal(element, name);
  if (val == nullptr || out == nullptr) return nullptr;
  // Returns the caller's buffer rather than a pointer into the tree, since the tree holds only the
  // UTF-8 form.
  return Utf8ToWide(val, out, chars) > 0 ? out : nullptr;
}

bool XmlAddValWString(TiXmlElement* element, const char* name, const wchar_t* text) {
  if (element == nullptr || name == nullptr || text == nullptr) return false;
  TiXmlElement* child = AppendChild(element, name);
  // Four bytes per character covers every code point in UTF-8, plus the zero.
  std::vector<char> utf8(4 * std::wcslen(text) + 2);
  if (WideToUtf8(text, utf8.data(), static_cast<int>(utf8.size())) == 0) return false;
  child->SetAttribute("val", utf8.data());
  return true;
}

// Null means the child or its attribute is missing, and out is then left alone. A value that is
// not a number gives 0 with a non-null result.
const char* XmlGetValInt(TiXmlElement* element, const char* name, int* out) {
  TiXmlElement* child = FindChild(element, name);
  if (child == nullptr) return nullptr;
  int value = 0;
  const char* text = child->Attribute("val", &value);
  if (text != nullptr && out != nullptr) *out = value;
  return text;
}

bool XmlAddValInt(TiXmlElement* element, const char* name, int value) {
  if (element == nullptr || name == nullptr) return false;
  AppendChild(element, name)->SetAttribute("val", value);
  return true;
}

// The text goes through a wide buffer because WStringToGuid takes wide text. A value that does not
// convert counts as missing, so null covers both cases.
const char* XmlGetValGuid(TiXmlElement* element, const char* name, GUID* out) {
  const char* val = ChildVal(element, name);
  if (val == nullptr) return nullptr;
  wchar_t wide[64];
  if (Utf8ToWide(val, wide, 64) == 0) return nullptr;
  return WStringToGuid(wide, out) == S_OK ? val : nullptr;
}

bool XmlAddValGuid(TiXmlElement* element, const char* name, const GUID& id) {
  if (element == nullptr || name == nullptr) return false;
  TiXmlElement* child = AppendChild(element, name);
  char text[64];
  if (GuidToString(id, text, sizeof(text)) == 0) return false;
  child->SetAttribute("val", text);
  return true;
}

const char* XmlGetChildText(TiXmlElement* element, const char* name) {
  TiXmlElement* child = FindChild(element, name);
  if (child == nullptr) return nullptr;
  // Only the first child node is read, so the text has to stand first. An empty element has no
  // child and gives null.
  TiXmlNode* node = child->FirstChild();
  return node ? node->Value() : nullptr;
}

const char* XmlGetChildTextBuf(TiXmlElement* element, const char* name, char* out, int size) {
  const char* text = XmlGetChildText(element, name);
  if (text == nullptr) return nullptr;
  if (out != nullptr && size > 0) std::strncpy(out, text, static_cast<size_t>(size));
  return text;
}

const char* XmlGetChildInt(TiXmlElement* element, const char* name, int* out) {
  const char* text = XmlGetChildText(element, name);
  // strtol stops at the first character that is not a digit: "12px" gives 12, and text without a
  // leading number gives 0.
  if (text != nullptr && out != nullptr) *out = static_cast<int>(std::strtol(text, nullptr, 10));
  return text;
}

const char* XmlGetChildDouble(TiXmlElement* element, const char* name, double* out) {
  const char* text = XmlGetChildText(element, name);
  if (text != nullptr && out != nullptr) *out = std::strtod(text, nullptr);
  return text;
}

// Replaces the text of the first child with that name and creates the child if there is none, so
// repeated calls do not pile up elements as XmlAddChildText does.
bool XmlSetChildText(TiXmlElement* element, const char* name, const char* text) {
  if (element == nullptr || name == nullptr || text == nullptr) return false;
  TiXmlElement* child = element->FirstChildElement(name);
  if (child == nullptr) return XmlAddChildText(element, name, text);
  TiXmlNode* first = child->FirstChild();
  // Only a leading text node is overwritten. If the child is empty or starts with another kind of
  // node, a text node is added at its end.
  if (first != nullptr && first->ToText() != nullptr) {
    first->SetValue(text);
  } else {
    child->LinkEndChild(new TiXmlText(text));
  }
  return true;
}

bool XmlSetChildInt(TiXmlElement* element, const char* name, int value) {
  // The longest int, "-2147483648", takes 12 bytes with its zero.
  char text[16];
  std::snprintf(text, sizeof(text), "%d", value);
  return XmlSetChildText(element, name, text);
}

bool XmlAddChildText(TiXmlElement* element, const char* name, const char* text) {
  if (element == nullptr || name == nullptr || text == nullptr) return false;
  AppendChild(element, name)->LinkEndChild(new TiXmlText(text));
  return true;
}

bool XmlAddChildInt(TiXmlElement* element, const char* name, int value) {
  char text[16];
  std::snprintf(text, sizeof(text), "%d", value);
  return XmlAddChildText(element, name, text);
}

}  // namespace WBASELIB
