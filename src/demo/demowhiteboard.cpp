/*
 * Takes part in a room's whiteboard as a demo user: it opens a board, draws four objects and tells
 * as text lines what arrives from others. Start creates the session manager, the whiteboard engine
 * and the file manager, then leaves the rest to a thread running Run. That thread waits for the
 * document, obtains drawing rights, opens the board and draws. Notify records the engine's events
 * under lock_ and wakes the thread through wake_. Stop joins the thread before it releases what
 * the thread uses.
 */
#include "demo/demowhiteboard.h"

#include <chrono>
#include <cstdio>
#include <utility>
#include <vector>

#include "filetransfer/cfilemanager.h"
#include "filetransfer/filemanager.h"
#include "multiwhiteboard/iwmultiwhiteboard.h"
#include "multiwhiteboard/multiwbcontainer.h"
#include "multiwhiteboard/multiwhiteboardimp.h"
#include "multiwhiteboard/wbgraphics.h"
#include "multiwhiteboard/wbnotify.h"
#include "sessionmanager/wsessionmanager.h"
#include "servers/sessionhost/serverhost.h"

namespace demo {

using namespace multiwhiteboard;

namespace {

// Text from the room on one line of its own: control characters become
// blanks, and a long one is cut (on a character's start).
std::string Plain(const std::string& text, size_t limit = 200) {
  std::string out;
  for (char c : text) out.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? ' ' : c);
  // The limit counts bytes, without the three dots. If a three-byte UTF-8 character starts at byte
  // 199, the byte at 200 is a continuation, so the cut moves back to 199 and the character is left
  // out whole.
  if (out.size() > limit) {
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(out[end]) & 0xC0) == 0x80) --end;
    out = out.substr(0, end) + "...";
  }
  return out;
}

// Only the low 24 bits are shown, padded with zeros: 0xff00ff00 gives "0x00ff00".
std::string Hex6(uint32_t colour) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%06x", colour & 0xFFFFFFu);
  return text;
}

}  // namespace

// The document's arrival lets him draw; what the others do on the boards is
// told as lines once it is there.
class DemoWhiteboardUser::Notify final : public WBNotifyIgnoringAll {
 public:
  // The owner is held by plain pointer; it creates this object in Start and deletes it in Stop.
  explicit Notify(DemoWhiteboardUser* owner) : owner_(owner) {}
  // Recorded even before the document has loaded, since later lines need the names of boards that
  // came with it. A null name is kept as empty, which BoardName replaces by the board's number.
  void OnAddWB(uint32_t wbId, const char* name, uint32_t) override {
    std::lock_guard<std::mutex> g(owner_->lock_);
    owner_->names_[wbId] = name != nullptr ? Plain(name) : std::string();
  }
  void OnSetCurPage(uint32_t wbId, int32_t page) override {
    // Loaded and BoardName each take the lock and let it go again, so the owner's callback in Say
    // runs without it.
    if (Loaded()) owner_->Say(PageLine(owner_->BoardName(wbId), page));
  }
  void OnAddWBObject(uint32_t wbId, int32_t page, const WBGraphicsObj* obj) override {
    // The line is made from the object during the call, and the pointer is not kept.
    if (obj != nullptr && Loaded()) owner_->Say(AddedLine(owner_->BoardName(wbId), page, *obj, false));
  }
  void OnModifyWBObject(uint32_t wbId, int32_t page, const WBGraphicsObj* obj) override {
    if (obj != nullptr && Loaded()) owner_->Say(AddedLine(owner_->BoardName(wbId), page, *obj, true));
  }
  void OnRemoveWBObject(uint32_t wbId, int32_t page, uint32_t objId) override {
    if (Loaded()) owner_->Say(RemovedLine(owner_->BoardName(wbId), page, objId));
  }
  void OnConnectFail() override { owner_->SetError("cannot reach the whiteboard server"); }
  void OnLoginRep(uint32_t result) override {
    // Result 0 is success and leaves no trace here; what lets Run go on is the document's arrival.
    if (result != 0) owner_->SetError("whiteboard login refused (code " + std::to_string(result) + ")");
  }
  void OnGetDocRep() override {
    {
      // The flag changes under the same lock as Run's wait, so the wake-up cannot fall between its
      // check and its sleep.
      std::lock_guard<std::mutex> g(owner_->lock_);
      owner_->docLoaded_ = true;
    }
    owner_->wake_.notify_all();
  }

 private:
  // What the document brought with it is no news.
  bool Loaded() const {
    std::lock_guard<std::mutex> g(owner_->lock_);
    return owner_->docLoaded_;
  }
  DemoWhiteboardUser* owner_;
};

std::string DemoWhiteboardUser::ObjectName(uint32_t type) {
  switch (type) {
    case kWBTypeBeeLine:
      return "straight line";
    case kWBTypeArrow:
      return "arrow";
    case kWBTypePencil:
      return "pencil stroke";
    case kWBTypeMaskPencil:
      return "highlighter stroke";
    case kWBTypeRect:
      return "rectangle";
    case kWBTypeRoundRect:
      return "rounded rectangle";
    case kWBTypeEllipse:
      return "ellipse";
    case kWBTypeText:
      return "text";
    case kWBTypeHand:
      return "hand mark";
    case kWBTypePicture:
      return "picture";
    case kWBTypePoint:
      return "point";
    case kWBTypeLine:
      return "line";
    case kWBTypePlane:
      return "shape";
    default:
      return "object";
  }
}

// Makes lines such as: whiteboard: Bob received an arrow (type T, object 7) on page 1 of "Plan". A
// text adds its content; a point-based object adds width, colour and coordinates.
std::string DemoWhiteboardUser::AddedLine(const std::string& board, int32_t page, const WBGraphicsObj& obj,
                                          bool changed) {
  const std::string name = (changed ? "changed " : "") + ObjectName(obj.type);
  // The article follows the first letter after the prefix is added, so "an arrow" turns into "a
  // changed arrow".
  const bool vowel = std::string("aeiou").find(name[0]) != std::string::npos;
  std::string line = "whiteboard: Bob received " + std::string(vowel ? "an " : "a ") + name + " (type " + std::to_string(obj.type) + ", object " + std::to_string(obj.id) + ") on page " +
                     std::to_string(page) + " of \"" + board + "\"";
  // The object's actual class decides what is appended, not its type number, so the casts give
  // null instead of misreading another kind.
  if (const auto* text = dynamic_cast<const WBTextGraphics*>(&obj)) line += ": \"" + Plain(text->text) + "\"";
  if (const auto* points = dynamic_cast<const WBPointGraphics*>(&obj)) {
    line += ", width " + std::to_string(points->pointWidth) + ", colour " + Hex6(points->pointColor) + ", " +
            std::to_string(points->points.size()) + (points->points.size() == 1 ? " point:" : " points:");
    // At most kMaxPoints points are listed and then " ..." follows; the count written before them
    // still gives the full number.
    size_t n = 0;
    for (const WBPoint& p : points->points) {
      if (++n > kMaxPoints) {
        line += " ...";
        break;
      }
      line += " " + std::to_string(p.x) + "," + std::to_string(p.y);
    }
  }
  return line;
}

std::string DemoWhiteboardUser::RemovedLine(const std::string& board, int32_t page, uint32_t objId) {
  return "whiteboard: Bob received the removal of object " + std::to_string(objId) + " on page " +
         std::to_string(page) + " of \"" + board + "\"";
}

std::string DemoWhiteboardUser::PageLine(const std::string& board, int32_t page) {
  return "whiteboard: Bob received page " + std::to_string(page) + " of \"" + board + "\"";
}

// Returns a copy, so the name stays valid after the lock is released. Callers must not hold lock_,
// which is not recursive.
std::string DemoWhiteboardUser::BoardName(uint32_t wbId) const {
  std::lock_guard<std::mutex> g(lock_);
  auto it = names_.find(wbId);
  return it != names_.end() && !it->second.empty() ? it->second : "board " + std::to_string(wbId);
}

void DemoWhiteboardUser::Say(const std::string& line) const {
  if (options_.said) options_.said(line);
}

DemoWhiteboardUser::DemoWhiteboardUser(IComponentFactory* factory) : factory_(factory) {}

DemoWhiteboardUser::~DemoWhiteboardUser() { Stop(); }

// The first error stays, so a later general one does not hide the cause. Waking the thread makes a
// pending wait in Run give up at once instead of lasting to its limit.
void DemoWhiteboardUser::SetError(const std::string& error) {
  {
    std::lock_guard<std::mutex> g(lock_);
    if (error_.empty()) error_ = error;
  }
  wake_.notify_all();
}

std::string DemoWhiteboardUser::Error() const {
  std::lock_guard<std::mutex> g(lock_);
  return error_;
}

// False means that one of the three parts could not be created. True says only that the thread was
// started; whether the drawing succeeded shows later through Error or the drew callback.
bool DemoWhiteboardUser::Start(const Options& options) {
  Stop();
  options_ = options;
  // The Stop above has just set this flag; left true, it would make Run's first wait fail at once.
  stop_ = false;
  docLoaded_ = false;
  error_.clear();
  names_.clear();
  drew_ = false;
  board_ = 0;
  sessions_ = servers::sessionhost::StartSessionManager(factory_);
  HRESULT hr = E_FAIL;
  void* out = nullptr;
  if (auto* unknown = IMultiWhiteBoardImp::CreateInstance(nullptr, factory_, &hr)) {
    // This reference keeps the object alive during the query. Releasing it leaves the one
    // QueryInterface gave, or frees the object if the query failed.
    unknown->NonDelegatingAddRef();
    unknown->NonDelegatingQueryInterface(IID_IWMultiWhiteBoard, &out);
    unknown->NonDelegatingRelease();
    wb_ = static_cast<IWMultiWhiteBoard*>(out);
  }
  // Cleared so that a failed query below cannot leave the whiteboard's pointer to be taken for the
  // file manager.
  out = nullptr;
  if (auto* files = CFileManager::CreateInstance(nullptr, factory_, &hr)) {
    files->NonDelegatingAddRef();
    files->NonDelegatingQueryInterface(IID_IFileManager, &out);
    files->NonDelegatingRelease();
    files_ = static_cast<IFileManager*>(out);
  }
  if (sessions_ == nullptr || wb_ == nullptr || files_ == nullptr) {
    Stop();
    return false;
  }
  notify_ = new Notify(this);
  thread_ = std::thread([this] { Run(); });
  return true;
}

// Runs on thread_. Each failing step records an error and returns; a requested stop returns
// without one.
void DemoWhiteboardUser::Run() {
  // True only if the condition came about within kStepLimitMs with neither a stop nor an error.
  // The condition is evaluated with lock_ held, so it may read shared fields directly but must not
  // lock again.
  auto wait = [this](const auto& done) {
    std::unique_lock<std::mutex> l(lock_);
    return wake_.wait_for(l, std::chrono::milliseconds(kStepLimitMs),
                          [&] { return stop_ || !error_.empty() || done(); }) &&
           !stop_ && error_.empty();
  };
  if (wb_->Initialize(static_cast<ISessionManager2*>(sessions_), files_) != S_OK ||
      wb_->Create(WB_OPENMODE_NETSHARE, &options_.room, options_.userId, options_.checkCode, options_.appId,
                  options_.addrLink.c_str(), options_.folder.c_str(), notify_) != S_OK)
    return SetError("the whiteboard did not start");
  if (!wait([this] { return docLoaded_; })) {
    // With no error recorded and no stop asked, the wait ran out of time. An earlier error, such
    // as a refused login, is kept.
    if (Error().empty() && !stop_) SetError("the whiteboard document did not come");
    return;
  }
  // The participant may draw; the rights apply before the board is opened.
  wb_->SetAccessMode(WB_ACCESS_ALL);
  // The rights are applied on the engine's own thread and nothing tells
  // when: the participant looks again every few milliseconds, within the
  // step's limit.
  MultiWBContainer* core = static_cast<IMultiWhiteBoardImp*>(wb_)->Core();
  {
    std::unique_lock<std::mutex> l(lock_);
    // Each look counts as 10 ms even if a notification ends the wait sooner: a limit of 1000 would
    // allow at most 100 waits. A null core ends the loop at once and is reported below.
    for (uint32_t waited = 0; waited < kStepLimitMs && !stop_ && core != nullptr &&
                              core->GetAccessMode() != WB_ACCESS_ALL;
         waited += 10)
      wake_.wait_for(l, std::chrono::milliseconds(10));
    if (stop_) return;
  }
  // The mode is checked again because the loop also ends when its time is used up.
  if (core == nullptr || core->GetAccessMode() != WB_ACCESS_ALL) return SetError("the whiteboard rights did not apply");
  const uint32_t board = wb_->Open(options_.boardName.c_str(), nullptr, 0);
  // Both 0 and 1 count as failure, so the board used from here on has an id of at least 2.
  if (board <= 1) return SetError("the board did not open");
  board_ = board;
  {
    // Entered here too, so lines about this board can carry its name without relying on OnAddWB.
    std::lock_guard<std::mutex> g(lock_);
    names_[board] = Plain(options_.boardName);
  }
  WBGraphicsObj* rect = CreateGraphicsObj(kWBTypeRect);
  SetRectPoints(rect, WBRect{40, 40, 240, 140});
  // The casts rely on the pencil and arrow types being created as point-based objects, whose
  // points can be set directly.
  auto* stroke = static_cast<WBPointGraphics*>(CreateGraphicsObj(kWBTypePencil));
  stroke->points = {{60, 200}, {90, 230}, {120, 210}, {150, 240}, {180, 220}};
  auto* arrow = static_cast<WBPointGraphics*>(CreateGraphicsObj(kWBTypeArrow));
  arrow->points = {{260, 90}, {360, 90}};
  WBGraphicsObj* text = CreateGraphicsObj(kWBTypeText);
  SetRectPoints(text, WBRect{60, 60, 220, 90});
  static_cast<WBTextGraphics*>(text)->text = "Hello from Bob";
  bool ok = true;
  // AddObject stands before "&& ok", so all four are offered even after one is refused, and a
  // single refusal still makes the result false.
  for (WBGraphicsObj* obj : std::vector<WBGraphicsObj*>{rect, stroke, arrow, text})
    ok = wb_->AddObject(board, 1, obj) == S_OK && ok;
  if (!ok) return SetError("a drawing was refused");
  // Set once all four objects were accepted. The callback runs on this thread without lock_ held;
  // it must not call Stop, which would have the thread join itself.
  drew_ = true;
  if (options_.drew) options_.drew(board);
}

// May be called repeatedly and after a partial Start, since each part is checked and then cleared.
// The thread is joined first because Run uses the engine. Notify is deleted after the engine has
// been destroyed and released, as the engine was given a pointer to it.
void DemoWhiteboardUser::Stop() {
  {
    std::lock_guard<std::mutex> g(lock_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (wb_ != nullptr) {
    wb_->Destroy();
    wb_->Release();
    wb_ = nullptr;
  }
  delete notify_;
  notify_ = nullptr;
  // The file manager and the session manager were handed to the engine in Initialize, so they go
  // after it.
  if (files_ != nullptr) files_->Release();
  files_ = nullptr;
  if (sessions_ != nullptr) servers::sessionhost::StopSessionManager(sessions_);
  sessions_ = nullptr;
}

}  // namespace demo
