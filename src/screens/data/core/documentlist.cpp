/*
 * Holds the room's files and folders as one flat list and derives the shown folder's rows from it
 * on each request, by matching parent GUIDs. The folder path shares its entries with that list:
 * load seeds it, choosing a folder extends it, and going back, opening a file or deleting a folder
 * shortens it. Event methods change the list and return an effect that tells the caller what else
 * to update. The links at the end bind the list's outside needs to the room's services.
 */
#include "screens/data/documentlist.h"

#include <algorithm>
#include <set>
#include <utility>

#include "bridge/containerservices.h"
#include "bridge/meetinginsidemanager.h"
#include "bridge/multiwboperateadaptor.h"
#include "platform/mainloop.h"
#include "services/dataareaservice.h"
#include "services/roomservice.h"
#include "services/usersservice.h"
#include "shell/router.h"

namespace dataarea {

DocumentKind DocumentKindOf(uint16_t wFileType) {
  switch (wFileType) {
    case 0:
      return DocumentKind::Folder;
    case 1:
    case 2:
    case 3:
      return DocumentKind::File;
    case 4:
      return DocumentKind::TopFolder;
    default:
      return DocumentKind::None;
  }
}

DocumentRowLook DocumentRowLookOf(uint16_t wFileType) {
  switch (DocumentKindOf(wFileType)) {
    case DocumentKind::Folder:
      return {"folder", true};
    case DocumentKind::File:
      return {"file", false};
    default:
      return {};
  }
}

void DocumentListModel::load(std::vector<bridge::FileListItemObj> items) {
  filelist_.clear();
  filelist_.reserve(items.size());
  // The entries are moved into shared pointers first, so that the path below can hold the very
  // same objects.
  for (auto& item : items) filelist_.push_back(std::make_shared<bridge::FileListItemObj>(std::move(item)));
  for (const auto& entry : filelist_)
    if (DocumentKindOf(entry->wFileType) == DocumentKind::TopFolder) folderPath_.push_back(entry);
}

std::vector<DocumentEntry> DocumentListModel::currentFolder() const {
  std::vector<DocumentEntry> rows;
  if (folderPath_.empty()) return rows;
  const std::string& folder = folderPath_.back()->guidFile;
  for (const auto& entry : filelist_)
    if (entry->guidParent == folder) rows.push_back(entry);
  return rows;
}

DocumentChoice DocumentListModel::choose(size_t row) {
  // row indexes the filtered rows, not filelist_. The rows are a separate copy of the pointers, so
  // extending the path below leaves entry valid.
  const auto rows = currentFolder();
  if (row >= rows.size()) return {};
  const DocumentEntry& entry = rows[row];
  switch (DocumentKindOf(entry->wFileType)) {
    case DocumentKind::File:
      return {DocumentChoice::Action::OpenFile, entry};
    case DocumentKind::Folder:
      folderPath_.push_back(entry);
      return {DocumentChoice::Action::OpenFolder, entry};
    default:
      return {};
  }
}

void DocumentListModel::fileOpened() {
  // Shrinks only: resizing an empty path to 1 would add a null entry, which currentFolder would
  // then dereference.
  if (folderPath_.size() > 1) folderPath_.resize(1);
}

bool DocumentListModel::popFolder() {
  if (folderPath_.empty()) return false;
  folderPath_.pop_back();
  return true;
}

DocumentEventEffect DocumentListModel::addFile(const bridge::FileListItemObj& item) {
  filelist_.push_back(std::make_shared<bridge::FileListItemObj>(item));
  DocumentEventEffect effect;
  if (item.wFileType == 0) effect.uploadParentGuid = item.guidFile;
  return effect;
}

DocumentEventEffect DocumentListModel::addDir(const bridge::FileListItemObj& item) {
  filelist_.push_back(std::make_shared<bridge::FileListItemObj>(item));
  return {};
}

DocumentEventEffect DocumentListModel::delFile(const std::string& guid) {
  auto it = std::find_if(filelist_.begin(), filelist_.end(), [&](const DocumentEntry& e) { return e->guidFile == guid; });
  if (it != filelist_.end()) filelist_.erase(it);
  return {};
}

DocumentEventEffect DocumentListModel::delDir(const std::string& guid) {
  // The folder and, level by level, everything whose parent is gone. A
  // cycle of parents in a faulty list ends since each GUID is taken once.
  std::set<std::string> gone{guid};
  // Passes repeat until one adds nothing, because a child can stand before its parent in the list.
  // With B (parent A) listed before A (parent D), deleting D takes A in the first pass and B in
  // the second.
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& entry : filelist_)
      if (gone.count(entry->guidParent) && gone.insert(entry->guidFile).second) grew = true;
  }
  // Path entries stay alive through their own shared pointers, so the search below can still read
  // their GUIDs.
  std::erase_if(filelist_, [&](const DocumentEntry& e) { return gone.count(e->guidFile) > 0; });

  DocumentEventEffect effect;
  // The levels from the first removed folder of the path upwards close; the
  // root level stays (it shows an empty list when its top folder went).
  auto first = std::find_if(folderPath_.begin(), folderPath_.end(),
                            [&](const DocumentEntry& e) { return gone.count(e->guidFile) > 0; });
  if (first != folderPath_.end()) {
    // For the path T, A, B, deleting A leaves T: depth goes from 2 to 0, so two levels close.
    // Deleting T gives 2 as well, since an empty path also has depth 0.
    const size_t before = depth();
    folderPath_.erase(first, folderPath_.end());
    effect.levelsToClose = before - depth();
  }
  return effect;
}

DocumentEventEffect DocumentListModel::rename(const bridge::insideFileOnRenameRep& rep) {
  for (const auto& entry : filelist_)
    if (entry->guidFile == rep.guidFile) entry->strFileDisplayName = rep.wszFileDisaplayName;
  DocumentEventEffect effect;
  if (!folderPath_.empty() && folderPath_.back()->guidFile == rep.guidFile) effect.newTitle = rep.wszFileDisaplayName;
  return effect;
}

DocumentEventEffect DocumentListModel::moveFile(const bridge::insideFileOnMoveFileRep& rep) {
  // Rows follow guidParent, so the entry changes folder without leaving its place in filelist_;
  // the folder path is not touched.
  for (const auto& entry : filelist_)
    if (entry->guidFile == rep.guidFile) entry->guidParent = rep.guidParent;
  return {};
}

DocumentListLinks RoomDocumentListLinks() {
  DocumentListLinks l;
  l.roomFileList = [](std::vector<bridge::FileListItemObj>* list) { bridge::ContainerServices().getRooFilemList(list); };
  // The hub is fetched now, whereas the lambdas look their services up when they run.
  l.hub = bridge::MeetingInsideManager::instance();
  l.setMainViewLayout = [](int64_t layout) {
    services::MeetingRoomService::shareInstance()->layoutModel().mainViewLayout.set(layout);
  };
  l.popToMeeting = [] { shell::Router::instance().open(shell::routes::kPopToMeetingMain); };
  l.openFile = [](const bridge::FileListItemObj& item) { services::DataAreaService::instance()->openWithFileListItem(item); };
  l.setUploadParent = [](const std::string& guid) {
    if (auto* op = services::DataAreaService::instance()->wbOperater()) op->setParentGuid(guid);
  };
  l.localUserIsPresenter = [] {
    auto user = services::UsersService::shareInstance()->localUser();
    return user != nullptr && user->isMainSpeaker();
  };
  l.isLandscape = [] {
    using platform::reactive::SubscriberPtr;
    return platform::reactive::Observable<bool>::Create([](const SubscriberPtr<bool>& s) {
      // The observation is handed to the subscriber as cleanup, which ties it to the
      // subscription's life.
      s->AddCleanup(services::MeetingRoomService::shareInstance()->isLandscape.Observe([s](bool v) { s->SendNext(v); }));
    });
  };
  l.postToMain = [](std::function<void()> fn) { platform::MainLoop::Main().Post(std::move(fn)); };
  return l;
}

}  // namespace dataarea
