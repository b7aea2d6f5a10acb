#pragma once
// The room's document list as the data area shows it: every entry of the
// room's file list (files and folders, GUIDs compared as text), the folder
// path the user walked down (its last folder is the one shown), the rows of
// that folder, what choosing a row means, and how the room's file events
// change the list. Qt-free; main thread only.
//
// The entries on the folder path are the list's own entries (shared), so a
// rename or a move of a folder shows in both.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/areaobjects.h"
#include "bridge/eventobjects.h"
#include "platform/reactive/observable.h"

namespace bridge {
class MeetingInsideManager;
}

namespace dataarea {

// What an entry's wFileType makes of it in the list.
enum class DocumentKind { None, Folder, File, TopFolder };
DocumentKind DocumentKindOf(uint16_t wFileType);

// How a row looks: its image ("folder", "file"; "" for none) and whether it
// shows the disclosure indicator of a folder that opens.
struct DocumentRowLook {
  std::string image;
  bool disclosure = false;
  bool operator==(const DocumentRowLook&) const = default;
};
DocumentRowLook DocumentRowLookOf(uint16_t wFileType);

// The text keys and the look of the list.
inline constexpr char kDocumentTitleKey[] = "share_document";
inline constexpr char kNoDocumentKey[] = "noDocumentRecord";
inline constexpr char kDocumentBackImage[] = "BackArrow";
inline constexpr char kDocumentBackground[] = "F0F2F6";
inline constexpr double kDocumentFontPx = 16;
inline constexpr double kDocumentHeaderHeight = 20;
// The meeting layout that shows the data area beside the videos.
inline constexpr int64_t kDataAreaWithVideosLayout = 1;

using DocumentEntry = std::shared_ptr<bridge::FileListItemObj>;

// What choosing a row asks for.
struct DocumentChoice {
  enum class Action { Nothing, OpenFolder, OpenFile };
  Action action = Action::Nothing;
  DocumentEntry entry;
};

// What an event asks of the screens besides the reload of the shown level,
// which every event asks for.
struct DocumentEventEffect {
  // The shown level and the deeper ones above a deleted folder close; this
  // many levels are popped (0: none).
  size_t levelsToClose = 0;
  // The shown level's new title.
  std::optional<std::string> newTitle;
  // A new folder: the parent of the whiteboard documents uploaded from now.
  std::optional<std::string> uploadParentGuid;
};

class DocumentListModel {
 public:
  // getRoomFileList: the room's list replaces the held one; its top folders
  // (kind 4), in list order, start the folder path.
  void load(std::vector<bridge::FileListItemObj> items);

  const std::vector<DocumentEntry>& filelist() const { return filelist_; }
  // The folder path, top folders first; its last element is the shown one.
  const std::vector<DocumentEntry>& folderPath() const { return folderPath_; }
  // The rows of the shown folder, in list order: the entries whose parent
  // is the last folder of the path (none with an empty path).
  std::vector<DocumentEntry> currentFolder() const;
  size_t rowCount() const { return currentFolder().size(); }
  // Number of deeper levels open (the folder path past its first element).
  size_t depth() const { return folderPath_.size() > 1 ? folderPath_.size() - 1 : 0; }

  // A row chosen: a folder is appended to the path (its level opens); a file
  // is to be opened, after which fileOpened cuts the path to its first
  // folder. Rows past the end, top folders and unknown kinds: nothing.
  DocumentChoice choose(size_t row);
  void fileOpened();
  // A deeper level's back button: drops the last folder of the path; false
  // (nothing done) when the path is empty.
  bool popFolder();

  // The room's file events.
  DocumentEventEffect addFile(const bridge::FileListItemObj& item);
  DocumentEventEffect addDir(const bridge::FileListItemObj& item);
  // Removes the first entry with that GUID.
  DocumentEventEffect delFile(const std::string& guid);
  // Removes the folder and everything inside it, at any depth; the levels
  // of the removed folders close.
  DocumentEventEffect delDir(const std::string& guid);
  DocumentEventEffect rename(const bridge::insideFileOnRenameRep& rep);
  DocumentEventEffect moveFile(const bridge::insideFileOnMoveFileRep& rep);

 private:
  std::vector<DocumentEntry> filelist_;
  std::vector<DocumentEntry> folderPath_;
};

// What the list reaches outside itself. RoomDocumentListLinks gives the
// meeting's; tests put in their own.
struct DocumentListLinks {
  // Appends the room's file list.
  std::function<void(std::vector<bridge::FileListItemObj>*)> roomFileList;
  // The room's event hub, whose file events and presenter changes the list
  // follows (none: no events).
  std::shared_ptr<bridge::MeetingInsideManager> hub;
  // Opening a file: the meeting layout, the way back to the meeting screen,
  // the data area service's opening of the entry as a whiteboard document.
  std::function<void(int64_t layout)> setMainViewLayout;
  std::function<void()> popToMeeting;
  std::function<void(const bridge::FileListItemObj&)> openFile;
  // The folder uploaded whiteboard documents go to.
  std::function<void(const std::string& guid)> setUploadParent;
  // Whether the local user presents now.
  std::function<bool()> localUserIsPresenter;
  // The meeting screen's landscape state: current value first, then changes.
  std::function<platform::reactive::Observable<bool>()> isLandscape;
  // Queues fn on the main loop (the events are applied after the current
  // pass, also when they were sent on it).
  std::function<void(std::function<void()>)> postToMain;
};

// The meeting's links: the container's file list, the room hub, the room
// service's layout and landscape state, the router's way back to the
// meeting screen, the data area service and the user list.
DocumentListLinks RoomDocumentListLinks();

}  // namespace dataarea
