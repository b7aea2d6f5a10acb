#pragma once
// The whiteboard picture cache of one meeting: the files of the whiteboard
// folder, the index "wbFileDictionary" in the user defaults that tells which
// files belong to which whiteboard (and, for picture objects, where they
// sit), and the picture objects of all open whiteboards.
//
// The whiteboard's callbacks change the cache on the whiteboard's thread,
// the screens on the main thread: the index and the picture list change
// together under one lock, each index change being one read, copy and
// write of the whole dictionary. Names from the engine or the index become
// paths only when they are one plain name (see FileUtil), so nothing
// outside the whiteboard folder is read, written or deleted. Failures of
// file work are only printed (WBDebugPrint); the index is written all the
// same.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/value.h"

namespace platform {
class UserDefaults;
}

namespace bridge {
struct WBData;
struct WBGraphicsObj;
struct WBPictureGraphics;
}  // namespace bridge

namespace services {

class WBCache {
 public:
  static constexpr const char* kIndexKey = "wbFileDictionary";
  using Entry = platform::Value::Dictionary;

  // The index lives in defaults (the standard user defaults in the app).
  explicit WBCache(platform::UserDefaults* defaults);
  WBCache(const WBCache&) = delete;
  WBCache& operator=(const WBCache&) = delete;

  // The whiteboard folder, created (with the folders above it) when it is
  // missing or is not a folder.
  std::string wbFolderName();

  // Removes the index and deletes the whiteboard folder with everything in
  // it ("delete whiteboard cache failed! ..." when there was none).
  void clearWBFileCache();

  // A whiteboard's data arrived: its picture objects join the list (on
  // their zero-based page), and its document file, when it lies in the
  // whiteboard folder, gets a document entry.
  void initWB(uint32_t wbId, const bridge::WBData& data);
  // A sub-file arrived: its entry is appended and answered (to be shrunk).
  Entry recvSubFile(uint32_t wbId, uint32_t fileIndex, const bridge::WBPictureGraphics* pic);
  // A file arrived (its comma GUID text): every picture object of that
  // file gets a fresh picture entry in place of the entries of its GUID;
  // the entries are answered in order (to be shrunk).
  std::vector<Entry> recvFile(uint32_t wbId, const std::string& fileText);
  // The extension of the first entry's file name of the whiteboard, "jpg"
  // when it has no entry.
  std::string fileExtension(uint32_t wbId) const;
  // Picture objects (type 10) only; others change nothing.
  void addObject(uint32_t wbId, int32_t nPage, const std::shared_ptr<bridge::WBGraphicsObj>& obj);
  void modifyObject(uint32_t wbId, int32_t nPage, const std::shared_ptr<bridge::WBGraphicsObj>& obj);
  void removeObject(uint32_t wbId, uint32_t objId);
  // A whiteboard closes: every file and GUID folder its entries name is
  // deleted (unless another whiteboard's entries name it too), then its key.
  void removeSubFileList(uint32_t wbId);
  // The whiteboard whose first entry names the file of that comma GUID
  // text, visiting the keys in the index's order.
  std::optional<uint32_t> lookupDocument(const std::string& guidFileText) const;
  // Shrinks the received picture an entry names under limit pixels (on the
  // main loop); a missing GUID folder stops it quietly.
  void compressImage(const Entry& entry, int limit);

  // The picture objects of all whiteboards, in arrival order.
  std::vector<std::shared_ptr<bridge::WBPictureGraphics>> wbPictureObjectArray() const;
  // The stored index.
  platform::Value::Dictionary index() const;

 private:
  using List = platform::Value::List;
  List ListLocked(const platform::Value::Dictionary& index, uint32_t wbId) const;
  platform::Value::Dictionary IndexLocked() const;
  // The index with the whiteboard's array replaced (removed when null).
  void WriteListLocked(uint32_t wbId, const List* list);
  static Entry PictureEntry(uint32_t wbId, const bridge::WBPictureGraphics& pic);
  // A path of the whiteboard folder made of one GUID folder and/or one
  // file name; empty when a name is not plain.
  std::string EntryPath(const std::string& guid, const std::string& name) const;

  platform::UserDefaults* defaults_;
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<bridge::WBPictureGraphics>> pictures_;
};

}  // namespace services
