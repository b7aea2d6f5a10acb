#include "host/roomwhiteboard.h"

#include <utility>

#include "platform/mainloop.h"

namespace host {

namespace {

std::string Board(uint32_t wbId) { return "whiteboard: board " + std::to_string(wbId); }

std::string OneLine(const char* text) {
  std::string s = text != nullptr ? text : "";
  for (char& c : s) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  return s;
}

}  // namespace

RoomWhiteboard::RoomWhiteboard(Print out, Print err) : shared_(std::make_shared<Shared>()) {
  shared_->out = std::move(out);
  shared_->err = std::move(err);
}

RoomWhiteboard::~RoomWhiteboard() { Mute(); }

void RoomWhiteboard::Mute() { shared_->muted = true; }

void RoomWhiteboard::Post(std::string line, bool error) {
  // The copy of the shared part keeps it alive for the post; the flag is
  // read on the main thread only.
  platform::MainLoop::Main().Post([shared = shared_, line = std::move(line), error] {
    if (shared->muted) return;
    (error ? shared->err : shared->out)(line);
  });
}

const char* RoomWhiteboard::TypeName(uint32_t type) {
  switch (type) {
    case multiwhiteboard::kWBTypeBeeLine:
    case multiwhiteboard::kWBTypeLine:
      return "line";
    case multiwhiteboard::kWBTypeArrow:
      return "arrow";
    case multiwhiteboard::kWBTypePencil:
      return "pencil stroke";
    case multiwhiteboard::kWBTypeMaskPencil:
      return "highlighter stroke";
    case multiwhiteboard::kWBTypeRect:
      return "rectangle";
    case multiwhiteboard::kWBTypeRoundRect:
      return "rounded rectangle";
    case multiwhiteboard::kWBTypeEllipse:
      return "ellipse";
    case multiwhiteboard::kWBTypeText:
      return "text";
    case multiwhiteboard::kWBTypeHand:
      return "hand";
    case multiwhiteboard::kWBTypePicture:
      return "picture";
    case multiwhiteboard::kWBTypePoint:
      return "point";
    case multiwhiteboard::kWBTypePlane:
      return "plane";
    default:
      return "object";
  }
}

void RoomWhiteboard::OnConnectFail() { Post("whiteboard: the whiteboard server cannot be reached"); }

void RoomWhiteboard::OnLoginRep(uint32_t result) {
  if (result == 0) return Post("whiteboard: connected");
  Post("whiteboard: login refused (code " + std::to_string(result) + ")");
}

void RoomWhiteboard::OnLogout(uint32_t) { Post("whiteboard: disconnected"); }

void RoomWhiteboard::OnGetDocRep() { Post("whiteboard: document loaded"); }

void RoomWhiteboard::OnCloseAllWB() { Post("whiteboard: every board closed"); }

void RoomWhiteboard::OnAddWB(uint32_t wbId, const char* name, uint32_t) {
  Post(Board(wbId) + " \"" + OneLine(name) + "\" opened");
}

void RoomWhiteboard::OnActiveWB(uint32_t wbId) { Post(Board(wbId) + " is the active one"); }

void RoomWhiteboard::OnCloseWB(uint32_t wbId) { Post(Board(wbId) + " closed"); }

void RoomWhiteboard::OnSetCurZoom(uint32_t wbId, int32_t zoom) {
  Post(Board(wbId) + " zoom " + std::to_string(zoom) + "%");
}

void RoomWhiteboard::OnSetRotateAngle(uint32_t wbId, int32_t angle) {
  Post(Board(wbId) + " turned to " + std::to_string(angle) + " degrees");
}

void RoomWhiteboard::OnSetCurPage(uint32_t wbId, int32_t page) {
  Post(Board(wbId) + " page " + std::to_string(page));
}

void RoomWhiteboard::OnAddWBObject(uint32_t wbId, int32_t page, const multiwhiteboard::WBGraphicsObj* obj) {
  if (obj == nullptr) return;
  std::string line = Board(wbId) + " page " + std::to_string(page) + ": " + TypeName(obj->type) + " " +
                     std::to_string(obj->id) + " added";
  if (obj->type == multiwhiteboard::kWBTypeText)
    line += " \"" + OneLine(static_cast<const multiwhiteboard::WBTextGraphics*>(obj)->text.c_str()) + "\"";
  Post(std::move(line));
}

void RoomWhiteboard::OnModifyWBObject(uint32_t wbId, int32_t page, const multiwhiteboard::WBGraphicsObj* obj) {
  if (obj == nullptr) return;
  Post(Board(wbId) + " page " + std::to_string(page) + ": " + TypeName(obj->type) + " " + std::to_string(obj->id) +
       " changed");
}

void RoomWhiteboard::OnRemoveWBObject(uint32_t wbId, int32_t page, uint32_t objId) {
  Post(Board(wbId) + " page " + std::to_string(page) + ": object " + std::to_string(objId) + " removed");
}

}  // namespace host
