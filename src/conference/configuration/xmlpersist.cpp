#include "conference/xmlpersist.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "atomicfile.h"
#include "framework/xmlutil.h"

namespace {

bool NameOk(const char* name) {
  return name != nullptr && name[0] != 0 && std::strlen(name) <= CXmlPersist::kMaxNameLen;
}

}  // namespace

CXmlPersist::~CXmlPersist() { Reset(); }

bool CXmlPersist::Save() {
  if (path_.empty()) return false;
  // The flag stays set when the write fails, so a later close tries again.
  // The file is replaced whole: a torn file would read as unusable and start
  // a fresh document, losing every setting.
  const bool ok = confconfig_internal::WriteFileAtomic(path_, [this](int fd) {
    const int own = ::dup(fd);
    FILE* f = own >= 0 ? ::fdopen(own, "wb") : nullptr;
    if (f == nullptr) {
      if (own >= 0) ::close(own);
      return false;
    }
    const bool printed = doc_.SaveFile(f);
    return (std::fclose(f) == 0) && printed;
  });
  if (!ok) return false;
  changed_ = false;
  return true;
}

int CXmlPersist::Open(const char* path) {
  Reset();
  if (path == nullptr || path[0] == 0 || std::strlen(path) > kMaxNameLen) return 0;
  path_ = path;
  if (!WBASELIB::XmlLoadRegularFile(&doc_, path_.c_str(), TIXML_ENCODING_UTF8)) {
    // A partly parsed document must not be kept next to the fresh one.
    doc_.Clear();
    doc_.ClearError();
    doc_.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", ""));
    changed_ = true;
  }
  root_ = doc_.FirstChildElement("Root");
  if (root_ == nullptr) {
    root_ = static_cast<TiXmlElement*>(doc_.LinkEndChild(new TiXmlElement("Root")));
    changed_ = true;
    Save();
  }
  return root_ != nullptr ? 1 : 0;
}

int CXmlPersist::SelectSection(const char* name) {
  CloseSection();
  if (root_ == nullptr || !NameOk(name)) return 0;
  section_ = root_->FirstChildElement(name);
  if (section_ == nullptr) {
    section_ = static_cast<TiXmlElement*>(root_->LinkEndChild(new TiXmlElement(name)));
    changed_ = true;
  }
  return section_ != nullptr ? 1 : 0;
}

int CXmlPersist::FindSection(const char* name) {
  CloseSection();
  if (root_ == nullptr || !NameOk(name)) return 0;
  section_ = root_->FirstChildElement(name);
  return section_ != nullptr ? 1 : 0;
}

void CXmlPersist::CloseSection() {
  if (section_ == nullptr) return;
  if (changed_) Save();
  section_ = nullptr;
}

int CXmlPersist::ReadText(const char* key, char* buffer, int length) {
  if (section_ == nullptr || !NameOk(key) || buffer == nullptr || length <= 0) return 0;
  const TiXmlElement* item = section_->FirstChildElement(key);
  if (item == nullptr) return 0;
  const char* text = item->GetText();
  if (text == nullptr) text = "";  // a key written with an empty value
  // Always terminated: a value as long as the buffer is cut, never left open.
  size_t n = std::strlen(text);
  if (n > static_cast<size_t>(length) - 1) n = static_cast<size_t>(length) - 1;
  std::memcpy(buffer, text, n);
  buffer[n] = 0;
  return 1;
}

int CXmlPersist::ReadString(const char* key, std::string& value) {
  if (section_ == nullptr || !NameOk(key)) return 0;
  const TiXmlElement* item = section_->FirstChildElement(key);
  if (item == nullptr) return 0;
  const char* text = item->GetText();
  value = text != nullptr ? text : "";
  return 1;
}

void CXmlPersist::WriteString(const char* key, const char* value) {
  if (section_ == nullptr || !NameOk(key)) return;
  if (WBASELIB::XmlSetChildText(section_, key, value != nullptr ? value : "")) changed_ = true;
}

void CXmlPersist::Reset() {
  CloseSection();
  doc_.Clear();
  doc_.ClearError();
  root_ = nullptr;
  section_ = nullptr;
  changed_ = false;
}
