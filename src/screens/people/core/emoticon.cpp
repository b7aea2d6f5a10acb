#include "screens/people/emoticon.h"

#include <tinyxml.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <unordered_map>
#include <memory>
#include <utility>

#include "platform/resources.h"
#include "platform/value.h"
#include "shell/stringhelpers.h"

namespace people {

namespace emoticon_detail {

// One property-list value: dictionaries, arrays, strings, numbers and
// Booleans; anything else (data, dates) reads as nothing.
platform::Value ReadPlistValue(const TiXmlElement* el, int depth) {
  if (!el || depth > 32) return {};
  const std::string tag = el->ValueStr();
  if (tag == "string") return std::string(el->GetText() ? el->GetText() : "");
  if (tag == "integer") return int64_t(std::strtoll(el->GetText() ? el->GetText() : "0", nullptr, 10));
  if (tag == "real") return std::strtod(el->GetText() ? el->GetText() : "0", nullptr);
  if (tag == "true") return true;
  if (tag == "false") return false;
  if (tag == "array") {
    platform::Value::List list;
    for (const TiXmlElement* c = el->FirstChildElement(); c; c = c->NextSiblingElement())
      list.push_back(ReadPlistValue(c, depth + 1));
    return list;
  }
  if (tag == "dict") {
    platform::Value::Dictionary dict;
    for (const TiXmlElement* c = el->FirstChildElement(); c; c = c->NextSiblingElement()) {
      if (c->ValueStr() != "key") continue;
      const std::string key = c->GetText() ? c->GetText() : "";
      const TiXmlElement* v = c->NextSiblingElement();
      if (!v) break;
      dict[key] = ReadPlistValue(v, depth + 1);
      c = v;
    }
    return dict;
  }
  return {};
}

// The top dictionary of a property-list file, or none with the reason.
std::optional<platform::Value::Dictionary> ReadPlistFile(const std::string& path, std::string* error) {
  TiXmlDocument doc;
  if (!doc.LoadFile(path.c_str())) {
    if (error) *error = "cannot read " + path + ": " + doc.ErrorDesc();
    return std::nullopt;
  }
  const TiXmlElement* root = doc.RootElement();
  if (root && root->ValueStr() == "plist") root = root->FirstChildElement();
  platform::Value top = ReadPlistValue(root, 0);
  if (const auto* dict = top.AsDictionary()) return *dict;
  if (error) *error = path + " holds no dictionary";
  return std::nullopt;
}

const platform::Value* Member(const platform::Value::Dictionary& dict, const char* key) {
  auto it = dict.find(key);
  return it == dict.end() ? nullptr : &it->second;
}

std::string StringMember(const platform::Value::Dictionary& dict, const char* key) {
  const platform::Value* v = Member(dict, key);
  const std::string* s = v ? v->AsString() : nullptr;
  return s ? *s : std::string();
}

// A name read from the bundle that becomes a path component must stay a
// plain file name inside its folder.
bool PlainComponent(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

struct Entry {
  std::string name, png, lenght;
  std::string code;
};

struct ReadBundle {
  std::string pID;
  std::vector<Entry> entries;
  // The first entry of each code.
  std::unordered_map<std::string, size_t> byCode;
  std::string error;
};

// The bundles read so far, by path: the list is built from them anew for
// each page size.
std::map<std::string, std::shared_ptr<const ReadBundle>>& BundleCache() {
  static std::map<std::string, std::shared_ptr<const ReadBundle>> cache;  // main thread only
  return cache;
}

std::shared_ptr<const ReadBundle> ReadBundleAt(const std::string& bundlePath) {
  auto& cache = BundleCache();
  if (auto it = cache.find(bundlePath); it != cache.end()) return it->second;
  auto bundle = std::make_shared<ReadBundle>();
  std::string error;
  if (auto top = ReadPlistFile(bundlePath + "/emoticons.plist", &error)) {
    const platform::Value* packages = Member(*top, "packages");
    const auto* list = packages ? packages->AsList() : nullptr;
    const auto* first = (list && !list->empty()) ? (*list)[0].AsDictionary() : nullptr;
    const std::string id = first ? StringMember(*first, "id") : std::string();
    if (!PlainComponent(id)) {
      error = bundlePath + "/emoticons.plist names no package folder";
    } else {
      bundle->pID = id;
      if (auto info = ReadPlistFile(bundlePath + "/" + id + "/Info.plist", &error)) {
        const platform::Value* emoticons = Member(*info, "emoticons");
        if (const auto* entries = emoticons ? emoticons->AsList() : nullptr) {
          for (const platform::Value& v : *entries) {
            const auto* entry = v.AsDictionary();
            if (!entry) continue;
            Entry e{StringMember(*entry, "name"), StringMember(*entry, "png"), StringMember(*entry, "lenght"), {}};
            e.code = EmoticonCode(e.lenght, e.name);
            // An image name that would leave the package folder is not read.
            if (!e.png.empty() && !PlainComponent(e.png)) e.png.clear();
            bundle->entries.push_back(std::move(e));
          }
        }
      }
    }
  }
  bundle->error = error;
  for (size_t i = 0; i < bundle->entries.size(); ++i) bundle->byCode.emplace(bundle->entries[i].code, i);
  std::shared_ptr<const ReadBundle> result = bundle;
  cache[bundlePath] = result;
  return result;
}

// The text in upper case (Unicode's full mapping, as the system's upper
// casing does): "caf\u00e9" gives "CAF\u00c9".
std::string UpperCased(std::string_view text) {
  // ASCII (every code the recogniser finds) needs no tables.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return out;
  }
  const std::u16string units = Utf8ToUtf16(text);
  std::u16string out(units.size() * 3 + 1, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = u_strToUpper(reinterpret_cast<UChar*>(out.data()), int32_t(out.size()),
                                 reinterpret_cast<const UChar*>(units.data()), int32_t(units.size()), "", &status);
  if (U_FAILURE(status)) return std::string(text);
  out.resize(size_t(n));
  return shell::Utf16ToUtf8(out);
}

bool AsciiDigit(char16_t u) { return u >= u'0' && u <= u'9'; }
bool AsciiLetter(char16_t u) { return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z'); }

// The end of a code starting at i, or 0 when none starts there.
size_t CodeEnd(std::u16string_view t, size_t i) {
  const size_t n = t.size();
  if (i + 3 > n || t[i] != u'/' || t[i + 1] != u':' || (t[i + 2] != u'E' && t[i + 2] != u'e')) return 0;
  size_t k = i + 3;
  const size_t digits = k;
  while (k < n && AsciiDigit(t[k])) ++k;
  if (k == digits || k >= n || t[k] != u'(') return 0;
  const size_t letters = ++k;
  while (k < n && AsciiLetter(t[k])) ++k;
  if (k == letters || k >= n || t[k] != u')') return 0;
  return k + 1;
}

}  // namespace emoticon_detail

Emoticon Emoticon::Key(bool isRemoveBtn) {
  Emoticon e;
  e.isRemoveBtn = isRemoveBtn;
  return e;
}

Emoticon Emoticon::FromEntry(std::string_view name, std::string_view png, std::string_view lenght,
                             const std::string& pID, const std::string& bundlePath) {
  Emoticon e;
  e.pID = pID;
  e.name = std::string(name);
  e.png = std::string(png);
  e.lenght = std::string(lenght);
  e.imgPath = bundlePath + "/" + pID + "/" + e.png;
  e.isRemoveBtn = false;
  e.serverStr = EmoticonCode(lenght, name);
  return e;
}

std::string EmoticonCode(std::string_view lenght, std::string_view name) {
  return "/:E" + std::string(lenght) + "(" + emoticon_detail::UpperCased(name) + ")";
}

int EmoticonPageSize(bool isLandscape, bool isPhone) { return (!isLandscape && isPhone) ? 40 : 42; }

std::string EmoticonPackage::BundlePath() { return platform::ResourcesFolder() + "Emoticons.bundle"; }

EmoticonPackage EmoticonPackage::LoadPackage(int pageSize, std::string* error) {
  return LoadPackage(BundlePath(), pageSize, error);
}

EmoticonPackage EmoticonPackage::LoadPackage(const std::string& bundlePath, int pageSize, std::string* error) {
  // A page holds at least one key besides its delete key.
  const size_t p = size_t(pageSize < 2 ? 2 : pageSize);
  const auto bundle = emoticon_detail::ReadBundleAt(bundlePath);
  if (error) *error = bundle->error;
  EmoticonPackage package;
  package.pID = bundle->pID;
  // Delete keys between full pages, only when another emoticon follows.
  size_t j = 0;
  package.emoticons.reserve(bundle->entries.size() + bundle->entries.size() / (p - 1) + p);
  for (const auto& entry : bundle->entries) {
    if (j == p - 1) {
      package.emoticons.push_back(Emoticon::Key(true));
      j = 0;
    }
    package.emoticons.push_back(Emoticon::FromEntry(entry.name, entry.png, entry.lenght, bundle->pID, bundlePath));
    ++j;
  }
  // Blanks to the last page's delete key.
  for (size_t i = package.emoticons.size() % p; i + 1 < p; ++i) package.emoticons.push_back(Emoticon::Key(false));
  package.emoticons.push_back(Emoticon::Key(true));
  return package;
}

std::optional<Emoticon> EmoticonPackage::EmoticonWithStr(std::string_view code) {
  return EmoticonWithStr(BundlePath(), code);
}

std::optional<Emoticon> EmoticonPackage::EmoticonWithStr(const std::string& bundlePath, std::string_view code) {
  const auto bundle = emoticon_detail::ReadBundleAt(bundlePath);
  const std::string wanted = emoticon_detail::UpperCased(code);
  // Delete and blank keys carry no code: only entries can match, the first
  // in the list when two share a code.
  const auto it = bundle->byCode.find(wanted);
  if (it == bundle->byCode.end()) return std::nullopt;
  const emoticon_detail::Entry& entry = bundle->entries[it->second];
  return Emoticon::FromEntry(entry.name, entry.png, entry.lenght, bundle->pID, bundlePath);
}

std::string EmoticonPackage::ConvertAttributedStrToServerStr(const AttributedText& text) {
  std::u16string out;
  out.reserve(text.length());
  const std::u16string& s = text.string();
  for (const auto& run : text.runs()) {
    const auto& attachment = run.attributes.attachment;
    if (!attachment) {
      out.append(s, run.range.location, run.range.length);
      continue;
    }
    if (!attachment->isEmoticon || !attachment->serverStr) continue;
    const std::u16string code = Utf8ToUtf16(*attachment->serverStr);
    for (size_t i = run.range.location; i < run.range.end(); ++i) {
      if (s[i] == AttributedText::kObjectCharacter) out += code;
    }
  }
  return shell::Utf16ToUtf8(out);
}

std::vector<TextRange> FindEmoticonCodes(std::u16string_view text) {
  std::vector<TextRange> out;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == u'/') {
      if (const size_t end = emoticon_detail::CodeEnd(text, i)) {
        out.push_back({i, end - i});
        i = end;
        continue;
      }
    }
    ++i;
  }
  return out;
}

AttributedText EmoticonPackage::AttributedStrWithStr(std::string_view text, TextFont font) {
  return AttributedStrWithStr(BundlePath(), text, font);
}

AttributedText EmoticonPackage::AttributedStrWithStr(const std::string& bundlePath, std::string_view text,
                                                     TextFont font) {
  // One pass from the first match to the last: the text between pictures
  // is copied once (the same result as replacing the matches from the last
  // to the first, without moving the rest of the text for each).
  const std::u16string units = Utf8ToUtf16(text);
  const std::u16string_view all(units);
  AttributedText out;
  size_t at = 0;
  for (const TextRange& match : FindEmoticonCodes(all)) {
    const std::string code = shell::Utf16ToUtf8(all.substr(match.location, match.length));
    const auto emoticon = EmoticonWithStr(bundlePath, code);
    // A code that names no emoticon stays as text.
    if (!emoticon) continue;
    out.append(all.substr(at, match.location - at), TextAttributes{});
    out.append(ImageText(*emoticon, font));
    at = match.end();
  }
  out.append(all.substr(at), TextAttributes{});
  return out;
}

AttributedText EmoticonPackage::ImageText(const Emoticon& emoticon, TextFont font) {
  TextAttachment attachment;
  attachment.isEmoticon = true;
  attachment.serverStr = emoticon.serverStr;
  attachment.name = emoticon.name;
  attachment.pID = emoticon.pID;
  attachment.imgPath = emoticon.imgPath;
  attachment.font = font;
  return AttributedText::WithAttachment(std::move(attachment));
}

void EmoticonPackage::ClearCache() { emoticon_detail::BundleCache().clear(); }

}  // namespace people
