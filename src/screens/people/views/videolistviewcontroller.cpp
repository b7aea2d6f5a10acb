/*
 * Shows one user's cameras as a scrolling table inside an alert, and keeps at most one such list
 * registered for the static calls. Open fills in the user, cameras and sender, builds the table
 * and presents it; CamerasChanged and UserLeft then find it through the weak pointer and act only
 * if the user id matches. New cameras pass through setCameras, which resizes the table and then
 * reuses its cells, while an empty map closes the list. Taps travel from a cell through the list's
 * own sender.
 */
#include "screens/people/views/videolistviewcontroller.h"

#include <QPalette>
#include <QScrollArea>
#include <QScrollBar>

#include <cmath>
#include <utility>

namespace people::views {

namespace {

// Weak: the presentation holds the open list; a closed one goes.
std::weak_ptr<VideoListViewController>& CameraListShared() {
  static std::weak_ptr<VideoListViewController> list;
  return list;
}

int CameraListPixels(double points) { return static_cast<int>(std::lround(points)); }

}  // namespace

VideoListViewController::VideoListViewController(const std::string& title)
    : AlertController(title, "", platform::ui::AlertStyle::Alert) {}

VideoListViewController::~VideoListViewController() = default;

void VideoListViewController::initTableView() {
  if (content_) return;
  const double height = people::CameraListHeight(currentVideoMap.size());
  const int w = contentWidth();
  content_ = new QWidget;
  content_->setObjectName("cameraListContent");
  table_ = new QScrollArea(content_);
  table_->setObjectName("cameraTable");
  table_->setFrameShape(QFrame::NoFrame);
  table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  table_->setWidgetResizable(false);
  // White rows on the alert's white box.
  QPalette white = table_->palette();
  white.setColor(QPalette::Window, Qt::white);
  table_->setPalette(white);
  table_->viewport()->setAutoFillBackground(true);
  table_->viewport()->setPalette(white);
  // A slim bar at the right edge, beside the rows rather than over their
  // buttons.
  table_->verticalScrollBar()->setStyleSheet(
      "QScrollBar:vertical{width:4px;background:transparent;margin:2px 0 2px 0;}"
      "QScrollBar::handle:vertical{background:rgba(0,0,0,0.35);border-radius:2px;min-height:20px;}"
      "QScrollBar::add-line:vertical,QScrollBar::sub-line:vertical{height:0;}"
      "QScrollBar::add-page:vertical,QScrollBar::sub-page:vertical{background:transparent;}");
  rows_ = new QWidget;
  rows_->setObjectName("cameraRows");
  rows_->setAutoFillBackground(true);
  rows_->setPalette(white);
  table_->setWidget(rows_);
  // The hairline over the rows, in the table.
  hairline_ = new QWidget(rows_);
  hairline_->setObjectName("cameraHairline");
  hairline_->setAutoFillBackground(true);
  QPalette pal = hairline_->palette();
  pal.setColor(QPalette::Window,
               QColor(people::kCameraHairlineRgb[0], people::kCameraHairlineRgb[1], people::kCameraHairlineRgb[2]));
  hairline_->setPalette(pal);
  setContentView(content_, QSize(w, CameraListPixels(height)));
  Resize(height, people::kCameraTableTop);
  // Resize has to come before this, because reloadData compares the rows with table_->height().
  reloadData();
}

void VideoListViewController::Resize(double height, double top) {
  tableHeight_ = height;
  const int w = contentWidth();
  setPreferredContentSize(QSize(w, CameraListPixels(height)));
  table_->setGeometry(0, CameraListPixels(top), w, CameraListPixels(height));
}

std::vector<VideoDeviceCell*> VideoListViewController::cells() const { return cells_; }

void VideoListViewController::reloadData() {
  if (!rows_) return;
  const std::vector<people::CameraRow> rows = people::CameraRows(currentVideoMap);
  // Cells are reused by position: extra ones go from the end, absent ones are appended, and the
  // rest are refilled below. With 3 cells and 1 row, the last two are deleted.
  while (cells_.size() > rows.size()) {
    delete cells_.back();
    cells_.pop_back();
  }
  while (cells_.size() < rows.size()) {
    auto* cell = new VideoDeviceCell(rows_);
    cells_.push_back(cell);
  }
  // The row height is rounded once and then multiplied, so neighbouring cells meet without gaps or
  // overlap.
  const int rowH = CameraListPixels(people::kCameraRowHeight);
  const bool scrolls = static_cast<int>(rows.size()) * rowH > table_->height();
  const int w = contentWidth() - (scrolls ? table_->verticalScrollBar()->sizeHint().width() : 0);
  for (size_t i = 0; i < rows.size(); ++i) {
    VideoDeviceCell* cell = cells_[i];
    cell->setRow(rows[i], static_cast<int64_t>(userId));
    // The list's sender is looked up at the time of the tap, so a list without one ignores it.
    cell->setSender([this](uint64_t user, uint8_t channel, uint8_t state) {
      if (sender) sender(user, channel, state);
    });
    cell->setGeometry(0, static_cast<int>(i) * rowH, w, rowH);
    cell->show();
  }
  // Room for the scroll bar only when the rows do not fit.
  rows_->resize(w, std::max(1, static_cast<int>(rows.size()) * rowH));
  hairline_->setGeometry(0, 1, w, 1);
  // A new child widget lies above its older siblings, so cells added in this pass would cover the
  // hairline.
  hairline_->raise();
}

void VideoListViewController::setCameras(const bridge::VideoChannelMap& cameras) {
  if (cameras.empty()) {
    // The presentation may hold the last strong reference and drop it while closing; keep makes
    // this object outlive the call.
    auto keep = shared_from_this();
    Forget(this);
    dismissViewController(true);
    return;
  }
  currentVideoMap = cameras;
  // Before initTableView has run, storing the map is enough: the table is built from it later.
  if (!table_) return;
  Resize(people::CameraListHeight(cameras.size()), 0);
  reloadData();
}

std::shared_ptr<VideoListViewController> VideoListViewController::Open(platform::ui::ViewController* presenter,
                                                                       const std::string& title, uint64_t userId,
                                                                       const bridge::VideoChannelMap& cameras,
                                                                       CameraStateSender sender,
                                                                       const std::string& confirmTitle) {
  if (!presenter) return nullptr;
  if (auto old = CameraListShared().lock()) {
    // The old list is unregistered before it closes, so nothing triggered by the closing can find
    // it through Shared().
    CameraListShared().reset();
    if (old->presentingViewController()) old->dismissViewController(false);
  }
  auto list = std::make_shared<VideoListViewController>(title);
  // The user id and the map must be in place before initTableView, which counts the cameras and
  // fills the cells.
  list->userId = userId;
  list->currentVideoMap = cameras;
  list->sender = std::move(sender);
  list->initTableView();
  VideoListViewController* raw = list.get();
  // The action belongs to the list, so it captures a raw pointer; a shared_ptr would make the list
  // keep itself alive.
  list->addAction({confirmTitle, platform::ui::AlertActionStyle::Default,
                   [raw](const platform::ui::AlertAction&) { Forget(raw); }});
  CameraListShared() = list;
  AlertController::Show(presenter, list, true);
  return list;
}

std::shared_ptr<VideoListViewController> VideoListViewController::Shared() { return CameraListShared().lock(); }

void VideoListViewController::Forget(const VideoListViewController* list) {
  // The comparison matters when a replaced list reports its closing late: it must not unregister
  // the list opened after it.
  if (CameraListShared().lock().get() == list) CameraListShared().reset();
}

void VideoListViewController::CamerasChanged(uint64_t userId, const bridge::VideoChannelMap& cameras) {
  auto list = CameraListShared().lock();
  if (list && list->userId == userId) list->setCameras(cameras);
}

void VideoListViewController::UserLeft(uint64_t userId) {
  auto list = CameraListShared().lock();
  if (!list || list->userId != userId) return;
  CameraListShared().reset();
  list->dismissViewController(false);
}

}  // namespace people::views
