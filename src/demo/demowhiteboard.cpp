#include "demo/demowhiteboard.h"

#include <chrono>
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

// Only the document's arrival matters to the participant.
class DemoWhiteboardUser::Notify final : public WBNotifyIgnoringAll {
 public:
  explicit Notify(DemoWhiteboardUser* owner) : owner_(owner) {}
  void OnConnectFail() override { owner_->SetError("cannot reach the whiteboard server"); }
  void OnLoginRep(uint32_t result) override {
    if (result != 0) owner_->SetError("whiteboard login refused (code " + std::to_string(result) + ")");
  }
  void OnGetDocRep() override {
    {
      std::lock_guard<std::mutex> g(owner_->lock_);
      owner_->docLoaded_ = true;
    }
    owner_->wake_.notify_all();
  }

 private:
  DemoWhiteboardUser* owner_;
};

DemoWhiteboardUser::DemoWhiteboardUser(IComponentFactory* factory) : factory_(factory) {}

DemoWhiteboardUser::~DemoWhiteboardUser() { Stop(); }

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

bool DemoWhiteboardUser::Start(const Options& options) {
  Stop();
  options_ = options;
  stop_ = false;
  docLoaded_ = false;
  error_.clear();
  drew_ = false;
  sessions_ = servers::sessionhost::StartSessionManager(factory_);
  HRESULT hr = E_FAIL;
  void* out = nullptr;
  if (auto* unknown = IMultiWhiteBoardImp::CreateInstance(nullptr, factory_, &hr)) {
    unknown->NonDelegatingAddRef();
    unknown->NonDelegatingQueryInterface(IID_IWMultiWhiteBoard, &out);
    unknown->NonDelegatingRelease();
    wb_ = static_cast<IWMultiWhiteBoard*>(out);
  }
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

void DemoWhiteboardUser::Run() {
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
    for (uint32_t waited = 0; waited < kStepLimitMs && !stop_ && core != nullptr &&
                              core->GetAccessMode() != WB_ACCESS_ALL;
         waited += 10)
      wake_.wait_for(l, std::chrono::milliseconds(10));
    if (stop_) return;
  }
  if (core == nullptr || core->GetAccessMode() != WB_ACCESS_ALL) return SetError("the whiteboard rights did not apply");
  const uint32_t board = wb_->Open(options_.boardName.c_str(), nullptr, 0);
  if (board <= 1) return SetError("the board did not open");
  WBGraphicsObj* rect = CreateGraphicsObj(kWBTypeRect);
  SetRectPoints(rect, WBRect{40, 40, 240, 140});
  auto* stroke = static_cast<WBPointGraphics*>(CreateGraphicsObj(kWBTypePencil));
  stroke->points = {{60, 200}, {90, 230}, {120, 210}, {150, 240}, {180, 220}};
  auto* arrow = static_cast<WBPointGraphics*>(CreateGraphicsObj(kWBTypeArrow));
  arrow->points = {{260, 90}, {360, 90}};
  WBGraphicsObj* text = CreateGraphicsObj(kWBTypeText);
  SetRectPoints(text, WBRect{60, 60, 220, 90});
  static_cast<WBTextGraphics*>(text)->text = "Hello from Bob";
  bool ok = true;
  for (WBGraphicsObj* obj : std::vector<WBGraphicsObj*>{rect, stroke, arrow, text})
    ok = wb_->AddObject(board, 1, obj) == S_OK && ok;
  if (!ok) return SetError("a drawing was refused");
  drew_ = true;
}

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
  if (files_ != nullptr) files_->Release();
  files_ = nullptr;
  if (sessions_ != nullptr) servers::sessionhost::StopSessionManager(sessions_);
  sessions_ = nullptr;
}

}  // namespace demo
