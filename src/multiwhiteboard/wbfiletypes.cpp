#include "multiwhiteboard/wbfiletypes.h"

#include <algorithm>
#include <array>

namespace multiwhiteboard {

namespace {

// Each set in plain byte order, so lookups are binary searches and the
// filter text comes out sorted.
constexpr std::array<std::string_view, 9> kPictureExts = {"bmp", "cur", "emf", "gif", "ico",
                                                          "jpeg", "jpg", "png", "wmf"};
// No file is converted locally or sent to the server for conversion by
// extension in this engine; the sets stay empty.
constexpr std::array<std::string_view, 0> kLocalConvertExts = {};
constexpr std::array<std::string_view, 0> kDocumentExts = {};

template <typename Set>
constexpr bool IsSorted(const Set& set) {
  for (size_t i = 1; i < set.size(); ++i) {
    if (!(set[i - 1] < set[i])) return false;
  }
  return true;
}
static_assert(IsSorted(kPictureExts), "binary search needs byte order");

template <typename Set>
bool InSet(const Set& set, std::string_view fileName) {
  const std::string ext = GetFileExtension(fileName);
  return !ext.empty() && std::binary_search(set.begin(), set.end(), std::string_view(ext));
}

template <typename Set>
void AppendSet(const Set& set, std::string* text) {
  for (std::string_view ext : set) {
    text->append(ext);
    text->push_back(';');
  }
}

}  // namespace

bool GetFilePathInfo(std::string_view path, std::string* folder, std::string* name, std::string* extension) {
  const size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return false;
  const size_t slash = path.rfind('/');
  // A dot inside a folder name would make an "extension" holding a "/" and
  // a file name that leaves its folder when rebuilt as name "." extension.
  if (slash != std::string_view::npos && dot < slash) return false;
  const size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
  if (folder) folder->assign(path.substr(0, nameStart));
  if (name) name->assign(path.substr(nameStart, dot - nameStart));
  if (extension) extension->assign(path.substr(dot + 1));
  return true;
}

std::string GetFileExtension(std::string_view fileName) {
  const size_t dot = fileName.rfind('.');
  std::string ext(dot == std::string_view::npos ? fileName : fileName.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  return ext;
}

bool IsPictureFile(std::string_view fileName) { return InSet(kPictureExts, fileName); }
bool IsLocalConvertFile(std::string_view fileName) { return InSet(kLocalConvertExts, fileName); }
bool IsDocumentFile(std::string_view fileName) { return InSet(kDocumentExts, fileName); }

void GetFileFilterText(uint32_t kinds, std::string* text) {
  if (!text) return;
  text->clear();
  if (kinds & kFileKindDocument) AppendSet(kDocumentExts, text);
  if (kinds & kFileKindPicture) AppendSet(kPictureExts, text);
  if (kinds & kFileKindLocalConvert) AppendSet(kLocalConvertExts, text);
}

}  // namespace multiwhiteboard
