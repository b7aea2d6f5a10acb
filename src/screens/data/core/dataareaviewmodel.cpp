/*
 * Turns whiteboard, screen share, media share and vote events into one shared list of blocks with
 * one active block, and tells the screen through subjects. initialize creates the subjects and
 * commands and then subscribes to the data area service and the hub, so it has to run before a
 * signal or command is used. Handlers add blocks with creatDataBlock and take them out mainly with
 * removeDataBlock; both edit the shared layout, and a change of the active block reaches the
 * screen through a single observer. Destruction lowers the alive flag first, so tasks still queued
 * on the main loop do nothing.
 */
#include "screens/data/dataareaviewmodel.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <utility>

#include "bridge/meetinginsidemanager.h"
#include "screens/data/whiteboardtitle.h"

namespace dataarea {

namespace {

using platform::reactive::Observable;
using platform::reactive::Subject;
using platform::reactive::Unit;

template <typename T>
std::shared_ptr<Subject<T>> NewSubject() {
  return std::make_shared<Subject<T>>();
}

std::string Lower(std::string s) {
  // tolower is undefined for negative values, so each character passes through unsigned char
  // first. Bytes above 127 in a file name would otherwise be a problem where char is signed.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

// The presenter's mode stands alone and hides the other rights. For anyone else the rights add up:
// bUserRight 3 with bWBMarkState 2 gives kAccessChair + kAccessMark, and neither gives 0.
uint32_t WBAccessMode(const bridge::RoomUserInfoObj& localUser) {
  if (localUser.bDataState == 2) return kAccessPresenter;
  uint32_t mode = 0;
  if (localUser.bUserRight == 3) mode += kAccessChair;
  if (localUser.bWBMarkState == 2) mode += kAccessMark;
  return mode;
}

// The extension comes without its dot and in any case: "PNG" becomes "png" and is accepted. An
// empty extension matches nothing and so counts as wrong.
bool IsWrongPictureFormat(const std::string& extension) {
  static const char* const kPictures[] = {"jpg", "jpeg", "bmp", "png", "ico", "gif"};
  const std::string lower = Lower(extension);
  for (const char* p : kPictures)
    if (lower == p) return false;
  return true;
}

std::string FileExtension(const std::string& fileName) {
  const auto slash = fileName.find_last_of('/');
  const auto dot = fileName.find_last_of('.');
  // A dot before the last slash belongs to a folder: "a.b/readme" has its dot at 1 and its slash
  // at 3 and gives "", while "dir/page.PNG" gives "PNG". A name ending in a dot also gives "".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return fileName.substr(dot + 1);
}

DataAreaViewModel::DataAreaViewModel(std::shared_ptr<DataAreaServices> services)
    : services_(services ? std::move(services) : RoomDataAreaServices()) {}

DataAreaViewModel::~DataAreaViewModel() {
  *alive_ = false;
  // Subscriptions go before the subjects complete, so that no handler sends into a subject that
  // has already finished.
  subscriptions_.Dispose();
  completeSubjects();
  isMediaSharing = false;
}

void DataAreaViewModel::completeSubjects() {
  // The subjects are made together in initialize, so the first one stands for them all. A view
  // model destroyed without being initialized has nothing to complete.
  if (!signalAddWBBlock) return;
  signalAddWBBlock->OnCompleted();
  signalAddVNCBlock->OnCompleted();
  signalModifyVNCAudio->OnCompleted();
  signalAddMediaShareBlock->OnCompleted();
  signalActiveDataBlock->OnCompleted();
  signalRemoveDataBlock->OnCompleted();
  signalSetProgress->OnCompleted();
  signalSetCurPage->OnCompleted();
  signalInteractionEnabled->OnCompleted();
  signalCloseAllDataBlock->OnCompleted();
  signalGo2Document->OnCompleted();
  signalLoseSpeaker->OnCompleted();
  signalAddVoteBlock->OnCompleted();
  signalStopVote->OnCompleted();
  signalBrdVoteResult->OnCompleted();
  signalSaveWhiteBoard->OnCompleted();
  signalSaveWhiteBoardResult->OnCompleted();
  signalDeviceCanNotMark->OnCompleted();
}

template <typename T, typename F>
void DataAreaViewModel::onMain(Subject<T>& subject, F handler) {
  // The whiteboard service sends on the engine's thread: each value is
  // handed to the main loop, and handled there while this view model lives.
  std::weak_ptr<bool> alive = alive_;
  // The lambda keeps its own reference to the services, so the engine's thread can post without
  // reading a member of a view model that may be going away.
  auto services = services_;
  subscriptions_ += subject.Subscribe([alive, services, handler](const T& value) {
    // The flag is checked when the task runs, not when it is posted: a value queued before
    // destruction is dropped, and the handler's captured this is not touched.
    services->postToMain([alive, handler, value] {
      if (auto a = alive.lock(); a && *a) handler(value);
    });
  });
}

void DataAreaViewModel::initialize() {
  // Numbering of new boards restarts here, along with the remembered media share and the format
  // errors already reported. The subjects below are new objects too, so a subscriber has to bind
  // after this call.
  dwWBNameIndex = 1;
  signalAddWBBlock = NewSubject<std::tuple<uint32_t, WBDataPtr>>();
  signalAddVNCBlock = NewSubject<bridge::insideOnVNCState>();
  signalModifyVNCAudio = NewSubject<bridge::insideOnVNCAudioState>();
  signalAddMediaShareBlock = NewSubject<bridge::insideOnMediaShareState>();
  signalActiveDataBlock = NewSubject<OptionalBlock>();
  signalRemoveDataBlock = NewSubject<Block>();
  signalSetProgress = NewSubject<std::tuple<uint32_t, int32_t>>();
  signalSetCurPage = NewSubject<std::tuple<uint32_t, int32_t>>();
  signalInteractionEnabled = NewSubject<bool>();
  signalCloseAllDataBlock = NewSubject<Unit>();
  signalGo2Document = NewSubject<Unit>();
  signalLoseSpeaker = NewSubject<Unit>();
  signalAddVoteBlock = NewSubject<VotePtr>();
  signalStopVote = NewSubject<uint64_t>();
  signalBrdVoteResult = NewSubject<VotePtr>();
  signalSaveWhiteBoard = NewSubject<std::tuple<uint64_t, bool>>();
  signalSaveWhiteBoardResult = NewSubject<std::string>();
  signalDeviceCanNotMark = NewSubject<std::string>();
  lastMediaShareInfo = {};
  fileTypeErrorDict.clear();

  // The commands capture this: they belong to the view model and go with it.
  updateWBAccessModeCommand = std::make_shared<Command>([this](const Unit&) {
    // The mode is worked out from the local user's state at the moment of execution, so callers
    // only need to run the command after a right has changed.
    services_->wbSetAccessMode(WBAccessMode(services_->localUserInfo()));
    return Observable<Unit>::Empty();
  });
  openFileCommand = std::make_shared<OpenCommand>([this](const OpenFileInput& in) {
    // At the limit checkWhiteBoardCount has already sent the error, so the command just completes
    // empty.
    if (checkWhiteBoardCount()) services_->wbOpenWithFilePath(in.path, in.size, static_cast<uint32_t>(in.length));
    return Observable<Unit>::Empty();
  });
  createWhiteBoardCommand = std::make_shared<Command>([this](const Unit&) {
    // A new board is opened like a file, with a generated name, no size and no length. Going
    // through openFileCommand puts it under the same limit on the number of boards.
    openFileCommand->execute(OpenFileInput{wbNewName(), {0, 0}, 0});
    services_->layout().mainViewLayout.set(1);
    return Observable<Unit>::Empty();
  });
  shareDocumentCommand = std::make_shared<Command>([this](const Unit&) {
    if (checkWhiteBoardCount())
      signalGo2Document->OnNext({});
    else
      services_->layout().mainViewLayout.set(1);
    return Observable<Unit>::Empty();
  });

  // The member keeps the service alive for as long as the view model uses it. The raw pointer
  // below is only a shorthand for the subscriptions made in this function.
  dataService_ = services_->dataAreaService();
  auto& layout = services_->layout();
  services::DataAreaService* service = dataService_.get();

  // The active block: the marking flags follow it, then the screen hears it.
  subscriptions_ += layout.dataActiveBlockObj.Observe([this](const OptionalBlock& block) {
    if (dataService_) {
      // oldActiveBlockObj remembers the last block that was really there; an empty active block
      // does not reset it. Going from 5 to none and back to 5 changes nothing, while going from 5
      // to 7 raises isFirstCanNotMark again. The very first block is only recorded.
      if (dataService_->oldActiveBlockObj) {
        if (block && block->dataID != dataService_->oldActiveBlockObj->dataID) {
          dataService_->isFirstCanNotMark = true;
          dataService_->oldActiveBlockObj = block;
        }
      } else if (block) {
        dataService_->oldActiveBlockObj = block;
      }
    }
    signalActiveDataBlock->OnNext(block);
  });
  subscriptions_ += willAppearSignal()->Subscribe([this](const Unit&) {
    if (dataService_) dataService_->isCanMark = true;
    // The active block is sent again because it may have changed while the screen was hidden, or
    // the screen may have bound after the last change.
    signalActiveDataBlock->OnNext(services_->layout().dataActiveBlockObj.get());
  });
  subscriptions_ += willDisappearSignal()->Subscribe([this](const Unit&) {
    if (dataService_) dataService_->isCanMark = false;
  });

  if (service != nullptr) {
    onMain(service->signalInitWB, [this](const std::tuple<uint32_t, WBDataPtr>& v) {
      OnInitWB(std::get<0>(v), std::get<1>(v));
    });
    onMain(service->signalActiveWB, [this](const uint32_t& id) { OnActiveWB(id); });
    // Sent by this view model and the block views on the main thread.
    subscriptions_ += service->signalCloseWB.Subscribe([this](const uint64_t& id) { OnCloseWB(id); });
    onMain(service->signalCloseAllWB, [this](const Unit&) { OnCloseAllWB(); });
    onMain(service->signalWillRecvFile, [this](const std::tuple<uint32_t, std::string>& v) {
      // Progress starts at 0 as soon as a file is announced, before the first real progress value
      // arrives.
      signalSetProgress->OnNext({std::get<0>(v), 0});
    });
    onMain(service->signalRecvFileProgress, [this](const std::tuple<uint32_t, std::string, int32_t>& v) {
      signalSetProgress->OnNext({std::get<0>(v), std::get<2>(v)});
      // -1 marks a failed download. It is still passed on as progress above, so listeners to
      // signalSetProgress must accept it beside 0 to 100.
      if (std::get<2>(v) == -1) sendError("AnErrorInDownloadingDocument", 2);
    });
    onMain(service->signalRecvSubFileComplete,
           [this](const std::tuple<uint32_t, std::string, uint32_t, std::shared_ptr<bridge::WBPictureGraphics>>& v) {
             signalSetProgress->OnNext({std::get<0>(v), 100});
             const auto& pic = std::get<3>(v);
             // A missing picture gives an empty extension here, which formatCheck then judges like
             // any other.
             formatCheck(std::get<0>(v), pic ? FileExtension(pic->m_file_name) : std::string());
           });
    onMain(service->signalRecvFileComplete, [this](const std::tuple<uint32_t, std::string, std::string>& v) {
      signalSetProgress->OnNext({std::get<0>(v), 100});
      // The third value is used as the extension as it stands, unlike the case above, where it is
      // cut from a file name.
      formatCheck(std::get<0>(v), std::get<2>(v));
    });
    onMain(service->signalSendFileProgress, [this](const std::tuple<uint32_t, std::string, int32_t>& v) {
      // Uploads show no progress; only the failure value -1 has an effect.
      if (std::get<2>(v) == -1) sendError("AnErrorInUploadingDocument", 2);
    });
    onMain(service->signalSetCurPage,
           [this](const std::tuple<uint32_t, int32_t>& v) { signalSetCurPage->OnNext(v); });
    onMain(service->signalMessage, [this](const std::tuple<uint32_t, int32_t, std::string>& v) {
      if (!std::get<2>(v).empty()) errors()->OnNext(DefaultError(std::get<2>(v), 0));
    });
    // The service keeps the switcher's flag as a plain value: it is read as
    // it stands when the screen binds.
    signalInteractionEnabled->OnNext(!service->isThumbing);
    subscriptions_ += service->signalCanNotMark.Subscribe([this](const Unit&) {
      signalDeviceCanNotMark->OnNext(services_->commonString("DeviceCanNotMark"));
    });
    subscriptions_ += service->localCloseAllWBSignal.Subscribe([this](const Unit&) {
      // With nothing active the id is 0. That does no harm, since closing all boards does not use
      // the id.
      const auto& active = services_->layout().dataActiveBlockObj.get();
      saveWhiteBoardWhenCloseWhiteBoard(active ? active->dataID : 0, true);
    });
    subscriptions_ += service->signalSaveWhiteBoard.Subscribe(
        [this](const uint32_t& id) { saveWhiteBoardWhenCloseWhiteBoard(id, false); });
  }

  if (auto hub = services_->hub()) {
    std::weak_ptr<bool> alive = alive_;
    subscriptions_ += hub->signalUserWBMarkState.Subscribe([this, alive](const bridge::insideOnUserWBMarkState& s) {
      // Other users' marking rights do not change the local access mode.
      if (static_cast<uint64_t>(s.dwStateUserID) != services_->localUserId()) return;
      // The command runs later on the main loop and reads the local user's state then, instead of
      // taking it from this event.
      services_->postToMain([this, alive] {
        if (auto a = alive.lock(); a && *a) updateWBAccessModeCommand->execute({});
      });
    });
    subscriptions_ += hub->signalUserVNCState.Subscribe([this](const bridge::insideOnVNCState& s) { OnUserVNCState(s); });
    subscriptions_ += hub->signalUserVNCAudioState.Subscribe(
        [this](const bridge::insideOnVNCAudioState& s) { OnUserVNCAudioState(s); });
    subscriptions_ += hub->signalMediaShare.Subscribe([this](const bridge::insideOnMediaShareState& s) { OnMediaShare(s); });
    subscriptions_ += hub->signalUserDataState.Subscribe(
        [this](const bridge::insideOnUserDataState& s) { OnUserDataState(s); });
    subscriptions_ += hub->signalUserEnter.Subscribe([this, alive](const bridge::RoomUserInfoObj& user) {
      // The user record is captured by value because the task runs 500 ms after the signal, when
      // the reference is no longer valid.
      services_->postDelayed(500, [this, alive, user] {
        if (auto a = alive.lock(); a && *a) OnUserEnter(user);
      });
    });
    subscriptions_ += hub->signalUserLeave.Subscribe([this](const uint64_t& id) { OnUserLeave(id); });
    subscriptions_ += hub->signalStartVote.Subscribe([this](const VotePtr& v) { OnStartVote(v); });
    subscriptions_ += hub->signalStopVote.Subscribe([this](const uint64_t& id) { signalStopVote->OnNext(id); });
    // Closing a vote removes its block, while stopping one only informs the screen and leaves the
    // block listed.
    subscriptions_ += hub->signalCloseVote.Subscribe([this](const uint64_t& id) { removeDataBlock(id, kBlockVote); });
    subscriptions_ += hub->signalBrdVoteResult.Subscribe([this](const VotePtr& v) { OnBrdVoteResult(v); });
  }
}

bool DataAreaViewModel::isLocalPresenter() { return services_->localUserInfo().bDataState == 2; }

// Writing the shared layout value is what informs the screen, through the observer set up in
// initialize. activeDataType is a separate value and is not changed here.
void DataAreaViewModel::setActive(const OptionalBlock& block) { services_->layout().dataActiveBlockObj.set(block); }

void DataAreaViewModel::sendError(const std::string& key, int messageType) {
  errors()->OnNext(DefaultError(services_->commonString(key), messageType));
}

// ---- blocks

DataAreaViewModel::Block DataAreaViewModel::creatDataBlock(uint64_t dataId, int32_t dataType) {
  // Asking twice for the same id and kind returns the block already listed, so repeated events
  // cannot add duplicates. A new block goes to the end with its index as pos: with three blocks
  // listed it gets 3.
  auto& list = services_->layout().dataBlockList;
  for (const auto& b : list.get())
    if (b.dataID == dataId && b.dataType == dataType) return b;
  Block block;
  block.dataID = dataId;
  block.dataType = dataType;
  block.pos = static_cast<uint8_t>(list.get().size());
  list.edit([&](services::BlockList& l) { l.push_back(block); });
  return block;
}

void DataAreaViewModel::removeDataBlock(uint64_t dataId, int32_t dataType) {
  Block removed;
  removed.dataID = dataId;
  removed.dataType = dataType;
  // The screen is told first, and also when no such block is listed, so listeners must accept a
  // removal for something they do not show.
  signalRemoveDataBlock->OnNext(removed);

  auto& layout = services_->layout();
  // Blocks are found by their id and their kind: a whiteboard and a
  // vote may share a number, and closing one must not take the other.
  layout.dataBlockList.edit([&](services::BlockList& l) {
    auto it = std::find_if(l.begin(), l.end(),
                           [&](const Block& b) { return b.dataID == dataId && b.dataType == dataType; });
    if (it != l.end()) l.erase(it);
    // pos has to equal the index again after an erase: taking the middle one of 0, 1, 2 leaves 0,
    // 1.
    for (size_t i = 0; i < l.size(); ++i) l[i].pos = static_cast<uint8_t>(i);
  });
  const auto& list = layout.dataBlockList.get();
  if (!list.empty()) {
    const auto& active = layout.dataActiveBlockObj.get();
    // The active block is replaced only if it was the one removed or is no longer listed. Closing
    // a background block leaves the view as it is.
    const bool stillListed =
        active && std::any_of(list.begin(), list.end(), [&](const Block& b) {
          return b.dataID == active->dataID && b.dataType == active->dataType;
        });
    if (!stillListed) {
      // A copy, so that the id and kind stay valid even if setting the active block leads to a
      // change in the list.
      const Block last = list.back();
      // The type is set before the block, so that whoever reacts to the new active block already
      // reads the matching type.
      layout.activeDataType.set(last.dataType);
      setActive(last);
      // Only a whiteboard is the engine's to activate.
      if (isLocalPresenter() && last.dataType == kBlockWhiteboard) services_->wbSetActive(last.dataID, true);
    }
  } else {
    setActive(std::nullopt);
    layout.wbActiveBlockObj.set(std::nullopt);
    layout.activeDataType.set(0);
  }
  // Sent on both paths, because the thumbnails depend on the list and not only on the active
  // block.
  if (dataService_) dataService_->signalUpdateThumbView.OnNext({});
}

DataAreaViewModel::Block DataAreaViewModel::createVoteDataBlockWithVoteID(uint64_t voteId) {
  // Both the start of a vote and its result come through here, so a result reuses the block its
  // vote already has.
  for (const auto& b : services_->layout().dataBlockList.get())
    if (b.dataID == voteId && b.dataType == kBlockVote) return b;
  return creatDataBlock(voteId, kBlockVote);
}

size_t DataAreaViewModel::wbDataBlockCount() {
  const auto& l = services_->layout().dataBlockList.get();
  // Only whiteboards count towards the limit; votes and shares in the same list do not use it up.
  return static_cast<size_t>(std::count_if(l.begin(), l.end(), [](const Block& b) { return b.dataType == kBlockWhiteboard; }));
}

// Besides answering, this reports the refusal to the user, so call it once per attempt and show no
// second message.
bool DataAreaViewModel::checkWhiteBoardCount() {
  if (wbDataBlockCount() < kMaxWhiteBoards) return true;
  sendError("wbnotmorethanfive", 2);
  return false;
}

std::string DataAreaViewModel::wbNewName() {
  // The number counts the names handed out since initialize, not the boards now open: after boards
  // 1 and 2, closing 1 still makes the next one 3.
  const std::string name = services_->commonString("WhiteBoardName") + " " + std::to_string(dwWBNameIndex);
  ++dwWBNameIndex;
  return name;
}

// ---- whiteboard events

void DataAreaViewModel::OnInitWB(uint32_t wbId, const WBDataPtr& data) {
  // Refused before a block exists, so an unsupported document leaves no trace in the list.
  if (!data || data->m_document.m_doc_type != 1) {
    sendError("meetingDataArea_UnSupportWhiteBoard_PPT", 0);
    return;
  }
  const Block block = creatDataBlock(wbId, kBlockWhiteboard);
  // The block is listed first, so a listener that looks it up on this signal finds it.
  signalAddWBBlock->OnNext({wbId, data});
  // A board gets a progress display only if it has a file path and its file is not in the cache
  // index yet.
  if (!services_->wbFileCached(wbId) && !data->m_document.m_file_path.empty()) signalSetProgress->OnNext({wbId, 0});

  auto& layout = services_->layout();
  // The presenter's new board is shown at once and activated on the engine. When someone else is
  // main speaker, a running share stays in front and a board replaces only another board. With no
  // main speaker, the new board shows only if nothing is active yet.
  if (isLocalPresenter()) {
    services_->wbSetActive(wbId, true);
    setActive(block);
  } else if (services_->hasMainSpeaker()) {
    const int32_t type = layout.activeDataType.get();
    if (type == kBlockScreenShare || (type == kBlockMediaShare && isMediaSharing)) {
      const auto& active = layout.dataActiveBlockObj.get();
      if (active && active->dataType == kBlockWhiteboard) layout.wbActiveBlockObj.set(active);
    } else if (type == kBlockWhiteboard) {
      setActive(block);
    }
  } else {
    if (layout.dataActiveBlockObj.get() && layout.activeDataType.get() != 0) return;
    setActive(block);
    layout.mainViewLayout.set(1);
  }
}

void DataAreaViewModel::OnActiveWB(uint32_t wbId) {
  auto& layout = services_->layout();
  // A copy of the list, because setActive is called inside the loop and its observers might touch
  // the live one.
  const services::BlockList list = layout.dataBlockList.get();
  for (const auto& b : list) {
    if (b.dataID != wbId || b.dataType != kBlockWhiteboard) continue;
    if (layout.activeDataType.get() == kBlockWhiteboard) setActive(b);
    // Recorded even while a share or vote is in front, so the speaker's current board is known
    // later; OnUserEnter restores it from here.
    layout.wbActiveBlockObj.set(b);
  }
}

// Local closing arrives here as well: closeWhiteBoardWithDataID sends signalCloseWB, and this
// subscription removes the block.
void DataAreaViewModel::OnCloseWB(uint64_t wbId) { removeDataBlock(wbId, kBlockWhiteboard); }

void DataAreaViewModel::OnCloseAllWB() {
  auto& layout = services_->layout();
  const services::BlockList list = layout.dataBlockList.get();
  // Other kinds survive and are renumbered. From board, vote, board, share there remain the vote
  // at 0 and the share at 1, and the share, being last, becomes active.
  services::BlockList kept;
  for (const auto& b : list) {
    if (b.dataType == kBlockWhiteboard)
      signalRemoveDataBlock->OnNext(b);
    else
      kept.push_back(b);
  }
  for (size_t i = 0; i < kept.size(); ++i) kept[i].pos = static_cast<uint8_t>(i);
  layout.dataBlockList.edit([&](services::BlockList& l) { l = kept; });
  setActive(kept.empty() ? OptionalBlock() : OptionalBlock(kept.back()));
}

void DataAreaViewModel::formatCheck(uint32_t wbId, const std::string& extension) {
  // Each board is reported once at most until initialize clears the record, although several of
  // its files may arrive in the wrong format.
  if (fileTypeErrorDict.count(wbId) != 0 || !isWrongFormat(extension)) return;
  fileTypeErrorDict[wbId] = 1;
  sendError("picturewrongfromat", 2);
}

// ---- opening and closing

void DataAreaViewModel::openWithImage(const services::PickedImageInfo& info) {
  if (checkWhiteBoardCount() && dataService_) dataService_->openWithImage(info);
}

void DataAreaViewModel::saveWhiteBoardWhenCloseWhiteBoard(uint64_t dataId, bool isCloseAll) {
  // The offer to save is made only to a presenter with a connected pen, and only while the
  // service's flag is up. In that case nothing is closed here: the signal carries both arguments
  // so that the close can be finished through closeWhiteBoardWithDataID.
  if (isLocalPresenter() && services_->penConnectIndex() != -1 && dataService_ && dataService_->isFirstSaveWBPrompt) {
    dataService_->isFirstSaveWBPrompt = false;
    signalSaveWhiteBoard->OnNext({dataId, isCloseAll});
    return;
  }
  closeWhiteBoardWithDataID(dataId, isCloseAll);
}

void DataAreaViewModel::closeWhiteBoardWithDataID(uint64_t dataId, bool isCloseAll) {
  auto& layout = services_->layout();
  if (isCloseAll) {
    // The layout returns to 0 except when the product type is 1 and the first layout was not 0;
    // then it stays as it is.
    if (services_->productType() != 1 || services_->firstMainViewLayout() == 0) layout.mainViewLayout.set(0);
    // This clears blocks of every kind, unlike OnCloseAllWB, which keeps votes and shares. The
    // screen gets one signal for the whole list instead of one per block.
    layout.dataBlockList.edit([](services::BlockList& l) { l.clear(); });
    setActive(std::nullopt);
    signalCloseAllDataBlock->OnNext({});
    if (dataService_) dataService_->clearWBFileCache();
    services_->wbCloseAll();
    return;
  }
  if (dataService_) {
    // The block is removed through the subscription to this signal, not directly, so other
    // listeners to the service hear of the close too.
    dataService_->signalCloseWB.OnNext(dataId);
    dataService_->removeSubFileList(static_cast<uint32_t>(dataId));
  }
}

void DataAreaViewModel::closeLocalMediaShare() {
  // The remembered record is what names the share: it supplies both the message to write and the
  // user id under which the block is listed.
  services_->writeCloseMediaShare(lastMediaShareInfo);
  removeDataBlock(static_cast<uint64_t>(lastMediaShareInfo.dwStateUserID), kBlockMediaShare);
}

// ---- saving a page

std::optional<std::string> DataAreaViewModel::fetchAssetCollection(const std::string& title) {
  std::error_code ec;
  const std::filesystem::path dir = std::filesystem::path(services_->picturesFolder()) / title;
  // The error_code overload makes an unreadable or missing folder give nullopt instead of
  // throwing.
  if (std::filesystem::is_directory(dir, ec)) return dir.string();
  return std::nullopt;
}

void DataAreaViewModel::saveWBToPicture(const std::vector<uint8_t>& png) {
  // Empty data ends without a result signal; every other path sends exactly one, for success or
  // failure.
  if (png.empty()) return;
  const std::string title = services_->isStandardEdition() ? "Velmarin" : "tessaro";
  bool ok = false;
  std::error_code ec;
  std::filesystem::path dir;
  if (auto existing = fetchAssetCollection(title)) {
    dir = *existing;
  } else {
    dir = std::filesystem::path(services_->picturesFolder()) / title;
    std::filesystem::create_directories(dir, ec);
  }
  // ec still holds the outcome of creating the folder, so a failed creation skips the writing and
  // ends in the failure message.
  if (!ec && std::filesystem::is_directory(dir, ec)) {
    // A free name of this second: saved pages are never overwritten.
    const std::string file = WBAlbumFileName(dir.string(), static_cast<int64_t>(std::time(nullptr)));
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    // Closing flushes the buffer, so the stream is checked only afterwards; a full disk might
    // otherwise pass as success.
    out.close();
    ok = out.good();
    if (ok) lastSavedPicture = file;
  }
  signalSaveWhiteBoardResult->OnNext(services_->commonString(ok ? "SaveWhiteBoardSuccess" : "SaveWhiteBoardFailed"));
}

// ---- room events

void DataAreaViewModel::OnUserVNCState(const bridge::insideOnVNCState& state) {
  const uint64_t user = static_cast<uint64_t>(state.dwStateUserID);
  if (state.bVNCState != 0) {
    // Shares are listed under the sharing user's id, so one user has at most one screen share
    // block, and a repeated start reuses it.
    const Block block = creatDataBlock(user, kBlockScreenShare);
    signalAddVNCBlock->OnNext(state);
    const auto info = services_->userInfo(user);
    // A user who cannot be looked up is counted as ordinary sharing, not as casting.
    services_->postEvent(info && info->TerminalType == 16 ? "Receive_casting_screen" : "Receive_sharing_screen");
    setActive(block);
    if (!services_->hasMainSpeaker()) services_->layout().mainViewLayout.set(1);
    return;
  }
  bridge::insideOnVNCAudioState audio;
  audio.dwStateUserID = state.dwStateUserID;
  // Audio id 0 goes out before the block is removed, so the sound is told to end while the share
  // is still listed.
  audio.bAudioShareID = 0;
  signalModifyVNCAudio->OnNext(audio);
  removeDataBlock(user, kBlockScreenShare);
}

void DataAreaViewModel::OnUserVNCAudioState(const bridge::insideOnVNCAudioState& state) {
  // Only 253 and 0 concern the sound of a screen share; a value such as 7 is ignored.
  if (state.bAudioShareID == 253 || state.bAudioShareID == 0) signalModifyVNCAudio->OnNext(state);
}

// Three cases: a record with all four fields zero is a local close, any nonzero share field starts
// or updates a share, and a user id alone means that user's share has ended. User 12 with three
// zeros therefore removes media block 12.
void DataAreaViewModel::OnMediaShare(const bridge::insideOnMediaShareState& state) {
  // An empty record names nobody: the local user closed the block.
  if (state.dwStateUserID == 0 && state.bAudioShareID == 0 && state.bVideoShareID == 0 &&
      state.bMediaShareState == 0)
    return closeLocalMediaShare();
  if (state.bAudioShareID != 0 || state.bVideoShareID != 0 || state.bMediaShareState != 0) {
    // The flag goes up only when no share was remembered. Later updates replace the record and
    // reuse the listed block.
    if (lastMediaShareInfo.dwStateUserID == 0 && lastMediaShareInfo.bAudioShareID == 0 &&
        lastMediaShareInfo.bVideoShareID == 0)
      isMediaSharing = true;
    lastMediaShareInfo = state;
    signalAddMediaShareBlock->OnNext(state);
    setActive(creatDataBlock(static_cast<uint64_t>(state.dwStateUserID), kBlockMediaShare));
    return;
  }
  lastMediaShareInfo.dwStateUserID = 0;
  lastMediaShareInfo.bAudioShareID = 0;
  lastMediaShareInfo.bVideoShareID = 0;
  isMediaSharing = false;
  removeDataBlock(static_cast<uint64_t>(state.dwStateUserID), kBlockMediaShare);
}

void DataAreaViewModel::OnUserDataState(const bridge::insideOnUserDataState& state) {
  if (static_cast<uint64_t>(state.dwStateUserID) != services_->localUserId()) return;
  if (state.bDataState == 0) {
    // Losing the speaker role only informs the screen; the blocks stay as they are.
    signalLoseSpeaker->OnNext({});
  } else if (state.bDataState == 2) {
    const auto& active = services_->layout().dataActiveBlockObj.get();
    // On becoming presenter, the board now in view is activated on the engine. A share or vote in
    // front has no engine board to activate.
    if (active && active->dataType == kBlockWhiteboard) services_->wbSetActive(active->dataID, true);
  }
}

void DataAreaViewModel::OnUserEnter(const bridge::RoomUserInfoObj& user) {
  auto hub = services_->hub();
  const int64_t id = static_cast<int64_t>(user.dwUserID);
  if (hub) {
    // What the newcomer already shares is replayed through the hub as if it had just begun, so the
    // usual handlers build the blocks. creatDataBlock keeps this from adding one that is already
    // listed.
    if (user.bVNCAudioID == 253 && user.bVNCState == 2) {
      bridge::insideOnVNCAudioState audio;
      audio.dwStateUserID = id;
      audio.bAudioShareID = user.bVNCAudioID;
      hub->signalUserVNCAudioState.OnNext(audio);
    }
    if (user.bVNCState == 2) {
      bridge::insideOnVNCState vnc;
      vnc.dwStateUserID = id;
      vnc.bVNCState = 2;
      hub->signalUserVNCState.OnNext(vnc);
    }
    // Media is replayed only for a user who is presenting and has an audio or video share id.
    if (user.bDataState == 2 && (user.bAudioShareID != 0 || user.bVideoShareID != 0)) {
      bridge::insideOnMediaShareState media;
      media.dwStateUserID = id;
      media.bAudioShareID = user.bAudioShareID;
      media.bVideoShareID = user.bVideoShareID;
      media.bMediaShareState = user.bMediaShareState;
      hub->signalMediaShare.OnNext(media);
    }
  }
  auto& layout = services_->layout();
  const int32_t type = layout.activeDataType.get();
  const auto& active = layout.dataActiveBlockObj.get();
  if (type == kBlockMediaShare || type == kBlockScreenShare) {
    for (const auto& b : layout.dataBlockList.get()) {
      if (b.dataType != type) continue;
      if (!active || !services::SameBlock(*active, b)) setActive(b);
      // Only the first block of the active kind is considered. Leaving the loop here also means it
      // never steps on after setActive.
      break;
    }
  } else if (type == kBlockWhiteboard && services_->hasMainSpeaker() && !isLocalPresenter()) {
    // A viewer goes back to the speaker's current board if something else became active, but the
    // presenter's own choice is left alone.
    const auto& wb = layout.wbActiveBlockObj.get();
    if (wb && (!active || !services::SameBlock(*active, *wb))) setActive(wb);
  }
}

void DataAreaViewModel::OnUserLeave(uint64_t userId) {
  const auto info = services_->userInfo(userId);
  // What the user was sharing is read from the user record, so without one nothing is removed.
  if (!info) return;
  if (info->bVNCState == 2) {
    bridge::insideOnVNCAudioState audio;
    audio.dwStateUserID = static_cast<int64_t>(userId);
    signalModifyVNCAudio->OnNext(audio);
    removeDataBlock(userId, kBlockScreenShare);
  }
  // Checked apart from the screen share, since a user may leave with both running.
  if (info->bMediaShareState == 2) removeDataBlock(userId, kBlockMediaShare);
}

void DataAreaViewModel::OnStartVote(const VotePtr& vote) {
  if (!vote) return;
  // The screen receives the vote before its block becomes active, so it has the content when told
  // to show it.
  signalAddVoteBlock->OnNext(vote);
  setActive(createVoteDataBlockWithVoteID(vote->getVoteID()));
  // A vote that starts while the app is in the background posts nothing:
  // there is no notification service on the desktop.
}

void DataAreaViewModel::OnBrdVoteResult(const VotePtr& vote) {
  if (!vote) return;
  signalBrdVoteResult->OnNext(vote);
  // A result may arrive for a vote with no block here, for instance after joining late; the block
  // is then created now.
  setActive(createVoteDataBlockWithVoteID(vote->getVoteID()));
}

}  // namespace dataarea
