#include "screens/room/views/singlevideoview.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QStyle>
#include <QTimer>
#include <utility>

#include "platform/ui/uikit.h"
#include "platform/ui/videowidget.h"
#include "screens/room/tilegeometry.h"
#include "services/roomservice.h"
#include "services/usersservice.h"
#include "shell/appdelegate.h"
#include "shell/views/imagedrawing.h"
#include "shell/views/loadingviews.h"
#include "shell/views/smallviews.h"
#include "shell/views/viewhelpers.h"

namespace room::views {

namespace {

void Fill(QWidget* w, const QColor& colour) {
  w->setAutoFillBackground(true);
  QPalette p = w->palette();
  p.setColor(QPalette::Window, colour);
  w->setPalette(p);
}

// The name bar over a picture is repainted with every frame beneath it. It
// paints itself in one pass, its translucent ground and the name, whose
// text is laid out and drawn once into a picture that each repaint copies.
// The name's label keeps the text, font and place, and does not paint.
class NameBarView : public QWidget {
 public:
  NameBarView(QWidget* parent, const QColor& ground) : QWidget(parent), ground_(ground) {
    label_ = new QLabel(this);
    label_->hide();
  }
  QLabel* label() const { return label_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), ground_);
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(label_->size()) * ratio).toSize();
    if (cache_.size() != pixels || text_ != label_->text() || font_ != label_->font() ||
        colour_ != label_->palette().color(QPalette::WindowText)) {
      cache_ = QPixmap(pixels);
      cache_.setDevicePixelRatio(ratio);
      cache_.fill(Qt::transparent);
      if (!pixels.isEmpty()) {
        QPainter text(&cache_);
        text.setFont(label_->font());
        style()->drawItemText(&text, QRect(QPoint(0, 0), label_->size()), static_cast<int>(label_->alignment()),
                              label_->palette(), true, label_->text(), QPalette::WindowText);
      }
      text_ = label_->text();
      font_ = label_->font();
      colour_ = label_->palette().color(QPalette::WindowText);
    }
    p.drawPixmap(label_->pos(), cache_);
  }

 private:
  QColor ground_;
  QLabel* label_ = nullptr;
  QPixmap cache_;
  QString text_;
  QFont font_;
  QColor colour_;
};

// The meeting screen's orientation as the room service holds it.
bool RoomIsLandscape() {
  const std::shared_ptr<services::MeetingRoomService> room = services::MeetingRoomService::existing();
  return room && room->isLandscape.get();
}

}  // namespace

SingleVideoView::SingleVideoView(QWidget* parent) : StripTile(parent) {
  videoView_ = new platform::ui::VideoWidget(this);
  // The mask covers a paused or new stream; it starts hidden, as the tile
  // starts without a user.
  maskLayer_ = new QWidget(this);
  Fill(maskLayer_, shell::views::RgbByHexString(kMaskColour));
  maskLayer_->hide();
  auto* nameBar = new NameBarView(this, shell::views::RgbByHexString(kNameBarColour, kNameBarAlpha));
  topView_ = nameBar;
  topView_->setAttribute(Qt::WA_TransparentForMouseEvents);
  userNameLabel_ = nameBar->label();
  userNameLabel_->setAlignment(Qt::AlignCenter);
  userNameLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
  QPalette text = userNameLabel_->palette();
  text.setColor(QPalette::WindowText, Qt::white);
  userNameLabel_->setPalette(text);
  topView_->setGeometry(0, 0, 0, 0);
  userNameLabel_->setGeometry(0, 0, 0, 0);
  loadingView_ = new shell::views::ActivityIndicatorView(0, this);
  // Clicks reach the tile itself wherever they fall.
  videoView_->setAttribute(Qt::WA_TransparentForMouseEvents);
  maskLayer_->setAttribute(Qt::WA_TransparentForMouseEvents);

  singleTap_ = new QTimer(this);
  singleTap_->setSingleShot(true);
  QObject::connect(singleTap_, &QTimer::timeout, this, [this] {
    if (viewModel_) viewModel_->singleTapGesture();
  });

  viewModel_ = SingleVideoViewModel::Create();
  BindViewModel();
}

SingleVideoView::~SingleVideoView() {
  loading_.Dispose();
  userWatch_.Dispose();
  nameWatch_.Dispose();
  KORVANA_RELEASE_LINE("SingleVideoView dealloc");
}

void SingleVideoView::BindViewModel() {
  // The loading state follows the view model made with the tile.
  loading_ +=
      viewModel_->startLoadingSignal()->Subscribe([this](const platform::reactive::Unit&) { startLoadingView(false); });
  loading_ +=
      viewModel_->stopLoadingSignal()->Subscribe([this](const platform::reactive::Unit&) { stopLoadingView(); });
  BindUser();
}

void SingleVideoView::BindUser() {
  userWatch_.Dispose();
  nameWatch_.Dispose();
  if (!viewModel_) return;
  userWatch_ = viewModel_->userSignal().Subscribe([this](const SingleVideoViewModel::UserPtr& user) {
    // An empty place shows no picture: the ground beneath it shows through,
    // with the place's outline (paintEvent), so that it does not read as a
    // video that failed.
    videoView_->setVisible(user != nullptr);
    if (user) {
      topView_->raise();
    } else {
      maskLayer_->hide();
      loadingView_->stopAnimating();
    }
    update();
  });
  nameWatch_ = viewModel_->nickNameSignal().Subscribe([this](const std::string& name) {
    userNameLabel_->setText(QString::fromStdString(name));
    setUserNameViewFrame();
  });
}

void SingleVideoView::setViewModel(std::shared_ptr<SingleVideoViewModel> viewModel) {
  viewModel_ = std::move(viewModel);
  BindUser();
}

void SingleVideoView::showView() {
  if (!shell::AppDelegate::Shared().isAppActived || !viewModel_) return;
  const SingleVideoViewModel::UserPtr user = viewModel_->user();
  if (user) {
    if (user->isLocalUser()) {
      // The local picture is the camera's preview: nothing is received.
      CentreLoadingView();
    } else if (viewModel_->videoDidReceive()) {
      viewModel_->pauseReceiveVideo(false);
    } else {
      viewModel_->startReceiveVideo(videoView_->nativeView().get());
    }
  }
  topView_->raise();
}

void SingleVideoView::hideView(bool remove) {
  if (!viewModel_ || !viewModel_->user() || !viewModel_->videoDidReceive()) return;
  if (!remove) {
    // No stale picture when the tile comes back.
    viewModel_->pauseReceiveVideo(true);
    startLoadingView(true);
  } else {
    viewModel_->stopReceiveVideo();
    viewModel_->setUser(nullptr);
  }
}

void SingleVideoView::startLoadingView(bool showMask) {
  maskLayer_->setVisible(showMask);
  maskLayer_->raise();
  topView_->raise();
  loadingView_->raise();
  CentreLoadingView();
  loadingView_->startAnimating();
}

void SingleVideoView::stopLoadingView() {
  loadingView_->stopAnimating();
  maskLayer_->hide();
}

double SingleVideoView::calculateUserNameLabelWidthWithFont(double fontSize) const {
  const QFontMetricsF metrics(platform::ui::SystemFontPx(fontSize));
  const QRectF bounds = metrics.boundingRect(QRectF(0, 0, width(), 1e6), Qt::TextWrapAnywhere, userNameLabel_->text());
  return bounds.width();
}

void SingleVideoView::setUserNameViewFrame() {
  NameBarInput in;
  in.tileWidth = width();
  in.textEmpty = userNameLabel_->text().isEmpty();
  in.big = viewModel_ && (viewModel_->isLargeView() || viewModel_->isFull());
  in.tablet = shell::views::DeviceIsTablet();
  in.notchedPhone = shell::views::isiPhoneXDevice();
  in.landscape = RoomIsLandscape();
  const double fontSize = NameBarFontSize(in.big, in.tablet);
  if (!in.textEmpty) in.textWidth = calculateUserNameLabelWidthWithFont(fontSize);
  const NameBarGeometry g = NameBarLayout(in);
  if (in.textEmpty) {
    topView_->setGeometry(0, 0, 0, 0);
    userNameLabel_->setGeometry(0, 0, 0, 0);
    return;
  }
  userNameLabel_->setFont(platform::ui::SystemFontPx(g.fontSize));
  const QRectF bar(g.bar.x, g.bar.y, g.bar.width, g.bar.height);
  const QRectF label(g.label.x, g.label.y, g.label.width, g.label.height);
  topView_->setGeometry(bar.toAlignedRect());
  userNameLabel_->setGeometry(label.toAlignedRect());
  topView_->raise();
  topView_->update();
}

void SingleVideoView::CentreLoadingView() {
  loadingView_->sizeToFit();
  loadingView_->move((width() - loadingView_->width()) / 2, (height() - loadingView_->height()) / 2);
}

void SingleVideoView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  videoView_->setGeometry(rect());
  maskLayer_->setGeometry(rect());
  CentreLoadingView();
  // After the layout, on the next turn of the main loop.
  QTimer::singleShot(0, this, [this] {
    if (viewModel_) viewModel_->setVideoDisplayModel();
    setUserNameViewFrame();
  });
}

void SingleVideoView::paintEvent(QPaintEvent*) {
  if (!viewModel_ || viewModel_->user() || viewModel_->isLargeView() || viewModel_->isFull()) return;
  // An empty place of the strip: its outline on the strip's ground.
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(shell::views::RgbByHexString(kEmptyPlaceOutlineColour, kEmptyPlaceOutlineAlpha), 1));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
}

void SingleVideoView::mousePressEvent(QMouseEvent* event) { event->accept(); }

void SingleVideoView::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  if (event->button() != Qt::LeftButton) return;
  if (swallowRelease_) {
    swallowRelease_ = false;
    return;
  }
  if (!rect().contains(event->position().toPoint())) return;
  // A tap once no second click follows within the interval.
  singleTap_->start(QApplication::doubleClickInterval());
}

void SingleVideoView::mouseDoubleClickEvent(QMouseEvent* event) {
  event->accept();
  if (event->button() != Qt::LeftButton) return;
  singleTap_->stop();
  swallowRelease_ = true;
  if (viewModel_ && viewModel_->doubleTapGestureSignal())
    viewModel_->doubleTapGestureSignal()->OnNext(platform::reactive::Unit{});
}

}  // namespace room::views
