#include "host/roomwhiteboard.h"

#include <utility>

#include "bridge/multiwboperateadaptor.h"
#include "host/oneline.h"
#include "platform/mainloop.h"

namespace host {

namespace {

// The whiteboard's object type codes.
enum WhiteboardType : int64_t {
  kBeeLine = 1,
  kArrow = 2,
  kPencil = 3,
  kMaskPencil = 4,
  kRect = 5,
  kRoundRect = 6,
  kEllipse = 7,
  kText = 8,
  kHand = 9,
  kPicture = 10,
  kPoint = 11,
  kLine = 12,
  kPlane = 13,
};

std::string Board(uint32_t wbId) { return "whiteboard: board " + std::to_string(wbId); }

}  // namespace

// The receiver of the whiteboard's events (on the whiteboard's thread).
class RoomWhiteboard::Events final : public bridge::MultiWBOperateDelegate {
 public:
  explicit Events(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  void OnConnectFail() override { Post("whiteboard: the whiteboard server cannot be reached"); }
  void OnLoginRep(int32_t result) override {
    if (result == 0) return Post("whiteboard: connected");
    Post("whiteboard: login refused (code " + std::to_string(static_cast<uint32_t>(result)) + ")");
  }
  void OnLogout(uint32_t) override { Post("whiteboard: disconnected"); }
  void OnGetDocRep() override { Post("whiteboard: document loaded"); }
  void OnCloseAllWB() override { Post("whiteboard: every board closed"); }
  bool OnAddWB(uint32_t wbId, const std::string& name, int32_t) override {
    Post(Board(wbId) + " \"" + OneLine(name) + "\" opened");
    return true;
  }
  void OnActiveWB(uint32_t wbId) override { Post(Board(wbId) + " is the active one"); }
  void OnCloseWB(uint32_t wbId) override { Post(Board(wbId) + " closed"); }
  void OnSetCurZoom(uint32_t wbId, int32_t zoom) override {
    Post(Board(wbId) + " zoom " + std::to_string(zoom) + "%");
  }
  void OnSetRotateAngle(uint32_t wbId, int32_t angle) override {
    Post(Board(wbId) + " turned to " + std::to_string(angle) + " degrees");
  }
  void OnSetCurPage(uint32_t wbId, int32_t page) override { Post(Board(wbId) + " page " + std::to_string(page)); }
  void OnAddWBObject(uint32_t wbId, int32_t page, std::shared_ptr<bridge::WBGraphicsObj> obj) override {
    if (obj == nullptr) return;
    std::string line = Board(wbId) + " page " + std::to_string(page) + ": " + TypeName(obj->m_obj_type) + " " +
                       std::to_string(obj->m_id) + " added";
    if (const auto* text = dynamic_cast<const bridge::WBTextGraphics*>(obj.get()))
      line += " \"" + OneLine(text->m_text) + "\"";
    Post(std::move(line));
  }
  void OnModifyWBObject(uint32_t wbId, int32_t page, std::shared_ptr<bridge::WBGraphicsObj> obj) override {
    if (obj == nullptr) return;
    Post(Board(wbId) + " page " + std::to_string(page) + ": " + TypeName(obj->m_obj_type) + " " +
         std::to_string(obj->m_id) + " changed");
  }
  void OnRemoveWBObject(uint32_t wbId, int32_t page, uint32_t objId) override {
    Post(Board(wbId) + " page " + std::to_string(page) + ": object " + std::to_string(objId) + " removed");
  }

 private:
  void Post(std::string line) {
    // The copy of the shared part keeps it alive for the post; the flag is
    // read on the main thread only.
    platform::MainLoop::Main().Post([shared = shared_, line = std::move(line)] {
      if (!shared->muted) shared->out(line);
    });
  }

  std::shared_ptr<Shared> shared_;
};

RoomWhiteboard::RoomWhiteboard(Print out, Print err)
    : shared_(std::make_shared<Shared>()), events_(std::make_shared<Events>(shared_)) {
  shared_->out = std::move(out);
  shared_->err = std::move(err);
}

RoomWhiteboard::~RoomWhiteboard() { Mute(); }

bool RoomWhiteboard::Start() {
  if (!adaptor_) adaptor_ = std::make_unique<bridge::MultiWBOperateAdaptor>(events_);
  return bridge::MultiWBOperateAdaptor::whiteBoard() != nullptr;
}

void RoomWhiteboard::Mute() {
  shared_->muted = true;
  Stop();
}

void RoomWhiteboard::Stop() { adaptor_.reset(); }

const char* RoomWhiteboard::TypeName(int64_t type) {
  switch (type) {
    case kBeeLine:
    case kLine:
      return "line";
    case kArrow:
      return "arrow";
    case kPencil:
      return "pencil stroke";
    case kMaskPencil:
      return "highlighter stroke";
    case kRect:
      return "rectangle";
    case kRoundRect:
      return "rounded rectangle";
    case kEllipse:
      return "ellipse";
    case kText:
      return "text";
    case kHand:
      return "hand";
    case kPicture:
      return "picture";
    case kPoint:
      return "point";
    case kPlane:
      return "plane";
    default:
      return "object";
  }
}

}  // namespace host
