#include "host/roomwhiteboard.h"

#include <utility>

#include "bridge/multiwboperateadaptor.h"
#include "host/oneline.h"
#include "platform/mainloop.h"
#include "services/dataareaservice.h"

#include <optional>
#include <tuple>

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

RoomWhiteboard::RoomWhiteboard(Print out, Print err) : shared_(std::make_shared<Shared>()) {
  shared_->out = std::move(out);
  shared_->err = std::move(err);
}

RoomWhiteboard::~RoomWhiteboard() { Mute(); }

bool RoomWhiteboard::Start() {
  if (!service_) {
    service_ = services::DataAreaService::instance();
    Subscribe();
    // The service's adaptor has the room create the whiteboard, with the
    // service as the receiver of its events.
    service_->wbOperater();
  }
  return bridge::MultiWBOperateAdaptor::whiteBoard() != nullptr;
}

// Each subject's values become lines, delivered on the main loop (most are
// sent on the whiteboard's own thread).
void RoomWhiteboard::Subscribe() {
  using Graphics = std::tuple<uint32_t, int32_t, std::shared_ptr<bridge::WBGraphicsObj>>;
  std::weak_ptr<Shared> weak = shared_;
  auto post = [weak](std::string line) {
    platform::MainLoop::Main().Post([weak, line = std::move(line)] {
      auto shared = weak.lock();
      if (shared && !shared->muted) shared->out(line);
    });
  };
  services::DataAreaService& s = *service_;
  using platform::reactive::Unit;
  subs_.push_back(s.signalConnectFail.Subscribe(
      [post](const Unit&) { post("whiteboard: the whiteboard server cannot be reached"); }));
  subs_.push_back(s.signalLoginRep.Subscribe([post](const int32_t& result) {
    post(result == 0 ? std::string("whiteboard: connected")
                     : "whiteboard: login refused (code " + std::to_string(static_cast<uint32_t>(result)) + ")");
  }));
  subs_.push_back(s.signalLogout.Subscribe([post](const Unit&) { post("whiteboard: disconnected"); }));
  subs_.push_back(s.signalGetDocRep.Subscribe([post](const Unit&) { post("whiteboard: document loaded"); }));
  subs_.push_back(s.signalCloseAllWB.Subscribe([post](const Unit&) { post("whiteboard: every board closed"); }));
  subs_.push_back(s.signalAddWB.Subscribe([post](const std::tuple<uint32_t, std::string, int32_t>& e) {
    post(Board(std::get<0>(e)) + " \"" + OneLine(std::get<1>(e)) + "\" opened");
  }));
  subs_.push_back(s.signalActiveWB.Subscribe([post](const uint32_t& wbId) { post(Board(wbId) + " is the active one"); }));
  // A closed board is one the service offers to save.
  subs_.push_back(s.signalSaveWhiteBoard.Subscribe([post](const uint32_t& wbId) { post(Board(wbId) + " closed"); }));
  subs_.push_back(s.signalSetCurZoom.Subscribe([post](const std::tuple<uint32_t, int32_t>& e) {
    post(Board(std::get<0>(e)) + " zoom " + std::to_string(std::get<1>(e)) + "%");
  }));
  subs_.push_back(s.signalSetRotateAngle.Subscribe(
      [post](const std::optional<std::tuple<uint32_t, int32_t>>& e) {
        // The latest angle comes first on subscribing: none yet is no news.
        if (!e) return;
        post(Board(std::get<0>(*e)) + " turned to " + std::to_string(std::get<1>(*e)) + " degrees");
      }));
  subs_.push_back(s.signalSetCurPage.Subscribe([post](const std::tuple<uint32_t, int32_t>& e) {
    post(Board(std::get<0>(e)) + " page " + std::to_string(std::get<1>(e)));
  }));
  subs_.push_back(s.signalAddWBObject.Subscribe([post](const Graphics& e) {
    const auto& [wbId, page, obj] = e;
    if (obj == nullptr) return;
    std::string line = Board(wbId) + " page " + std::to_string(page) + ": " + TypeName(obj->m_obj_type) + " " +
                       std::to_string(obj->m_id) + " added";
    if (const auto* text = dynamic_cast<const bridge::WBTextGraphics*>(obj.get()))
      line += " \"" + OneLine(text->m_text) + "\"";
    post(std::move(line));
  }));
  subs_.push_back(s.signalModifyWBObject.Subscribe([post](const Graphics& e) {
    const auto& [wbId, page, obj] = e;
    if (obj == nullptr) return;
    post(Board(wbId) + " page " + std::to_string(page) + ": " + TypeName(obj->m_obj_type) + " " +
         std::to_string(obj->m_id) + " changed");
  }));
  subs_.push_back(s.signalRemoveWBObject.Subscribe([post](const std::tuple<uint32_t, int32_t, uint32_t>& e) {
    post(Board(std::get<0>(e)) + " page " + std::to_string(std::get<1>(e)) + ": object " +
         std::to_string(std::get<2>(e)) + " removed");
  }));
}

void RoomWhiteboard::Mute() {
  shared_->muted = true;
  Stop();
}

void RoomWhiteboard::Stop() {
  subs_.clear();
  if (!service_) return;
  // Ending the service lets its adaptor go and destroys the whiteboards.
  std::shared_ptr<services::DataAreaService> service = std::move(service_);
  service->destroy();
}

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
