/*
 * Shows a bar at the top and one at the bottom with an open area between them, and slides both in
 * and out. A model decides the looks, the titles and which buttons appear; its change callback
 * runs apply(), which copies that state to the widgets and then places them. The bars are placed
 * in placeBars() from one number, shown_, which runs from 0 for out to 1 for in and is moved by
 * the slide. The model is bound before the button list is filled, and it is destroyed before the
 * widgets it reports to.
 */
#include "screens/room/views/meetingroomtoolview.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QRegion>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/ui/animation.h"
#include "shell/views/basescreens.h"
#include "shell/views/viewhelpers.h"
#include "shell/views/windowhelpers.h"

namespace room::views {

namespace {

// Rounds the edges, not the size, so areas that touch still touch afterwards. With x 10.4 and
// width 10.4 the edges become 10 and 21 and the width 11; rounding the width alone would give 10.
QRect Whole(const SheetRect& r) {
  const int x0 = static_cast<int>(std::lround(r.x));
  const int y0 = static_cast<int>(std::lround(r.y));
  const int x1 = static_cast<int>(std::lround(r.x + r.width));
  const int y1 = static_cast<int>(std::lround(r.y + r.height));
  return QRect(x0, y0, x1 - x0, y1 - y0);
}

// A plain coloured area.
QWidget* Area(QWidget* parent, const char* name, const char* hex) {
  auto* w = new QWidget(parent);
  w->setObjectName(name);
  // A null colour leaves the area clear.
  if (hex != nullptr) {
    w->setAutoFillBackground(true);
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, shell::views::ColorFromHex(hex));
    w->setPalette(pal);
  }
  return w;
}

// The open area between the bars: clear, it takes the click.
class EndShowView : public QWidget {
 public:
  EndShowView(QWidget* parent, std::function<void()> tapped) : QWidget(parent), tapped_(std::move(tapped)) {
    setObjectName("endShowView");
  }

 protected:
  // Accepting the press keeps it from the parent and makes Qt send the matching release here.
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }
  void mouseReleaseEvent(QMouseEvent* e) override {
    e->accept();
    // A press dragged out of the area and let go there does not count as a tap.
    if (rect().contains(e->position().toPoint()) && tapped_) tapped_();
  }

 private:
  std::function<void()> tapped_;
};

void ApplyLook(CustomToolBarButton* b, const ToolButtonLook& look) {
  using S = CustomToolBarButton::State;
  b->setImageName(S::Normal, QString::fromStdString(look.normalImage));
  b->setImageName(S::Highlighted, QString::fromStdString(look.highlightedImage));
  b->setImageName(S::Disabled, QString::fromStdString(look.disabledImage));
  // An empty key leaves the title the button already has.
  if (!look.titleKey.empty()) b->setTitle(QString::fromStdString(shell::views::LocalizedText(look.titleKey)));
  b->setTitleColor(shell::views::ColorFromHex(look.titleColour.c_str()));
}

CustomToolBarButton* TitleBarButton(QWidget* parent, const char* name) {
  auto* b = new CustomToolBarButton(parent);
  b->setObjectName(name);
  b->resize(40, 40);
  // The 30 pixel picture sits centred, 5 + 30 + 5 = 40; the empty title frame makes this a button
  // with a picture only.
  b->setImageViewFrame(QRectF(5, 5, 30, 30));
  b->setTitleViewFrame(QRectF(0, 0, 0, 0));
  return b;
}

}  // namespace

MeetingRoomToolView::MeetingRoomToolView(ToolBarSources sources, QWidget* parent)
    : QWidget(parent), model_(std::make_unique<ToolBarModel>(std::move(sources))) {
  setObjectName("MeetingRoomToolView");
  // The tips belong to the room: shown over the room's screen (the view
  // this one covers), they go with it instead of staying over the screen
  // the window shows after the meeting.
  showTip = [this](const std::string& key) {
    // The parent is looked up at each tip, so a view moved to another parent shows its tips there.
    QWidget* on = parentWidget() ? parentWidget() : this;
    shell::views::AppAdditions::showHUDAddTo(on, shell::views::LocalizedText(key));
  };

  head_ = Area(this, "headView", kHeadColour);
  name_ = new QLabel(head_);
  name_->setObjectName("MeetingRoomNameLabel");
  name_->setAlignment(Qt::AlignCenter);
  name_->setFont(shell::views::PixelFont(17));
  name_->setStyleSheet(QString("color: #%1; background: transparent").arg(kRoomNameColour));
  silence_ = TitleBarButton(head_, "slienceButton");
  changeCamera_ = TitleBarButton(head_, "changeCameraButton");
  exit_ = TitleBarButton(head_, "exitButton");

  endShow_ = new EndShowView(this, [this] {
    if (onEndShowTapped) onEndShowTapped();
  });
  bottom_ = Area(this, "bottomContainerView", kBottomColour);
  tools_ = Area(bottom_, "bottomToolsView", nullptr);  // clear
  // The order must match the values of ToolButton: apply() turns the index in buttons_ straight
  // into that enum.
  const char* names[6] = {"audioButton", "videoButton", "shareButton", "participantButton", "chatButton", "moreButton"};
  for (int i = 0; i < 6; ++i) {
    auto* b = new CustomToolBarButton(tools_);
    b->setObjectName(names[i]);
    b->resize(55, 55);
    b->setTitleFontPixels(10);
    // The picture is centred, 14 + 27 + 14 = 55, and ends at 8 + 27 = 35, where the title begins.
    b->setImageViewFrame(QRectF(14, 8, 27, 27));
    b->setTitleViewFrame(QRectF(0, 35, 55, 14));
    b->hide();
    buttons_[i] = b;
  }

  // Set before Bind(), so a change reported while binding is not lost. toolsButtons_ is still
  // empty then, and placeBars() copes with zero buttons; the apply() at the end places them all.
  model_->onChange = [this] { apply(); };
  model_->onTip = [this](const std::string& key) {
    if (showTip) showTip(key);
  };
  model_->Bind();
  // toolsButtons_ keeps the model's order, and placeBars() gives the frames out in that order.
  // Buttons the model does not list stay hidden.
  for (ToolButton which : model_->toolsButtons()) {
    CustomToolBarButton* b = button(which);
    b->show();
    toolsButtons_.push_back(b);
  }
  apply();
}

MeetingRoomToolView::~MeetingRoomToolView() {
  // The model goes first: its observations end and statueBarHidden
  // completes before the widgets do.
  model_->onChange = nullptr;
  // With both callbacks cleared, nothing reported during the model's teardown reaches the widgets.
  // Once model_ is null, apply() and placeBars() return at once.
  model_->onTip = nullptr;
  model_.reset();
  // The release line of the app's views, on standard output.
  const char* file = std::strrchr(__FILE__, '/');
  std::printf("\n\n\n<%s | line:%d | method:%s> Print: %s\n\n\n", file != nullptr ? file + 1 : __FILE__, __LINE__,
              __func__, "MeetingRoomToolView dealloc +++++++");
  std::fflush(stdout);
}

// Copies the whole state each time, whatever changed. It ends with a relayout because the
// landscape flag and the notch, which the frames depend on, also come from the model.
void MeetingRoomToolView::apply() {
  if (!model_) return;
  for (int i = 0; i < 6; ++i) ApplyLook(buttons_[i], model_->look(static_cast<ToolButton>(i)));
  ApplyLook(silence_, model_->slienceLook());
  ApplyLook(changeCamera_, model_->changeCameraLook());
  ApplyLook(exit_, model_->exitLook());
  changeCamera_->setVisible(model_->changeCameraVisible());
  name_->setText(QString::fromStdString(model_->roomName()));
  relayout();
}

void MeetingRoomToolView::resizeEvent(QResizeEvent*) { relayout(); }

// Uses the current shown_, so a resize in the middle of a slide keeps the bars at the stage they
// have reached.
void MeetingRoomToolView::relayout() { placeBars(shown_); }

void MeetingRoomToolView::placeBars(double shown) {
  if (!model_) return;
  const int n = static_cast<int>(toolsButtons_.size());
  ToolBarLayout l = ToolBarFrames(width(), height(), model_->landscape(), model_->notched(), true, n);
  const SlidToolBars slid = SlideToolBars(l, shown);
  const SheetRect& head = slid.head;
  const SheetRect& bottom = slid.bottom;
  head_->setGeometry(Whole(head));
  bottom_->setGeometry(Whole(bottom));
  const double endTop = head.y + head.height;
  // Fills the gap between the bars where they are now, so it grows as they leave. In a view too
  // low for both the height stops at zero: a head ending at 64 and a bottom bar starting at 50
  // give 0, not -14.
  endShow_->setGeometry(Whole({0, endTop, l.endShow.width, std::max(0.0, bottom.y - endTop)}));
  // Placed in the bottom bar's own coordinates, so the buttons move with the bar.
  tools_->setGeometry(QRect(QPoint(0, 0), bottom_->size()));
  name_->setGeometry(Whole(l.roomName));
  silence_->setGeometry(Whole(l.silence));
  changeCamera_->setGeometry(Whole(l.changeCamera));
  exit_->setGeometry(Whole(l.exit));
  for (int i = 0; i < n; ++i) toolsButtons_[i]->setGeometry(Whole(l.buttons[i]));
  // The mask cuts the open area out of the widget, so clicks there go to what lies behind. It
  // follows the bars and has to be made again at each placement.
  if (openAreaPasses_) setMask(QRegion(head_->geometry()).united(QRegion(bottom_->geometry())));
}

bool MeetingRoomToolView::barsIn() const {
  if (!isShowingToolsBar()) return false;
  const ToolBarLayout l = ToolBarFrames(width(), height(), model_->landscape(), model_->notched(), true,
                                        static_cast<int>(toolsButtons_.size()));
  return ToolBarsInPlace(l, shown_);
}

void MeetingRoomToolView::setOpenAreaPassesClicks(bool passes) {
  openAreaPasses_ = passes;
  // The relayout sets the mask now instead of at the next resize or slide.
  if (passes)
    relayout();
  else
    clearMask();
}

void MeetingRoomToolView::slide(bool show) {
  // Each slide takes a new number and the callbacks of an older one then do nothing. If a show
  // cuts into a hide, the hide's end callback finds another number and does not hide the view.
  const uint64_t generation = ++slideGeneration_;
  // Starts from where the bars are, so turning round does not jump: a show begun at 0.4 is at 0.4
  // + 0.6 * 0.5 = 0.7 halfway through.
  const double from = shown_;
  const double to = show ? 1 : 0;
  QPointer<MeetingRoomToolView> self(this);
  platform::ui::Animate(
      this, platform::ui::kTransitionMs,
      [self, from, to, generation](double t) {
        if (!self || self->slideGeneration_ != generation) return;
        self->shown_ = from + (to - from) * t;
        self->placeBars(self->shown_);
      },
      // Cut short, the slide's view is being destroyed.
      [self, to, show, generation](bool finished) {
        if (!finished || !self || self->slideGeneration_ != generation) return;
        // Sets the exact end value, whatever the last step's t was.
        self->shown_ = to;
        self->placeBars(to);
        // Hidden at the end: the view takes no clicks.
        if (!show) self->hide();
      });
}

void MeetingRoomToolView::showTitleAndToolBarView() {
  // Undoes what hiding set. The show() after it is needed because a finished hide leaves the whole
  // widget hidden, and the slide would not be seen.
  setAttribute(Qt::WA_TransparentForMouseEvents, false);
  show();
  model_->show();
  slide(true);
}

void MeetingRoomToolView::hideTitleAndToolBarView() {
  // Going, the bars take no more clicks: a double click whose first click
  // hid them reaches the video under them with its second.
  setAttribute(Qt::WA_TransparentForMouseEvents, true);
  model_->hide();
  slide(false);
}

}  // namespace room::views
