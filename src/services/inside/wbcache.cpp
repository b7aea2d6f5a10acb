/*
 * Keeps, for each whiteboard, a list of its files in the user defaults, and holds the picture
 * objects in memory. The index maps the whiteboard ID as text to a list of entries; a change reads
 * the index, edits a copy of one list and writes it back. A picture first enters memory through
 * initWB or addObject, and recvFile makes its index entry once the file has arrived. Files with a
 * GUID lie in a folder of that name, others directly in the whiteboard folder. One mutex guards
 * index and pictures, and methods ending in Locked expect it to be held.
 */
#include "services/wbcache.h"

#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <system_error>

#include "bridge/wbobjects.h"
#include "platform/userdefaults.h"
#include "services/fileutil.h"
#include "services/pictureshrink.h"

namespace services {
namespace {

namespace fs = std::filesystem;
using platform::Value;

constexpr int64_t kPictureType = 10;

std::string KeyOf(uint32_t wbId) { return std::to_string(wbId); }

// A missing key and a value that is not text both read as empty, so callers treat them as "no
// GUID" or "no name".
std::string TextOf(const WBCache::Entry& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end() || it->second.AsString() == nullptr) return "";
  return *it->second.AsString();
}

// No value for a missing number, so entries without an objID never match an object, not even one
// with ID 0.
std::optional<int64_t> NumberOf(const WBCache::Entry& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end() || it->second.AsInteger() == nullptr) return std::nullopt;
  return *it->second.AsInteger();
}

const WBCache::Entry* EntryOf(const Value& v) { return v.AsDictionary(); }

bool IsRealFolder(const std::string& path) {
  struct stat st;
  // lstat looks at the link itself, so a link to a folder does not pass as one.
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRealFile(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Deletes a file or a folder with everything in it (links are removed,
// never followed); false with the reason when nothing was there or it
// could not be deleted.
bool DeletePath(const std::string& path, std::string* why) {
  // EntryPath gives an empty path when the GUID or name yields none; that ends here as a failure
  // with a reason.
  if (path.empty()) {
    *why = "no such file inside the whiteboard folder";
    return false;
  }
  std::error_code ec;
  const uintmax_t n = fs::remove_all(path, ec);
  if (ec) {
    *why = path + ": " + ec.message();
    return false;
  }
  if (n == 0) {
    *why = path + ": no such file or directory";
    return false;
  }
  return true;
}

}  // namespace

// Index reads and writes go through this pointer unchecked, so it must be set and outlive the
// cache.
WBCache::WBCache(platform::UserDefaults* defaults) : defaults_(defaults) {}

std::string WBCache::wbFolderName() {
  const std::string path = FileUtil::wbFolderPath();
  std::error_code ec;
  if (!IsRealFolder(path)) {
    // Something else under the name gives way to the folder.
    if (fs::symlink_status(path, ec).type() != fs::file_type::not_found) fs::remove(path, ec);
    fs::create_directories(path, ec);
    if (ec) KORVANA_WB_PRINT("create whiteboard folder failed! " + ec.message());
    // Gives the owner alone full access (0700). A folder that was already there keeps its mode.
    fs::permissions(path, fs::perms::owner_all, ec);
  }
  return path;
}

void WBCache::clearWBFileCache() {
  std::lock_guard<std::mutex> g(mu_);
  // The index goes first, so even if the deletion fails no entry is left naming a file. The
  // pictures held in memory stay.
  defaults_->Remove(kIndexKey);
  std::string why;
  const std::string root = FileUtil::rootFolder();
  if (root.empty())
    KORVANA_WB_PRINT("delete whiteboard cache failed! " + FileUtil::wbFolderPath() + ": no such folder");
  else if (!DeletePath(root, &why))
    KORVANA_WB_PRINT("delete whiteboard cache failed! " + why);
}

platform::Value::Dictionary WBCache::IndexLocked() const {
  auto dict = defaults_->GetDictionary(kIndexKey);
  return dict ? std::move(*dict) : platform::Value::Dictionary{};
}

platform::Value::Dictionary WBCache::index() const {
  std::lock_guard<std::mutex> g(mu_);
  return IndexLocked();
}

// Returns a copy, empty when the whiteboard has none; edits take effect only through
// WriteListLocked.
WBCache::List WBCache::ListLocked(const platform::Value::Dictionary& index, uint32_t wbId) const {
  auto it = index.find(KeyOf(wbId));
  if (it == index.end() || it->second.AsList() == nullptr) return {};
  return *it->second.AsList();
}

// Replaces one whiteboard's list and leaves the others as they are. Null removes the key itself,
// whereas an empty list stays in the index as an empty list.
void WBCache::WriteListLocked(uint32_t wbId, const List* list) {
  platform::Value::Dictionary index = IndexLocked();
  if (list != nullptr)
    index[KeyOf(wbId)] = Value(*list);
  else
    index.erase(KeyOf(wbId));
  if (!defaults_->SetDictionary(kIndexKey, std::move(index))) KORVANA_WB_PRINT("write whiteboard index failed!");
}

// The objID stored here is what modifyObject and removeObject later match on; the entries from
// initWB and recvSubFile carry none.
WBCache::Entry WBCache::PictureEntry(uint32_t wbId, const bridge::WBPictureGraphics& pic) {
  return Entry{{"dwWBID", Value(wbId)},
               {"fileIndex", Value(pic.m_page_index)},
               {"fileGuid", Value(FileUtil::formatGuidString(pic.m_file_guid))},
               {"fileName", Value(pic.m_file_name)},
               {"point", Value::Strings(pic.m_point)},
               {"objID", Value(pic.m_id)}};
}

// GUID "g" with name "a.png" gives g/a.png under the whiteboard folder, "g" alone gives the folder
// g, and a name alone gives a.png directly under the root. Empty when no path can be formed.
std::string WBCache::EntryPath(const std::string& guid, const std::string& name) const {
  const std::string root = FileUtil::wbFolderPath();
  if (guid.empty()) return FileUtil::childPath(root, name);
  const std::string folder = FileUtil::childPath(root, guid);
  if (folder.empty()) return "";
  return name.empty() ? folder : FileUtil::childPath(folder, name);
}

void WBCache::initWB(uint32_t wbId, const bridge::WBData& data) {
  std::lock_guard<std::mutex> g(mu_);
  for (const auto& page : data.m_document.m_page_vector) {
    if (page == nullptr) continue;
    for (const auto& obj : page->m_graphicsobj_list) {
      if (obj == nullptr || obj->m_obj_type != kPictureType) continue;
      auto pic = std::dynamic_pointer_cast<bridge::WBPictureGraphics>(obj);
      if (pic == nullptr) continue;
      // Pages count from 1 in the document and from 0 in the index, so page 1 is stored as 0. The
      // object is shared with data, which sees the change too.
      pic->m_page_index = page->m_page_index - 1;
      pictures_.push_back(pic);
    }
  }
  const std::string& name = data.m_document.m_file_name;
  if (name.empty()) return;
  const std::string path = FileUtil::childPath(FileUtil::wbFolderPath(), name);
  // The document's own file is listed only if it is already on disk.
  if (path.empty() || !IsRealFile(path)) return;
  List list = ListLocked(IndexLocked(), wbId);
  list.push_back(Value(Entry{{"dwWBID", Value(wbId)}, {"fileIndex", Value(0)}, {"fileName", Value(name)}}));
  WriteListLocked(wbId, &list);
}

// Without a picture the entry is still added, with an empty GUID and name.
WBCache::Entry WBCache::recvSubFile(uint32_t wbId, uint32_t fileIndex, const bridge::WBPictureGraphics* pic) {
  Entry entry{{"dwWBID", Value(wbId)},
              {"fileIndex", Value(fileIndex)},
              {"fileGuid", Value(pic != nullptr ? FileUtil::formatGuidString(pic->m_file_guid) : std::string())},
              {"fileName", Value(pic != nullptr ? pic->m_file_name : std::string())}};
  std::lock_guard<std::mutex> g(mu_);
  List list = ListLocked(IndexLocked(), wbId);
  list.push_back(Value(entry));
  WriteListLocked(wbId, &list);
  return entry;
}

std::vector<WBCache::Entry> WBCache::recvFile(uint32_t wbId, const std::string& fileText) {
  std::vector<Entry> made;
  std::lock_guard<std::mutex> g(mu_);
  for (const auto& pic : pictures_) {
    // Compared with the GUID as the picture carries it; the index holds the form made by
    // formatGuidString, so the search below uses the entry's text.
    if (pic->m_file_guid != fileText) continue;
    Entry entry = PictureEntry(wbId, *pic);
    const std::string guid = TextOf(entry, "fileGuid");
    List list = ListLocked(IndexLocked(), wbId);
    List kept;
    for (auto& v : list) {
      const Entry* e = EntryOf(v);
      // Older entries with this GUID give way to the new one at the end, so a file received twice
      // is listed once.
      if (e != nullptr && TextOf(*e, "fileGuid") == guid) continue;
      kept.push_back(std::move(v));
    }
    kept.push_back(Value(entry));
    WriteListLocked(wbId, &kept);
    made.push_back(std::move(entry));
  }
  return made;
}

std::string WBCache::fileExtension(uint32_t wbId) const {
  std::lock_guard<std::mutex> g(mu_);
  const List list = ListLocked(IndexLocked(), wbId);
  // The first entry speaks for the whole whiteboard; "jpg" is the answer when there is none.
  if (list.empty() || EntryOf(list.front()) == nullptr) return "jpg";
  const std::string name = TextOf(*EntryOf(list.front()), "fileName");
  const size_t dot = name.rfind('.');
  const size_t slash = name.rfind('/');
  // "a.tar.gz" gives "gz". ".png", "a." and "x.d/pic" have no extension: the dot opens the name,
  // ends it, or belongs to a folder.
  if (dot == std::string::npos || dot == 0 || (slash != std::string::npos && dot < slash) || dot + 1 == name.size())
    return "";
  return name.substr(dot + 1);
}

// Touches memory only, so the whiteboard ID is not needed.
void WBCache::addObject(uint32_t, int32_t nPage, const std::shared_ptr<bridge::WBGraphicsObj>& obj) {
  if (obj == nullptr || obj->m_obj_type != kPictureType) return;
  auto pic = std::dynamic_pointer_cast<bridge::WBPictureGraphics>(obj);
  if (pic == nullptr) return;
  std::lock_guard<std::mutex> g(mu_);
  pic->m_page_index = nPage - 1;
  pictures_.push_back(pic);
}

void WBCache::modifyObject(uint32_t wbId, int32_t nPage, const std::shared_ptr<bridge::WBGraphicsObj>& obj) {
  if (obj == nullptr || obj->m_obj_type != kPictureType) return;
  auto pic = std::dynamic_pointer_cast<bridge::WBPictureGraphics>(obj);
  if (pic == nullptr) return;
  std::lock_guard<std::mutex> g(mu_);
  pic->m_page_index = nPage - 1;
  bool found = false;
  for (const auto& held : pictures_) {
    if (held->m_id != pic->m_id) continue;
    // The caller may pass the held object itself, which then already has its new points.
    if (held != pic) held->m_point = pic->m_point;
    found = true;
  }
  // A picture never announced leaves the index untouched.
  if (!found) return;
  List list = ListLocked(IndexLocked(), wbId);
  for (auto& v : list) {
    const Entry* e = EntryOf(v);
    // The entry is rebuilt whole, so page, name and points all follow the modified object.
    if (e != nullptr && NumberOf(*e, "objID") == int64_t{pic->m_id}) v = Value(PictureEntry(wbId, *pic));
  }
  WriteListLocked(wbId, &list);
}

void WBCache::removeObject(uint32_t wbId, uint32_t objId) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = pictures_.begin();
  while (it != pictures_.end() && (*it)->m_id != objId) ++it;
  // An object not held as a picture ends here, before any entry or file is touched.
  if (it == pictures_.end()) return;
  pictures_.erase(it);
  List list = ListLocked(IndexLocked(), wbId);
  List kept;
  for (auto& v : list) {
    const Entry* e = EntryOf(v);
    if (e != nullptr && NumberOf(*e, "objID") == int64_t{objId}) {
      const std::string guid = TextOf(*e, "fileGuid");
      const std::string name = TextOf(*e, "fileName");
      // A picture's file lies in its GUID folder; without a plain GUID and
      // name there is nothing of its own to delete.
      std::string why;
      // The name has to be checked here: with an empty one EntryPath would return the whole GUID
      // folder, and that would be deleted.
      const std::string path = guid.empty() || name.empty() ? "" : EntryPath(guid, name);
      if (!DeletePath(path, &why)) KORVANA_WB_PRINT("delete picture failed! " + why);
      // The entry is dropped even when its file could not be deleted.
      continue;
    }
    kept.push_back(std::move(v));
  }
  WriteListLocked(wbId, &kept);
}

// Deletes a whiteboard's files and then its list. If this one names GUIDs a and b and another
// still names b, only folder a is deleted.
void WBCache::removeSubFileList(uint32_t wbId) {
  std::lock_guard<std::mutex> g(mu_);
  const platform::Value::Dictionary index = IndexLocked();
  const List list = ListLocked(index, wbId);
  // What the other whiteboards still name stays.
  std::set<std::string> othersGuids, othersNames;
  for (const auto& [key, value] : index) {
    if (key == KeyOf(wbId) || value.AsList() == nullptr) continue;
    for (const auto& v : *value.AsList()) {
      const Entry* e = EntryOf(v);
      if (e == nullptr) continue;
      const std::string guid = TextOf(*e, "fileGuid");
      if (!guid.empty())
        othersGuids.insert(guid);
      else
        othersNames.insert(TextOf(*e, "fileName"));
    }
  }
  // One set serves both kinds, and the prefixes keep them apart: GUID "a" is noted as "{a", file
  // "a" as "/a". Several entries can share a folder, and a second deletion would report a failure.
  std::set<std::string> done;
  for (const auto& v : list) {
    const Entry* e = EntryOf(v);
    if (e == nullptr) continue;
    const std::string guid = TextOf(*e, "fileGuid");
    const std::string name = TextOf(*e, "fileName");
    std::string why;
    if (!guid.empty()) {
      if (othersGuids.count(guid) != 0 || !done.insert("{" + guid).second) continue;
      const std::string path = EntryPath(guid, "");
      if (!DeletePath(path, &why)) KORVANA_WB_PRINT("delete file from others failed! " + why);
    } else {
      if (othersNames.count(name) != 0 || !done.insert("/" + name).second) continue;
      const std::string path = EntryPath("", name);
      if (!DeletePath(path, &why)) KORVANA_WB_PRINT("delete local photo failed! " + why);
    }
  }
  WriteListLocked(wbId, nullptr);
}

std::optional<uint32_t> WBCache::lookupDocument(const std::string& guidFileText) const {
  const std::string guid = FileUtil::formatGuidString(guidFileText);
  std::lock_guard<std::mutex> g(mu_);
  // The loop runs over a copy of the index, which lives until the loop ends.
  for (const auto& [key, value] : IndexLocked()) {
    const List* list = value.AsList();
    if (list == nullptr || list->empty() || EntryOf(list->front()) == nullptr) continue;
    const Entry& first = *EntryOf(list->front());
    // Only the first entry of each list is compared, so a GUID further down is not found.
    if (TextOf(first, "fileGuid") != guid) continue;
    const std::optional<int64_t> id = NumberOf(first, "dwWBID");
    // Checked before the cast, which would otherwise turn a number outside 32 bits into some other
    // whiteboard's ID.
    if (!id || *id < 0 || *id > UINT32_MAX) continue;
    return static_cast<uint32_t>(*id);
  }
  return std::nullopt;
}

// Works on the file alone and takes no lock. An entry without a GUID, or whose folder is missing,
// is passed over silently; a missing file is reported.
void WBCache::compressImage(const Entry& entry, int limit) {
  const std::string guid = TextOf(entry, "fileGuid");
  const std::string folder = guid.empty() ? "" : EntryPath(guid, "");
  if (folder.empty() || !IsRealFolder(folder)) return;
  const std::string path = FileUtil::childPath(folder, TextOf(entry, "fileName"));
  std::string why;
  if (path.empty() || !IsRealFile(path)) {
    KORVANA_WB_PRINT("compress image failed! " + (path.empty() ? std::string("no plain file name") : path + ": no such file"));
    return;
  }
  if (ShrinkPictureFile(path, limit, &why) == ShrinkResult::kFailed) KORVANA_WB_PRINT("compress image failed! " + why);
}

std::vector<std::shared_ptr<bridge::WBPictureGraphics>> WBCache::wbPictureObjectArray() const {
  std::lock_guard<std::mutex> g(mu_);
  // The list is a copy, but the pictures in it are the held objects, so later page and point
  // changes show there too.
  return pictures_;
}

}  // namespace services
