/*
 * Keeps one whiteboard's record (pages, drawn objects, view state) and carries changes between the
 * document processor that publishes them, the file manager that transfers page files, and the
 * owner, told through notify_. Local calls change the record and publish where MayPublish allows
 * it; network calls apply what arrived and never publish, so a change is not echoed. Init supplies
 * the partners first. A successful opening call then fills the record and sets opened_ and a
 * pending job in howToDo_; OnLocalOpen announces the board and carries out that job. Release drops
 * the partners, and later calls skip them.
 */
#include "multiwhiteboard/wbcontainer.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cwchar>
#include <string_view>
#include <vector>

#include "filetransfer/filelistrecords.h"
#include "framework/guidutil.h"
#include "framework/textutil.h"
#include "framework/wtime.h"
#include "multiwhiteboard/wbfiletypes.h"
#include "multiwhiteboard/wblog.h"

namespace multiwhiteboard {

namespace {

// Shared by all containers in the process and atomic, so two threads creating boards at once still
// draw different counts.
std::atomic<uint32_t> g_wbIdCounter{1};

// Stands in for a name that is empty; a null name is ignored instead.
constexpr char kNullName[] = "NULL NAME";

// A wide field of a fixed-size record as UTF-8, read no further than the
// field (a missing terminator ends the text at the field's end), converted
// into at most bytes - 1 bytes.
std::string WideFieldToUtf8(const wchar_t* field, size_t chars, size_t bytes) {
  // The bound goes to wcsnlen because the field may fill its array with no terminator; the copy
  // then supplies the one the converter needs.
  const std::wstring wide(field, wcsnlen(field, chars));
  if (wide.empty()) return {};
  // Zero-filled, with the last byte withheld from the converter, so the string built from the
  // buffer ends inside it even when the text was cut. bytes must be at least 1.
  std::vector<char> out(bytes, '\0');
  WBASELIB::WideToUtf8(wide.c_str(), out.data(), static_cast<int>(bytes - 1));
  return std::string(out.data());
}

// At most max bytes of text, not cutting a UTF-8 sequence.
std::string CutUtf8(const char* text, size_t max) {
  size_t n = std::strlen(text);
  if (n <= max) return std::string(text, n);
  // text[max] can be read because the text is longer than max. Steps back while the first byte
  // left out is a continuation byte: "ab" plus a three-byte character cut at 4 goes from 4 to 3 to
  // 2 and gives "ab".
  n = max;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return std::string(text, n);
}

bool SameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

// Lets a null string be logged with %s or assigned to a std::string.
const char* Text(const char* s) { return s != nullptr ? s : ""; }

}  // namespace

// Adds the shifted tick and the count to a base, in 32 bits. With tick 5 and count 3: 65536000 +
// 327680 + 3 = 65863683. The shift pushes the tick's upper bits out, so the tick part repeats
// every 65,536 ms; the count keeps ids within one process apart.
uint32_t WBContainer::NewWBId() {
  // Relaxed order is enough: only the uniqueness of the number matters, and no other data is
  // handed over with it.
  const uint32_t count = g_wbIdCounter.fetch_add(1, std::memory_order_relaxed);
  return 65536000u + (WBASELIB::GetWallTickMs() << 16) + count;
}

// Id 0 asks for a fresh one. The record exists from here on, so name, type and mode can be set
// before Init.
WBContainer::WBContainer(uint32_t wbId) : id_(wbId != 0 ? wbId : NewWBId()), data_(std::make_unique<WBItemData>()) {
  data_->status.bkColor = 0xFFFFFF;
}

WBContainer::~WBContainer() {
  WB_LOG(LOG_INFO, "WBContainer::~WBContainer %u.\n", id_);
  // The record can go first because Release works from the id and the partner pointers alone.
  data_.reset();
  Release();
}

// Assigns the partners only after the checks have passed, so a failed call leaves the earlier ones
// in place. The owner and the file manager are required; without a document processor MayPublish
// stays false and changes remain local.
bool WBContainer::Init(IComponentFactory* /*context*/, IXMLDocMsgProcessor* docProcessor,
                       IMultiWBFileManager* fileManager, uint32_t openMode, IMultiWhiteBoardNotify* notify) {
  if (notify == nullptr || fileManager == nullptr) {
    WB_LOG(LOG_ERROR, "WBContainer::Init Fail, NULL == pMultiWhiteBoardNotify || NULL == pFileManager.\n");
    return false;
  }
  if (openMode_ == WB_OPENMODE_NETSHARE && docProcessor == nullptr) {
    WB_LOG(LOG_ERROR, "WBContainer::Init Fail, m_open_mode == WB_OPENMODE_NETSHARE && NULL == pDocProcessor.\n");
    return false;
  }
  data_->status.bkColor = 0xFFFFFF;
  docProcessor_ = docProcessor;
  fileManager_ = fileManager;
  openMode_ = openMode;
  notify_ = notify;
  WB_LOG(LOG_INFO, "WBContainer::Init Success %u.\n", id_);
  return true;
}

void WBContainer::SetName(const char* name) {
  if (name == nullptr) return;
  // The record's name is bounded; the whiteboard's own name is the same.
  name_ = CutUtf8(*name == '\0' ? kNullName : name, kWBNameMaxBytes);
  data_->status.name = name_;
  WB_LOG(LOG_INFO, "WBContainer::SetName %s.\n", name_.c_str());
}

void WBContainer::SetDocType(uint32_t type) {
  data_->doc.docType = type;
  WB_LOG(LOG_INFO, "WBContainer::SetDocType %d.\n", static_cast<int>(type));
}

// Only the two lowest bits matter for publishing: mode 4 has neither, so MayPublish answers no.
void WBContainer::SetAccessMode(uint32_t mode) {
  accessMode_ = mode;
  WB_LOG(LOG_INFO, "WBContainer::SetAccessMode %u.\n", mode);
}

void WBContainer::SetOpentMode(uint32_t mode) {
  openMode_ = mode;
  WB_LOG(LOG_INFO, "WBContainer::SetOpentMode %u.\n", mode);
}

void WBContainer::SetWBFolder(const char* folder) {
  if (folder == nullptr) return;
  folder_ = folder;
  WB_LOG(LOG_INFO, "WBContainer::SetWBFolder %s.\n", folder);
}

// Ends the file transfers and marks the board as not open, but keeps the record and the partners.
// Calling it twice does no harm here, and OnLocalOpen does nothing until another opening call
// succeeds.
void WBContainer::Close() {
  WB_LOG(LOG_INFO, "WBContainer::Close.\n");
  if (fileManager_ != nullptr) fileManager_->CloseWBFiles(id_);
  opened_ = 0;
}

void WBContainer::Release() {
  WB_LOG(LOG_INFO, "WBContainer::Release %u.\n", id_);
  // Has to come before the fields are cleared: closing the files needs both the file manager and
  // the id.
  Close();
  docProcessor_ = nullptr;
  fileManager_ = nullptr;
  notify_ = nullptr;
  id_ = 0;
  opened_ = 0;
  // Forgets a pending download or upload, so a later open does not act for the board that was
  // released.
  howToDo_ = kWBDoNothing;
  remote_.reset();
}

// The gate in front of the local calls' publishing: some access right, a shared open mode and a
// processor to send with. Callers use docProcessor_ without a further null check once this is
// true.
bool WBContainer::MayPublish() const {
  return (accessMode_ & 3u) != 0 && openMode_ == WB_OPENMODE_NETSHARE && docProcessor_ != nullptr;
}

// Page numbers start at 1 while the vector starts at 0. Zero and negative numbers are refused
// before the cast, where -1 would turn into a huge index. Null means there is no such page, and
// callers depend on that as their range check.
WBPageInfo* WBContainer::GetPage(int32_t page) {
  if (data_ == nullptr || page < 1 || static_cast<size_t>(page) > data_->doc.pages.size()) return nullptr;
  return data_->doc.pages[static_cast<size_t>(page) - 1].get();
}

// -- opening --

bool WBContainer::OnLocalOpenWithRemoteFile(const FileListItem* item) {
  if (item == nullptr) {
    WB_LOG(LOG_ERROR, "WBContainer::OnLocalOpenWithRemoteFile Fail .\n");
    return false;
  }
  SetAccessMode(WB_ACCESS_ALL);
  // The array length is taken from the type, so the reads below stay inside the name fields if
  // that length ever changes.
  constexpr size_t kNameChars = std::size(FileListItem{}.strFileName);
  const size_t displayLen = wcsnlen(item->strFileDisplayName, kNameChars);
  // The display name wins when it is not empty and differs from the file name. Lengths are
  // compared first, so the memory compare sees equal lengths only: "Plan" against "Plan.pdf" is
  // settled by 4 against 8. An empty display name falls back to the file name.
  const bool useDisplay =
      displayLen != 0 && (displayLen != wcsnlen(item->strFileName, kNameChars) ||
                          std::wmemcmp(item->strFileDisplayName, item->strFileName, displayLen) != 0);
  std::string name = WideFieldToUtf8(useDisplay ? item->strFileDisplayName : item->strFileName, kNameChars, 1040);
  // Reached with nothing when both fields are empty; passing a literal keeps SetName from putting
  // in its own placeholder.
  SetName(name.empty() ? "NULL" : name.c_str());
  if (!OpenRemoteDoc(*item)) {
    WB_LOG(LOG_ERROR, "WBContainer::OnLocalOpenWithRemoteFile Fail .\n");
    return false;
  }
  WB_LOG(LOG_INFO, "WBContainer::OnLocalOpenWithRemoteFile %s .\n", name_.c_str());
  // Kept only once the document is registered. OnLocalOpen uses it to tell the others where the
  // file is, and its presence makes OnLocalSetCurPage fetch pages.
  remote_ = std::make_unique<WBRemoteSource>();
  remote_->appId = item->wFileServerAppID;
  remote_->checkCode = item->dwCheckCode;
  // The link field may be full with no terminator, so its length is bounded by the array.
  remote_->link.assign(item->strFileServerAddrLink,
                       strnlen(item->strFileServerAddrLink, sizeof(item->strFileServerAddrLink)));
  opened_ = 1;
  // The download waits for OnLocalOpen, after the owner has been given the record.
  howToDo_ = kWBDoDownloadDocument;
  return true;
}

// Fills the record from the file's entry, builds one page per sub file and registers the file for
// download. A document with no sub files is refused before anything changes; a refusal by the file
// manager comes later, when the record is already filled.
bool WBContainer::OpenRemoteDoc(const FileListItem& item) {
  if (item.wSubFileCount == 0) {
    WB_LOG(LOG_ERROR, "WBContainer::OpenRemoteDoc Fail.\n");
    return false;
  }
  WBDocInfo& doc = data_->doc;
  doc.pageCount = item.wSubFileCount;
  doc.pageWidth = item.wFileWidth;
  doc.pageHeight = item.wFileHeight;
  doc.docGuid = item.guidFile;
  doc.fileName = WideFieldToUtf8(item.strFileDisplayName, std::size(item.strFileDisplayName), 4096);
  doc.fileExt = WideFieldToUtf8(item.strFileExName, std::size(item.strFileExName), 64);
  // A very large single file, or one without a page size, is fetched whole.
  const bool whole =
      (item.dwFileSize > 99999999u && item.wSubFileCount == 1) || item.wFileWidth == 0 || item.wFileHeight == 0;
  // Type 2 is fetched whole, type 1 by sub file. One sub file of 100,000,000 bytes gives 2, five
  // sub files of that total give 1, and a width or height of 0 gives 2 whatever the size.
  doc.docType = whole ? 2 : 1;
  // Opening again replaces the earlier pages. Page n belongs to sub file n - 1, a pairing the
  // download calls and OnGetSubFile rely on.
  doc.pages.clear();
  for (uint32_t n = 1; n <= doc.pageCount; ++n) {
    auto page = std::make_unique<WBPageInfo>();
    page->id = n;
    page->pageWidth = doc.pageWidth;
    page->pageHeight = doc.pageHeight;
    doc.pages.push_back(std::move(page));
  }
  if (doc.pages.empty()) {
    WB_LOG(LOG_ERROR, "WBContainer::OpenRemoteDoc Fail,m_page_vector.size() == 0.\n");
    return false;
  }
  const std::string link(item.strFileServerAddrLink,
                         strnlen(item.strFileServerAddrLink, sizeof(item.strFileServerAddrLink)));
  // The flag after the main-file marker asks for fetching by page, so it is 0 for a document of
  // type 2.
  if (fileManager_ == nullptr || !fileManager_->AddRemoteFile(id_, item.guidFile, 1, doc.docType != 2 ? 1 : 0,
                                                              link.c_str(), item.wFileServerAppID, item.dwCheckCode)) {
    WB_LOG(LOG_ERROR, "WBContainer::OpenRemoteDoc Fail,AddRemoteFile.\n");
    return false;
  }
  opened_ = 1;
  return true;
}

// Opens a blank board of one 800 by 1024 page. With no path OpenLocalPicture stops after making
// that page, so there is no file to register and no job to leave behind.
bool WBContainer::OnLocalOpenWithName(const char* docName) {
  if (docName == nullptr) {
    WB_LOG(LOG_ERROR, "WBContainer::OnLocalOpenWithName Fail,szDocName == NULL .\n");
    return false;
  }
  SetAccessMode(WB_ACCESS_ALL);
  OpenLocalPicture(docName, nullptr, 1, 800, 1024, 0);
  WB_LOG(LOG_INFO, "WBContainer::OnLocalOpenWithName %s .\n", docName);
  opened_ = 1;
  howToDo_ = kWBDoNothing;
  return true;
}

// size points to two values, width then height. Zero in either, or a length of zero, is refused
// before the record is touched.
bool WBContainer::OnLocalOpenWithPicture(const char* name, const char* path, const uint32_t* size, uint32_t length) {
  if (name == nullptr || path == nullptr || size == nullptr || size[0] == 0 || size[1] == 0 || length == 0) {
    WB_LOG(LOG_ERROR, "WBContainer::OnLocalOpenWithPicture Fail %s .\n", Text(path));
    return false;
  }
  SetAccessMode(WB_ACCESS_ALL);
  OpenLocalPicture(name, path, 1, size[0], size[1], length);
  WB_LOG(LOG_INFO, "WBContainer::OnLocalOpenWithPicture %s .\n", path);
  opened_ = 1;
  // Makes OnLocalOpen ask the owner about sending the picture once the board has been announced.
  howToDo_ = kWBDoUploadPicture;
  return true;
}

bool WBContainer::OpenLocalPicture(const char* name, const char* path, uint32_t docType, uint32_t width,
                                   uint32_t height, uint32_t length) {
  WB_LOG(LOG_INFO, "WBContainer::OpenLocalPicture.\n");
  std::string dir;
  std::string base;
  std::string ext;
  // A path that can be split decides the name: the base part replaces the one passed in. Otherwise
  // the passed name is used.
  if (path != nullptr && GetFilePathInfo(path, &dir, &base, &ext)) {
    dir_ = dir;
    ext_ = ext;
    SetName(base.c_str());
    fileName_ = base + "." + ext;
  } else {
    SetName(name);
  }
  WBDocInfo& doc = data_->doc;
  doc.pageWidth = width;
  doc.pageHeight = height;
  doc.docType = docType;
  auto first = std::make_unique<WBPageInfo>();
  first->id = 1;
  first->pageWidth = width;
  first->pageHeight = height;
  doc.pages.push_back(std::move(first));

  // A board without a picture is complete here, with its single empty page.
  if (ext_.empty() || path == nullptr || !IsPictureFile(ext_)) return true;
  if (WBASELIB::CreateGuid(&doc.docGuid) != S_OK) WB_LOG(LOG_ERROR, "CoCreateGuid Fail.\n");
  doc.noBackground = 0;
  // Only a shared board goes on to get a page background and a registered file; the others have to
  // be able to fetch the picture by its GUID.
  if (openMode_ != WB_OPENMODE_NETSHARE || docProcessor_ == nullptr) return true;

  doc.fileName = fileName_;
  doc.fileExt = ext_;
  // The background carries the document's GUID, the same one the file is registered under below,
  // which ties the page to its file.
  SetPageBackground(*doc.pages.front(), doc.docGuid, fileName_.c_str(), 0, length, 0, width, height);
  WB_LOG(LOG_INFO, "WBContainer::OpenLocalPicture SetBg.\n");
  if (fileManager_ == nullptr) return false;
  return fileManager_->AddLocalMainFile(id_, doc.docGuid, 0, 1, name_.c_str(), dir_.c_str(), fileName_.c_str(),
                                        ext_.c_str(), static_cast<uint16_t>(width), static_cast<uint16_t>(height));
}

bool WBContainer::OnLocalOpenWithConvert(const char* path) {
  if (path == nullptr) {
    WB_LOG(LOG_ERROR, "WBContainer::OnLocalOpenWithConvert Fail,szFilePath == NULL .\n");
    return false;
  }
  std::string dir;
  std::string base;
  std::string ext;
  if (!GetFilePathInfo(path, &dir, &base, &ext)) {
    WB_LOG(LOG_ERROR, "WBContainer::OnLocalOpenWithConvert Fail,GetFilePathInfo.\n");
    return false;
  }
  dir_ = dir;
  ext_ = ext;
  SetName(base.c_str());
  fileName_ = base + "." + ext;
  opened_ = 0;
  howToDo_ = kWBDoNothing;
  data_->doc.docType = 1;
  WBASELIB::CreateGuid(&data_->doc.docGuid);
  WB_LOG(LOG_ERROR, "WBContainer::OpenLocalFileWithConvert Fail2.\n");
  return false;
}

// -- local operations --

void WBContainer::OnLocalOpen() {
  WB_LOG(LOG_INFO, "WBContainer::OnLocalOpen.\n");
  // Nothing is shown or published until an opening call has succeeded, or after the board was
  // closed.
  if (opened_ == 0) return;
  if (notify_ != nullptr) {
    // The owner gets the record first and the ready signal second, both before the others hear of
    // the board.
    notify_->OnInitWB(id_, data_.get());
    notify_->OnWBReady(id_);
  }
  if (MayPublish()) {
    WB_LOG(LOG_INFO, "WBContainer::OnLocalOpen NeedSendToRemote .\n");
    // Must come before InsertFileNode below: that message is addressed to the FileList inside this
    // board's item, which this call creates.
    docProcessor_->OnDocOpened(id_, 1, data_.get());
  }
  WB_LOG(LOG_INFO, "WBContainer::OnLocalOpen m_how_to_do:%d.\n", static_cast<int>(howToDo_));
  // Acted on once: a second opening message finds nothing left to do.
  const uint32_t todo = howToDo_;
  howToDo_ = kWBDoNothing;
  if (todo == kWBDoDownloadDocument) {
    // Sub file 0 holds the first page, or the whole document when it is of type 2.
    DownLoadDocument(0);
    if (remote_ != nullptr && docProcessor_ != nullptr) {
      docProcessor_->InsertFileNode(id_, data_->doc.docGuid, remote_->checkCode, remote_->appId, remote_->link.c_str());
    }
  } else if (todo == kWBDoUploadPicture) {
    WillUploadDocument();
  }
}

// Sends nothing itself. The owner is asked, and the transfer starts when it answers through
// OnLocalUploadDocument.
void WBContainer::WillUploadDocument() {
  WB_LOG(LOG_INFO, "WBContainer::WillUploadDocument.\n");
  if (notify_ != nullptr) notify_->OnCanSendFile(id_, &data_->doc.docGuid);
}

void WBContainer::DownLoadDocument(uint32_t subFileIndex) {
  WB_LOG(LOG_INFO, "WBContainer::DownLoadDocument %u,%d.\n", id_, static_cast<int>(subFileIndex));
  if (fileManager_ != nullptr) fileManager_->DownloadSubFile(data_->doc.docGuid, subFileIndex);
}

void WBContainer::OnLocalClose() {
  WB_LOG(LOG_INFO, "WBContainer::OnLocalClose %u .\n", id_);
  if (MayPublish()) {
    WB_LOG(LOG_INFO, "WBContainer::OnLocalOpen NeedSendToRemote .\n");
    // Removes the board from the shared document. Closing on a network message goes through
    // OnNetClose, which skips this step because the document has already changed.
    docProcessor_->DeleteWBItem(id_);
  }
  Close();
}

void WBContainer::OnLocalUploadDocument(uint32_t keepOnServer) {
  WB_LOG(LOG_INFO, "WBContainer::OnLocalUploadDocument %u ,isSaveInServer %d.\n", id_, static_cast<int>(keepOnServer));
  // Any value but zero is turned into 1 for the file manager.
  if (fileManager_ != nullptr) fileManager_->SendFile(data_->doc.docGuid, keepOnServer != 0 ? 1 : 0);
}

void WBContainer::OnLocalSetBkColorIndex(int32_t index) {
  uint32_t color = 0;
  // An index outside the colour table names no colour: nothing changes and
  // nothing goes to the others, who could not show it either.
  if (!GetColorByIndex(index, &color)) {
    WB_LOG(LOG_WARNING, "WBContainer::OnLocalSetBkColorIndex Fail %u,%d.\n", id_, index);
    return;
  }
  data_->status.bkColor = color;
  // The index is what the document holds: the record keeps it with its
  // colour, as the others' records do.
  data_->status.bkColorIndex = static_cast<uint32_t>(index);
  if (MayPublish()) docProcessor_->ReplaceBkColor(id_, static_cast<uint32_t>(index));
}

void WBContainer::OnLocalSetCurPage(int32_t page) {
  // A page the document does not have cannot become the current one.
  if (GetPage(page) == nullptr) {
    WB_LOG(LOG_WARNING, "WBContainer::OnLocalSetCurPage Fail %u,%d.\n", id_, page);
    return;
  }
  if (MayPublish()) {
    data_->status.curPage = static_cast<uint32_t>(page);
    // Page and zoom share one Tool node that is replaced as a whole, so the unchanged zoom has to
    // be sent along or the others would lose it.
    docProcessor_->ReplaceTool(id_, data_->status.zoom, static_cast<uint32_t>(page));
  }
  // A remote document's pages are fetched as they are visited: page 3 asks for sub file 2. The
  // page check above keeps the subtraction from going below zero.
  if (remote_ != nullptr && fileManager_ != nullptr) {
    fileManager_->DownloadSubFile(data_->doc.docGuid, static_cast<uint32_t>(page - 1));
  }
}

void WBContainer::OnLocalSetCurZoom(int32_t zoom) {
  if (!MayPublish()) return;
  data_->status.zoom = zoom;
  // The current page goes along for the same reason as the zoom in OnLocalSetCurPage.
  docProcessor_->ReplaceTool(id_, zoom, data_->status.curPage);
}

void WBContainer::OnLocalSetRotateAngle(uint32_t direction) {
  // In 64 bits: an angle read from the document may sit at the ends of i32.
  int64_t angle = data_->status.rotateAngle;
  // Direction 0 turns one way, 1 the other, and a different value leaves the angle as it is. The
  // remainder keeps the sign: with a step of 90, 270 goes to 360 and becomes 0, and -300 goes to
  // -390 and becomes -30.
  if (direction == 0) {
    angle += GetRotateStep();
    if (angle > 359) angle %= 360;
  } else if (direction == 1) {
    angle -= GetRotateStep();
    if (angle < -359) angle %= 360;
  }
  data_->status.rotateAngle = static_cast<int32_t>(angle);
  if (MayPublish()) docProcessor_->ReplaceRotate(id_, data_->status.rotateAngle);
}

void WBContainer::OnLocalSetScroll(const WBPoint& pt) {
  // An unchanged position is dropped, so repeated scroll events do not each cost a message.
  if (pt == data_->status.scroll) return;
  data_->status.scroll = pt;
  if (MayPublish()) docProcessor_->ReplaceScroll(id_, data_->status.curPage, pt);
}

void WBContainer::OnLocalSetActive(uint32_t active) {
  // Only gaining focus is published; the document records which board is selected, not which one
  // was left.
  if (active != 0 && MayPublish()) docProcessor_->SelectWB(id_);
}

void WBContainer::OnLocalSetIndicator(const WBPoint& pt) {
  if (!MayPublish()) return;
  // What is published is what the document holds; the record follows it,
  // as it does for the page and the zoom.
  data_->status.indicator = pt;
  docProcessor_->ReplaceIndicator(id_, pt.x, pt.y);
}

bool WBContainer::OnLocalAddObject(int32_t page, WBGraphicsObj* obj) {
  // Takes ownership at once, so the early returns below destroy the object. After a false result
  // the caller must not use obj again.
  std::unique_ptr<WBGraphicsObj> owned(obj);
  WBPageInfo* p = GetPage(page);
  if (p == nullptr || obj == nullptr) {
    WB_LOG(LOG_ERROR, "WBContainer::OnLocalAddObject Fail.\n");
    return false;
  }
  if (obj->type == kWBTypePicture) {
    auto* picture = GraphicsCast<WBPictureGraphics>(obj);
    std::string dir;
    std::string base;
    std::string ext;
    // The cast is checked as well as the type number, and a file name that cannot be split or is
    // not a picture refuses the object before anything is stored or sent.
    if (picture == nullptr || !GetFilePathInfo(picture->fileName, &dir, &base, &ext) || !IsPictureFile(ext)) {
      WB_LOG(LOG_ERROR, "WBContainer::OnLocalAddObject Fail.\n");
      return false;
    }
    const std::string newName = base + "." + ext;
    // The file is registered before it is sent. If registration fails or there is no file manager,
    // the object is still added, without its file going out.
    if (fileManager_ != nullptr &&
        fileManager_->AddLocalFile(id_, picture->fileGuid, 1, dir.c_str(), newName.c_str())) {
      fileManager_->SendFile(picture->fileGuid, 0);
    }
    // The directory means nothing on another machine, so "pics/a.png" is stored and published as
    // "a.png".
    picture->fileName = newName;
  }
  // Objects are named by id in the document's paths: an id already on the
  // page would make later changes reach the other object.
  MakeObjectIdUnique(*p, obj);
  // obj stays usable after the move because the page now owns the same object at the same address.
  p->objects.push_back(std::move(owned));
  WB_LOG(LOG_INFO, "WBContainer::OnLocalAddObject %u ,nPage %d,{%d,%d}.\n", id_, page, static_cast<int>(obj->id),
         static_cast<int>(obj->type));
  if (MayPublish() && !docProcessor_->InsertObj(id_, static_cast<uint32_t>(page), obj)) {
    // Not sent (too large for one node message, or no session): kept here
    // it would be on this board only. It goes, and the owner is told as for
    // any removed object.
    const uint32_t objId = obj->id;
    WB_LOG(LOG_WARNING, "WBContainer::OnLocalAddObject not sent %u,nPage %d,{%d}.\n", id_, page,
           static_cast<int>(objId));
    // The object was pushed last, so this destroys exactly that one. obj must not be touched from
    // here on, which is why its id was read beforehand.
    p->objects.pop_back();
    if (notify_ != nullptr) notify_->OnRemoveWBObject(id_, page, objId);
    return false;
  }
  return true;
}

// obj remains the caller's. It may be a separate object with the same id, or the stored object
// itself, already changed in place.
void WBContainer::OnLocalModifyObject(int32_t page, const WBGraphicsObj* obj) {
  WBPageInfo* p = GetPage(page);
  if (p == nullptr || obj == nullptr) {
    WB_LOG(LOG_ERROR, "WBContainer::OnLocalModifyObject Fail.\n");
    return;
  }
  auto it = std::find_if(p->objects.begin(), p->objects.end(),
                         [obj](const auto& o) { return o != nullptr && o->id == obj->id; });
  if (it == p->objects.end()) {
    WB_LOG(LOG_ERROR, "WBContainer::OnLocalModifyObject Fail, nPage %d,{%d,%d}.\n", page, static_cast<int>(obj->id),
           static_cast<int>(obj->type));
    return;
  }
  WBGraphicsObj* stored = it->get();
  // What the others have, should the change not reach them.
  std::unique_ptr<WBGraphicsObj> before;
  // When obj is the stored object the old state is gone, so before stays null and a refused change
  // cannot be undone below.
  if (stored != obj) {
    // Created by type so that the snapshot has the class whose fields are being copied.
    before.reset(CreateGraphicsObj(stored->type));
    CopyGraphicsObj(before.get(), stored);
    const uint32_t keptId = stored->id;
    CopyGraphicsObj(stored, obj);
    stored->id = keptId;
  }
  WB_LOG(LOG_INFO, "WBContainer::OnLocalModifyObject %u ,nPage %d,{%d,%d}.\n", id_, page, static_cast<int>(stored->id),
         static_cast<int>(stored->type));
  if (MayPublish() && !docProcessor_->ReplaceObj(id_, static_cast<uint32_t>(page), stored)) {
    // Not sent (too large for one node message, or no session): kept here
    // the change would be on this board only. The object takes back what
    // the others have, and the drawer is shown it as it stands.
    WB_LOG(LOG_WARNING, "WBContainer::OnLocalModifyObject not sent %u,nPage %d,{%d}.\n", id_, page,
           static_cast<int>(stored->id));
    if (before != nullptr) {
      const uint32_t keptId = stored->id;
      CopyGraphicsObj(stored, before.get());
      stored->id = keptId;
    }
    // Told only after a refusal: the drawer made the change itself and needs a redraw just when
    // the outcome differs from it.
    if (notify_ != nullptr) notify_->OnModifyWBObject(id_, page, stored);
  }
}

void WBContainer::OnLocalDelObject(int32_t page, uint32_t objId) {
  WBPageInfo* p = GetPage(page);
  if (p == nullptr) {
    WB_LOG(LOG_ERROR, "WBContainer::OnLocalDelObject Fail.\n");
    return;
  }
  auto it = std::find_if(p->objects.begin(), p->objects.end(),
                         [objId](const auto& o) { return o != nullptr && o->id == objId; });
  // An unknown id is no error: there is nothing to remove and nothing to publish.
  if (it == p->objects.end()) return;
  if (MayPublish() && !docProcessor_->DeleteObj(id_, static_cast<uint32_t>(page), it->get())) {
    // Not sent: the others keep the object, so this board keeps it too and
    // the drawer is shown it again, as for an add or a change not sent.
    WB_LOG(LOG_WARNING, "WBContainer::OnLocalDelObject not sent %u,nPage %d,{%d}.\n", id_, page,
           static_cast<int>(objId));
    if (notify_ != nullptr) notify_->OnAddWBObject(id_, page, it->get());
    return;
  }
  // Comes last because the message is made from the object, which for a picture also names the
  // file entry to delete.
  p->objects.erase(it);
}

// -- network operations --

void WBContainer::OnNetOpen() {
  WB_LOG(LOG_INFO, "WBContainer::OnNetOpen %u,%s,%d.\n", id_, name_.c_str(), static_cast<int>(data_->doc.docType));
  // Unlike a local open, the owner does not know this board yet, so it is told to add it before it
  // gets the record and the ready signal.
  if (notify_ != nullptr) {
    notify_->OnAddWB(id_, name_.c_str(), data_->doc.docType);
    notify_->OnInitWB(id_, data_.get());
    notify_->OnWBReady(id_);
  }
  opened_ = 1;
}

void WBContainer::OnNetClose() {
  WB_LOG(LOG_INFO, "WBContainer::OnNetClose %u,%s,%d.\n", id_, name_.c_str(), static_cast<int>(data_->doc.docType));
  // The owner hears of the closing while the file transfers are still there; Close ends them next.
  if (notify_ != nullptr) notify_->OnCloseWB(id_);
  Close();
}

// Keeps the index as the document has it, without the refusal the local call makes, and hands the
// owner both index and colour.
void WBContainer::OnNetSetBkColorIndex(uint32_t index) {
  data_->status.bkColorIndex = index;
  GetColorByIndex(static_cast<int32_t>(index), &data_->status.bkColor);
  if (notify_ == nullptr) return;
  WB_LOG(LOG_INFO, "WBContainer::OnNetSetBkColorIndex %u,%d.\n", id_, static_cast<int>(index));
  notify_->OnSetWBBkColor(id_, index, data_->status.bkColor);
}

void WBContainer::OnSetCurPage(uint32_t page) {
  // A repeated page causes neither a notification nor another download. This matters because a
  // zoom change arrives in the same node as the page.
  if (page == data_->status.curPage) return;
  data_->status.curPage = page;
  WB_LOG(LOG_INFO, "WBContainer::OnSetCurPage %u,%d.\n", id_, static_cast<int>(page));
  if (notify_ != nullptr) notify_->OnSetCurPage(id_, static_cast<int32_t>(page));
  // Fetches the page being turned to: page 4 asks for sub file 3.
  if (fileManager_ != nullptr) fileManager_->DownloadSubFile(data_->doc.docGuid, page - 1);
}

void WBContainer::OnNetSetCurZoom(int32_t zoom) {
  if (zoom == data_->status.zoom) return;
  data_->status.zoom = zoom;
  WB_LOG(LOG_INFO, "WBContainer::OnNetSetCurZoom %u,%d.\n", id_, zoom);
  if (notify_ != nullptr) notify_->OnSetCurZoom(id_, zoom);
}

void WBContainer::OnNetSetRotateAngle(int32_t angle) {
  if (angle == data_->status.rotateAngle) return;
  // Stored as received, without bringing it into one turn; that is why the local rotation
  // calculates in 64 bits.
  data_->status.rotateAngle = angle;
  WB_LOG(LOG_INFO, "WBContainer::OnNetSetRotateAngle %u,%d.\n", id_, angle);
  if (notify_ != nullptr) notify_->OnSetRotateAngle(id_, angle);
}

void WBContainer::OnNetSetScroll(const WBPoint& pt) {
  data_->status.scroll = pt;
  if (notify_ != nullptr) notify_->OnSetScrollPosition(id_, pt);
}

void WBContainer::OnNetActive() {
  WB_LOG(LOG_INFO, "WBContainer::OnNetActive %u,%d.\n", id_, static_cast<int>(opened_));
  if (notify_ != nullptr) notify_->OnActiveWB(id_);
}

void WBContainer::OnNetAction(const char* name) {
  // A newly opened board's item carries an Action node with an empty name, which is no action to
  // report.
  if (name == nullptr || *name == '\0') return;
  WB_LOG(LOG_INFO, "WBContainer::OnNetAction %u,%s.\n", id_, name);
  if (notify_ != nullptr) notify_->OnAction(id_, name);
}

void WBContainer::OnNetSetIndicator(const WBPoint& pt) {
  data_->status.indicator = pt;
  if (notify_ != nullptr) notify_->OnSetIndicator(id_, pt);
}

// On false the caller still owns obj; on true the page does. OnLocalAddObject differs, taking the
// object in both cases.
bool WBContainer::OnNetAddObject(int32_t page, WBGraphicsObj* obj) {
  WBPageInfo* p = GetPage(page);
  if (p == nullptr || obj == nullptr) return false;
  p->objects.emplace_back(obj);
  WB_LOG(LOG_INFO, "WBContainer::OnNetAddObject %u,{%d,%d}.\n", id_, static_cast<int>(obj->id),
         static_cast<int>(obj->type));
  if (notify_ != nullptr) notify_->OnAddWBObject(id_, page, obj);
  return true;
}

// Copies into the stored object, so pointers to that one stay valid, and obj remains the caller's.
// The owner is told even when the page holds no object with that id.
void WBContainer::OnNetModifyObject(int32_t page, WBGraphicsObj* obj) {
  WBPageInfo* p = GetPage(page);
  if (p == nullptr || obj == nullptr) return;
  for (auto& stored : p->objects) {
    if (stored != nullptr && stored->id == obj->id) {
      CopyGraphicsObj(stored.get(), obj);
      break;
    }
  }
  WB_LOG(LOG_INFO, "WBContainer::OnNetModifyObject %u,{%d,%d}.\n", id_, static_cast<int>(obj->id),
         static_cast<int>(obj->type));
  if (notify_ != nullptr) notify_->OnModifyWBObject(id_, page, obj);
}

void WBContainer::OnNetDelObject(int32_t page, uint32_t objId) {
  WB_LOG(LOG_INFO, "WBContainer::OnNetDelObject %u,%d.\n", id_, static_cast<int>(objId));
  // Told before the erase, so the owner can still find the object in the record while it handles
  // the call.
  if (notify_ != nullptr) notify_->OnRemoveWBObject(id_, page, objId);
  WBPageInfo* p = GetPage(page);
  if (p == nullptr) return;
  auto it = std::find_if(p->objects.begin(), p->objects.end(),
                         [objId](const auto& o) { return o != nullptr && o->id == objId; });
  if (it != p->objects.end()) p->objects.erase(it);
}

void WBContainer::OnNetRecvWBFile(const GUID& fileGuid, const char* link, uint16_t appId, uint32_t checkCode) {
  WB_LOG(LOG_INFO, "WBContainer::OnNetRecvWBFile %u.\n", id_);
  if (notify_ != nullptr) notify_->OnWillRecvFile(id_, &fileGuid);
  const WBDocInfo& doc = data_->doc;
  // A file with the document's GUID is the board's own document; others belong to objects such as
  // pictures.
  const bool mainFile = SameGuid(fileGuid, doc.docGuid);
  uint8_t perPage = 0;
  if (mainFile) {
    // From now on OnLocalSetCurPage fetches pages on this side as well, as it does where the
    // document was opened.
    remote_ = std::make_unique<WBRemoteSource>();
    remote_->appId = appId;
    remote_->checkCode = checkCode;
    remote_->link = Text(link);
    // Five pages of type 1 give 1; a single page, or type 2, gives 0 and one fetch covers it all.
    perPage = doc.pageCount >= 2 && doc.docType != 2 ? 1 : 0;
  }
  if (fileManager_ == nullptr) return;
  fileManager_->AddRemoteFile(id_, fileGuid, mainFile ? 1 : 0, perPage, Text(link), appId, checkCode);
  // The file has to be registered first. The current page is the one fetched: page 1 asks for sub
  // file 0.
  fileManager_->DownloadSubFile(fileGuid, data_->status.curPage - 1);
}

void WBContainer::OnNetRemoveWBFile(const GUID& fileGuid) {
  WB_LOG(LOG_INFO, "WBContainer::OnNetRemoveWBFile %u.\n", id_);
  if (notify_ != nullptr) notify_->OnStopRecvFile(id_, &fileGuid);
  if (fileManager_ != nullptr) fileManager_->RemoveFile(fileGuid);
}

// -- file events --

void WBContainer::OnGetSubFile(const GUID& fileGuid, uint32_t subFileIndex, const wchar_t* subFilePath) {
  WBDocInfo& doc = data_->doc;
  // Only the document's own file becomes a page background. Pictures inside objects, boards marked
  // as having no background and indexes past the last page are left out.
  if (!SameGuid(fileGuid, doc.docGuid) || subFilePath == nullptr || doc.noBackground != 0 ||
      subFileIndex >= doc.pages.size() || doc.pages[subFileIndex] == nullptr) {
    return;
  }
  // Reads at most 4096 characters, stopping at a terminator, and keeps at most 4095 bytes of
  // UTF-8.
  const std::string path = WideFieldToUtf8(subFilePath, 4096, 4096);
  std::string dir;
  std::string base;
  std::string ext;
  if (!GetFilePathInfo(path, &dir, &base, &ext)) return;
  const std::string fileName = base + "." + ext;
  WBPageInfo& page = *doc.pages[subFileIndex];
  SetPageBackground(page, fileGuid, fileName.c_str(), 0, 0, doc.noBackground, page.pageWidth, page.pageHeight);
  // The page keeps the background; the owner gets a pointer to it, not a copy to free.
  if (notify_ != nullptr) notify_->OnRecvSubFileComplete(id_, &fileGuid, subFileIndex, page.background.get());
  WB_LOG(LOG_INFO, "WBContainer::OnGetSubFile %u,%d,%s.\n", id_, static_cast<int>(subFileIndex), fileName.c_str());
}

void WBContainer::OnFileError(const GUID& fileGuid, bool sending) {
  WB_LOG(LOG_INFO, "WBContainer::OnFileError %u,%d.\n", id_, sending ? 1 : 0);
  if (notify_ == nullptr) return;
  if (sending) {
    // A progress of -1 means failure; real progress stays within 0 to 100.
    notify_->OnSendFileProgress(id_, &fileGuid, -1);
  } else {
    notify_->OnRecvFileProgress(id_, &fileGuid, -1);
  }
}

void WBContainer::OnFileFinished(const GUID& fileGuid, bool sending) {
  WB_LOG(LOG_INFO, "WBContainer::OnFileFinished %u,%d.\n", id_, sending ? 1 : 0);
  if (notify_ == nullptr) return;
  if (sending) {
    notify_->OnSendFileComplete(id_, &fileGuid);
  } else {
    notify_->OnRecvFileComplete(id_, &fileGuid);
  }
}

void WBContainer::OnFileProgress(const GUID& fileGuid, bool sending, uint64_t total, uint64_t done) {
  // With no owner to tell there is nothing to work out. Below, 50 of 200 gives 25 and 300 of 200
  // is held at 100; a total of 0 gives 0 and avoids the division. Doubles keep large byte counts
  // from overflowing when multiplied by 100.
  if (notify_ == nullptr) return;
  // More done than the total (a transfer's figures are told by the server)
  // counts as complete rather than as a number past 100.
  const int32_t percent =
      total == 0
          ? 0
          : static_cast<int32_t>(std::min(static_cast<double>(done) / static_cast<double>(total) * 100.0, 100.0));
  if (sending) {
    notify_->OnSendFileProgress(id_, &fileGuid, percent);
    return;
  }
  // A paged document reports each page as it comes instead.
  if (SameGuid(fileGuid, data_->doc.docGuid) && data_->doc.pageCount > 1) return;
  notify_->OnRecvFileProgress(id_, &fileGuid, percent);
}

}  // namespace multiwhiteboard
