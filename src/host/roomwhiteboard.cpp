/*
 * Reports what happens on a room's whiteboards as text lines, and draws or erases on them by
 * command. Start takes the data area service, subscribes to its signals and only then has the
 * whiteboard created. The handlers may run on another thread, so they post their lines, and the
 * current board and page, to the main loop. There these reach the Shared state, from which Command
 * learns where to draw. Mute silences lines still waiting, and Stop ends the service.
 */
#include "host/roomwhiteboard.h"

#include <utility>

#include "bridge/multiwboperateadaptor.h"
#include "host/oneline.h"
#include "platform/mainloop.h"
#include "services/dataareaservice.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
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

// "whiteboard: board N page P: rectangle ID added", a text with its words.
std::string AddedLine(uint32_t wbId, int32_t page, const bridge::WBGraphicsObj& obj) {
  std::string line = Board(wbId) + " page " + std::to_string(page) + ": " + RoomWhiteboard::TypeName(obj.m_obj_type) +
                     " " + std::to_string(obj.m_id) + " added";
  // The cast gives null for an object that is not a text, and the line then ends at "added".
  if (const auto* text = dynamic_cast<const bridge::WBTextGraphics*>(&obj)) line += " \"" + OneLine(text->m_text) + "\"";
  return line;
}

}  // namespace

// The printers live in Shared rather than in this object, because tasks posted to the main loop
// may run after it is gone.
RoomWhiteboard::RoomWhiteboard(Print out, Print err) : shared_(std::make_shared<Shared>()) {
  shared_->out = std::move(out);
  shared_->err = std::move(err);
}

RoomWhiteboard::~RoomWhiteboard() { Mute(); }

// May be called again: while the service is held, nothing is subscribed twice, and the result just
// tells whether the whiteboard exists by now. After Stop it starts afresh.
bool RoomWhiteboard::Start() {
  if (!service_) {
    service_ = services::DataAreaService::instance();
    // Comes before wbOperater, so that events brought by the whiteboard's creation already find
    // their handlers.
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
  // Weak, so that a waiting task does not keep Shared alive; once the owner is gone, lock gives
  // null and the line is dropped.
  std::weak_ptr<Shared> weak = shared_;
  auto post = [weak](std::string line) {
    platform::MainLoop::Main().Post([weak, line = std::move(line)] {
      auto shared = weak.lock();
      // Tested when the task runs, not when it is posted, so Mute also stops lines already in the
      // queue.
      if (shared && !shared->muted) shared->out(line);
    });
  };
  services::DataAreaService& s = *service_;
  using platform::reactive::Unit;
  subs_.push_back(s.signalConnectFail.Subscribe(
      [post](const Unit&) { post("whiteboard: the whiteboard server cannot be reached"); }));
  subs_.push_back(s.signalLoginRep.Subscribe([post](const int32_t& result) {
    // The code is shown unsigned, so a result of -1 reads as 4294967295.
    post(result == 0 ? std::string("whiteboard: connected")
                     : "whiteboard: login refused (code " + std::to_string(static_cast<uint32_t>(result)) + ")");
  }));
  subs_.push_back(s.signalLogout.Subscribe([post](const Unit&) { post("whiteboard: disconnected"); }));
  subs_.push_back(s.signalGetDocRep.Subscribe([post](const Unit&) { post("whiteboard: document loaded"); }));
  subs_.push_back(s.signalCloseAllWB.Subscribe([post](const Unit&) { post("whiteboard: every board closed"); }));
  // The board drawn on: the one made active last, else the one opened last.
  auto follow = [weak](uint32_t wbId, bool active) {
    platform::MainLoop::Main().Post([weak, wbId, active] {
      auto shared = weak.lock();
      if (!shared) return;
      if (active || shared->board == 0) shared->board = wbId;
    });
  };
  subs_.push_back(s.signalAddWB.Subscribe([post, follow](const std::tuple<uint32_t, std::string, int32_t>& e) {
    follow(std::get<0>(e), false);
    post(Board(std::get<0>(e)) + " \"" + OneLine(std::get<1>(e)) + "\" opened");
  }));
  subs_.push_back(s.signalActiveWB.Subscribe([post, follow](const uint32_t& wbId) {
    follow(wbId, true);
    post(Board(wbId) + " is the active one");
  }));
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
  subs_.push_back(s.signalSetCurPage.Subscribe([post, weak](const std::tuple<uint32_t, int32_t>& e) {
    const uint32_t wbId = std::get<0>(e);
    const int32_t page = std::get<1>(e);
    // pages is changed only in main loop tasks, like board, so the handler posts the write instead
    // of making it on the signal's thread.
    platform::MainLoop::Main().Post([weak, wbId, page] {
      if (auto shared = weak.lock()) shared->pages[wbId] = page;
    });
    post(Board(wbId) + " page " + std::to_string(page));
  }));
  // A board that came with the room's document (one opened before this
  // session joined) brings the objects drawn on it so far in its data, not
  // one by one: they are told after its line, page by page, in the order
  // drawn, as if drawn now. Those drawn later come one by one.
  subs_.push_back(s.signalInitWB.Subscribe([post](const std::tuple<uint32_t, std::shared_ptr<bridge::WBData>>& e) {
    const auto& [wbId, data] = e;
    if (data == nullptr) return;
    const auto& pages = data->m_document.m_page_vector;
    for (size_t i = 0; i < pages.size(); ++i) {
      if (pages[i] == nullptr) continue;
      // A page without a usable index takes its place in the list: the third one (i = 2) is told
      // as page 3.
      const int32_t page = pages[i]->m_page_index >= 1 ? pages[i]->m_page_index : static_cast<int32_t>(i + 1);
      for (const auto& obj : pages[i]->m_graphicsobj_list)
        if (obj != nullptr) post(AddedLine(wbId, page, *obj));
    }
  }));
  subs_.push_back(s.signalAddWBObject.Subscribe([post](const Graphics& e) {
    const auto& [wbId, page, obj] = e;
    if (obj != nullptr) post(AddedLine(wbId, page, *obj));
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

// Reads pairs parted by spaces: "10,-5 3,4" gives (10, -5) and (3, 4). Empty text is refused.
// After a false return, points may still hold the pairs read before the bad one, so it must not be
// used then.
bool RoomWhiteboard::ParsePoints(const std::string& text, std::vector<std::pair<int32_t, int32_t>>* points) {
  points->clear();
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && text[at] == ' ') ++at;
    if (at == text.size()) break;
    // For the last pair find gives npos, and min turns that into the end of the text.
    const size_t end = std::min(text.find(' ', at), text.size());
    const std::string pair = text.substr(at, end - at);
    at = end;
    const size_t comma = pair.find(',');
    if (comma == std::string::npos) return false;
    int32_t xy[2] = {0, 0};
    // Cut at the first comma only; in "1,2,3" the second part is "2,3", whose comma is no digit,
    // so the pair is refused.
    const std::string parts[2] = {pair.substr(0, comma), pair.substr(comma + 1)};
    for (int i = 0; i < 2; ++i) {
      const std::string& p = parts[i];
      size_t d = p.size() > 0 && p[0] == '-' ? 1 : 0;
      // Refuses an empty part and a lone "-". With at most six digits v stays at 999999 or less,
      // so it cannot overflow before the range check below.
      if (d == p.size() || p.size() - d > 6) return false;
      int32_t v = 0;
      for (; d < p.size(); ++d) {
        if (p[d] < '0' || p[d] > '9') return false;
        v = v * 10 + (p[d] - '0');
      }
      if (v > kMaxCoordinate) return false;
      xy[i] = p[0] == '-' ? -v : v;
    }
    // Tested before adding, so exactly kMaxDrawPoints points are still accepted.
    if (points->size() == kMaxDrawPoints) return false;
    points->emplace_back(xy[0], xy[1]);
  }
  return !points->empty();
}

// True means the line was "/draw" or "/erase", even if it was refused with an error. Both need a
// whiteboard and a current board before their arguments are read.
bool RoomWhiteboard::Command(const std::string& line) {
  const bool draw = line == "/draw" || line.rfind("/draw ", 0) == 0;
  const bool erase = line == "/erase" || line.rfind("/erase ", 0) == 0;
  if (!draw && !erase) return false;
  auto& err = shared_->err;
  auto& out = shared_->out;
  // service_ is empty before Start and after Stop, and both cases end in the same message.
  bridge::MultiWBOperateAdaptor* wb = service_ ? service_->wbOperater() : nullptr;
  if (wb == nullptr || bridge::MultiWBOperateAdaptor::whiteBoard() == nullptr) {
    err("whiteboard: the room has no whiteboard");
    return true;
  }
  const uint32_t board = shared_->board;
  if (board == 0) {
    err("whiteboard: no board is open to draw on");
    return true;
  }
  auto page = shared_->pages.find(board);
  // Page 1 stands in until a page signal has come for this board, or if the page it gave is below
  // 1.
  const int32_t onPage = page != shared_->pages.end() && page->second >= 1 ? page->second : 1;
  const std::string where = Board(board) + " page " + std::to_string(onPage) + ": ";
  if (draw) {
    std::vector<std::pair<int32_t, int32_t>> points;
    if (!ParsePoints(line.size() > 6 ? line.substr(6) : std::string(), &points)) {
      err("whiteboard: \"/draw X,Y X,Y ...\" takes 1 to " + std::to_string(kMaxDrawPoints) +
          " points of whole numbers from -" + std::to_string(kMaxCoordinate) + " to " +
          std::to_string(kMaxCoordinate));
      return true;
    }
    bridge::WBPencilGraphics stroke;
    stroke.m_obj_type = kPencil;
    stroke.m_point_width = 6;
    stroke.m_point_color = bridge::Color{0, 0, 0, 1};
    // The stroke carries its points as text, such as "{10, -5}".
    for (const auto& [x, y] : points)
      stroke.m_point.push_back("{" + std::to_string(x) + ", " + std::to_string(y) + "}");
    wb->addObject(board, onPage, &stroke);
    // The id is read back from the stroke after addObject, and one still at 0 counts as not sent.
    // The printed id is the one "/erase" takes.
    if (stroke.m_id == 0) {
      err("whiteboard: the stroke was not sent");
      return true;
    }
    out(where + "pencil stroke " + std::to_string(stroke.m_id) + " sent (" + std::to_string(points.size()) +
        (points.size() == 1 ? " point)" : " points)"));
    return true;
  }
  const std::string arg = line.size() > 7 ? line.substr(7) : std::string();
  char* end = nullptr;
  errno = 0;
  const unsigned long id = std::strtoul(arg.c_str(), &end, 10);
  // strtoul would accept "-1" and wrap it to a large number, hence the test on the sign. "12a"
  // fails on *end, and the upper limit keeps the id within 32 bits.
  if (arg.empty() || arg[0] == '-' || errno != 0 || end == nullptr || *end != 0 || id == 0 || id > 0xFFFFFFFFul) {
    err("whiteboard: \"/erase ID\" takes the id of an object on the board (as its line gives it)");
    return true;
  }
  // The casts keep the id's 32 bits, so one above 2147483647 is passed as a negative number:
  // 4294967295 goes as -1.
  wb->delObject(board, onPage, static_cast<int32_t>(static_cast<uint32_t>(id)));
  out(where + "object " + std::to_string(id) + " erased");
  return true;
}

// A presenter gets the full mask whatever the other two are. Otherwise the chair alone gives 4,
// marking alone 1, both 5 and neither 0. Without a service the call is dropped, not remembered, so
// it has to come after Start.
void RoomWhiteboard::SetRights(bool presenter, bool chair, bool mayMark) {
  if (!service_) return;
  const uint32_t mode = presenter ? 0xFFFFu : (chair ? 4u : 0u) + (mayMark ? 1u : 0u);
  if (bridge::MultiWBOperateAdaptor* wb = service_->wbOperater()) wb->setAccessMode(mode);
}

// The flag goes up before Stop, so neither the lines still queued nor those that the ending posts
// are printed. Stop called on its own leaves queued lines to come out.
void RoomWhiteboard::Mute() {
  shared_->muted = true;
  Stop();
}

void RoomWhiteboard::Stop() {
  // The subscriptions go first, so that destroying the service reports nothing through them.
  subs_.clear();
  if (!service_) return;
  // Ending the service lets its adaptor go and destroys the whiteboards.
  std::shared_ptr<services::DataAreaService> service = std::move(service_);
  // The move has already emptied service_, so a second Stop returns early and Command finds no
  // whiteboard from here on.
  service->destroy();
}

// Two codes share the word "line", and an unknown one reads as "object", so a caller gets a
// printable word for any code. The results are string literals, which nobody has to free.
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
