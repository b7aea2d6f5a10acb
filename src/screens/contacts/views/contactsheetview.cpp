/*
 * Presents a sheet of options over the key window, on a dimmed backdrop, with a panel that springs
 * up from the bottom. showWithTitle() builds the sheet and show() makes one cell per option and
 * starts the slide. A click on a cell reports the option's flag and then closes the sheet, while
 * Cancel or a release on the backdrop closes it without a choice. The panel's height on screen is
 * held in panelCentre_, from which both the layout and the animations work. Once its closing
 * animation ends, the sheet deletes itself.
 */
#include "screens/contacts/views/contactsheetview.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>

#include "platform/ui/animation.h"
#include "platform/ui/uikit.h"
#include "screens/contacts/views/contactsviewsupport.h"
#include "shell/views/loadingviews.h"

namespace contacts::views {

namespace {
// Lists the sheets that exist, without owning them. The constructor adds each one; the end of
// dismiss() or the destructor takes it out.
std::vector<ContactSheetView*>& Sheets() {
  static std::vector<ContactSheetView*> sheets;
  return sheets;
}
constexpr double kHalfPanel = kSheetPanelHeight / 2;  // 119
constexpr double kSpringDamping = 0.75;
}  // namespace

ContactSheetCell::ContactSheetCell(QWidget* parent) : QWidget(parent) {
  resize(static_cast<int>(kSheetItemWidth), static_cast<int>(kSheetItemHeight));
  img_ = new QLabel(this);
  img_->setGeometry(5, 0, 55, 55);
  img_->setScaledContents(true);
  img_->setPixmap(platform::ui::NamedImage("callbtn_call"));
  title_ = new QLabel(this);
  title_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  title_->setFont(platform::ui::SystemFontPx(15));
  title_->setTextFormat(Qt::PlainText);
  QPalette p = title_->palette();
  p.setColor(QPalette::WindowText, Hex(kSheetCaptionColour));
  p.setColor(QPalette::Text, Hex(kSheetCaptionColour));
  title_->setPalette(p);
  title_->setGeometry(0, 63, static_cast<int>(kSheetItemWidth), 24);
  setCursor(Qt::PointingHandCursor);
}

void ContactSheetCell::setModel(const ContactSheetModel& model) {
  model_ = model;
  img_->setPixmap(platform::ui::NamedImage(model.imgName));
  title_->setText(QString::fromStdString(model.title));
}

// Accepting the press makes Qt send the release here too, and keeps it from the sheet behind.
void ContactSheetCell::mousePressEvent(QMouseEvent* e) { e->accept(); }

void ContactSheetCell::mouseReleaseEvent(QMouseEvent* e) {
  e->accept();
  // Dragging off the cell before letting go cancels the click. The callback may be unset, so it is
  // tested before the call.
  if (rect().contains(e->position().toPoint()) && clicked) clicked();
}

// Returns null when there are no options or no key window to cover. Otherwise the sheet is a child
// of that window and deletes itself after closing, so the caller must not delete it or count on
// the pointer staying valid.
ContactSheetView* ContactSheetView::showWithTitle(const std::string& title, const QPixmap& icon,
                                                  const std::vector<ContactSheetModel>& options, QObject* delegate,
                                                  Choice didSelect) {
  if (options.empty()) return nullptr;
  QWidget* host = KeyWindow();
  if (!host) return nullptr;
  auto* sheet = new ContactSheetView(host);
  sheet->delegate_ = delegate;
  // A choice is reported only if both a delegate and a callback were given.
  sheet->hasDelegate_ = delegate != nullptr && didSelect != nullptr;
  sheet->choice_ = std::move(didSelect);
  sheet->options_ = options;
  sheet->titleLab_->setText(QString::fromStdString(title));
  // A null icon leaves the "state_offline" picture from the constructor in place.
  if (!icon.isNull()) sheet->icon_->setPixmap(icon);
  sheet->show();
  return sheet;
}

// This is a copy that does not follow later changes. A sheet that is still fading out is included.
std::vector<ContactSheetView*> ContactSheetView::openSheets() { return Sheets(); }

ContactSheetView::ContactSheetView(QWidget* host) : QWidget(host) {
  Sheets().push_back(this);
  setAttribute(Qt::WA_NoMousePropagation);
  sheet_ = new QWidget(this);
  card_ = new QWidget(sheet_);
  card_->setObjectName("contactSheetCard");
  card_->setStyleSheet(QString("#contactSheetCard { background: white; border-radius: %1px; }").arg(kSheetCornerRadius));
  titleLab_ = new QLabel(card_);
  titleLab_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  titleLab_->setWordWrap(true);
  titleLab_->setTextFormat(Qt::PlainText);
  titleLab_->setFont(platform::ui::SystemFontPx(18));
  QPalette tp = titleLab_->palette();
  tp.setColor(QPalette::WindowText, Hex(kSheetTitleColour));
  tp.setColor(QPalette::Text, Hex(kSheetTitleColour));
  titleLab_->setPalette(tp);
  icon_ = new QLabel(card_);
  icon_->setScaledContents(true);
  icon_->setPixmap(platform::ui::NamedImage("state_offline"));
  row_ = new QScrollArea(card_);
  row_->setFrameShape(QFrame::NoFrame);
  row_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  row_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  row_->setStyleSheet("background: white;");
  // Lets eventFilter() see the option row's mouse and wheel events before the scroll area does.
  row_->viewport()->installEventFilter(this);
  strip_ = new QWidget;
  row_->setWidget(strip_);
  cancel_ = new QPushButton(QText("Cancel"), sheet_);
  cancel_->setFont(platform::ui::SystemFontPx(20, true));
  cancel_->setStyleSheet(QString("QPushButton { background: white; border: none; border-radius: %1px; color: %2; }")
                             .arg(kSheetCornerRadius)
                             .arg(kSheetCancelColour));
  cancel_->setCursor(Qt::PointingHandCursor);
  QObject::connect(cancel_, &QPushButton::clicked, this, [this] { dismiss(); });
  setGeometry(host->rect());
  // Half the panel is 119, so in a host 800 high the centre at 919 puts the panel's top at 800,
  // just out of sight. It must be set before layoutSheet(), which reads it.
  panelCentre_ = height() + kHalfPanel;
  layoutSheet();
}

// Covers a sheet destroyed with its window before it was dismissed. If dismiss() has already
// removed the entry, the erase finds nothing.
ContactSheetView::~ContactSheetView() {
  auto& sheets = Sheets();
  sheets.erase(std::remove(sheets.begin(), sheets.end(), this), sheets.end());
}

// Works everything out afresh from the sheet's width, the title, the options and panelCentre_, so
// it can be called again after any of them changes.
void ContactSheetView::layoutSheet() {
  const int w = width();
  sheet_->setGeometry(0, static_cast<int>(panelCentre_ - kHalfPanel), w, static_cast<int>(kSheetPanelHeight));
  const int inset = static_cast<int>(kSheetInset);
  const int cardW = std::max(0, w - 2 * inset);
  card_->setGeometry(inset, 0, cardW, static_cast<int>(kSheetCardHeight));
  const int titleMax = std::max(0, cardW - 70);
  const QFontMetrics fm(titleLab_->font());
  const int textW = std::min(titleMax, fm.horizontalAdvance(titleLab_->text()) + 2);
  const int lineH = fm.lineSpacing();
  // The title gets at most two lines: with a line spacing of 22, a text that needs 66 is cut to
  // 44. If the label gives no usable height, one line is assumed.
  const int titleH = std::min(2 * lineH, titleLab_->heightForWidth(std::max(1, textW)) > 0
                                               ? titleLab_->heightForWidth(std::max(1, textW))
                                               : lineH);
  titleLab_->setGeometry((cardW - textW) / 2, 20, textW, titleH);
  icon_->setGeometry(titleLab_->x() - 6 - 9, 26, 9, 9);  // 26.5 below the card's top
  const int rowW = static_cast<int>(ContactSheetRowWidth(options_.size()));
  // The row hangs below the title, so a longer title pushes it down: a title height of 22 puts it
  // at 20 + 22 + 18 = 60, and 44 puts it at 82.
  row_->setGeometry((cardW - rowW) / 2, 20 + titleH + 18, rowW, static_cast<int>(kSheetItemHeight));
  const int n = static_cast<int>(options_.size());
  // Gaps lie only between options, so three options need three widths and two gaps. The strip is
  // at least as wide as the row.
  const int stripW = std::max(rowW, n * static_cast<int>(kSheetItemWidth + kSheetItemGap) -
                                        static_cast<int>(kSheetItemGap));
  strip_->resize(stripW, static_cast<int>(kSheetItemHeight));
  cancel_->setGeometry(inset, static_cast<int>(kSheetCardHeight + kSheetInset), cardW,
                       static_cast<int>(kSheetCancelHeight));
}

// Moves the panel without laying out its contents again, which is enough for each animation step.
void ContactSheetView::setPanelCentre(double centreY) {
  panelCentre_ = centreY;
  sheet_->move(0, static_cast<int>(panelCentre_ - kHalfPanel));
}

// QWidget::show() is not virtual, so a call through a QWidget pointer would skip the cells and the
// slide. Cells from an earlier call are deleted first, so options do not appear twice.
void ContactSheetView::show() {
  for (ContactSheetCell* c : cells_) delete c;
  cells_.clear();
  for (size_t i = 0; i < options_.size(); ++i) {
    auto* cell = new ContactSheetCell(strip_);
    cell->setModel(options_[i]);
    cell->move(static_cast<int>(i * (kSheetItemWidth + kSheetItemGap)), 0);
    // The cell passes on its index, not the option; chooseOption() checks it against options_.
    cell->clicked = [this, i] { chooseOption(i); };
    cell->show();
    cells_.push_back(cell);
  }
  layoutSheet();
  QWidget::show();
  raise();
  const double h = height();
  // The panel goes to its hidden position only after the sheet has been laid out and shown, so the
  // slide starts from there.
  setPanelCentre(ContactSheetHiddenCentre(h));
  platform::ui::Animate(
      this, platform::ui::kTransitionMs,
      [this, h](double p) {
        const double s = shell::views::SpringProgress(p, kSpringDamping);
        setPanelCentre(ContactSheetHiddenCentre(h) + (ContactSheetShownCentre(h) - ContactSheetHiddenCentre(h)) * s);
      },
      [this, h](bool) {
        // Sets the exact resting place before tellOptions() reports where the options and Cancel
        // are.
        setPanelCentre(ContactSheetShownCentre(h));
        tellOptions();
      });
}

void ContactSheetView::tellOptions() const {
  if (!HasShownHook()) return;
  std::string line = "sheet " + titleLab_->text().toStdString() + " offers ";
  for (size_t i = 0; i < cells_.size() && i < options_.size(); ++i)
    line += ShownAt(options_[i].title, cells_[i]) + ", ";
  TellShown(line + ShownAt(cancel_->text().toStdString(), cancel_));
}

void ContactSheetView::chooseOption(size_t i) {
  // A second click while the sheet is closing is ignored, so a choice is reported at most once.
  if (dismissing_ || i >= options_.size()) return;
  const int64_t flag = options_[i].flag;
  // delegate_ is tested again at the moment of choice. If it is null by then, the callback is
  // skipped and the sheet still closes.
  if (hasDelegate_ && delegate_ && choice_) choice_(flag);
  dismiss();
}

// Only the first call acts. The panel leaves from where it is now, so a sheet closed during its
// opening slide does not jump to its resting place first. Halfway through, the opacity is 0.5 and
// half the distance is covered.
void ContactSheetView::dismiss() {
  if (dismissing_) return;
  dismissing_ = true;
  const double h = height();
  const double from = panelCentre_;
  // The whole sheet fades while the panel slides away.
  auto* fade = new QGraphicsOpacityEffect(this);
  fade->setOpacity(1);
  // The sheet takes ownership of the effect, so fade is not deleted by hand.
  setGraphicsEffect(fade);
  platform::ui::Animate(
      this, platform::ui::kTransitionMs,
      [this, h, from, fade](double p) {
        fade->setOpacity(1 - p);
        setPanelCentre(from + (ContactSheetHiddenCentre(h) - from) * p);
      },
      [this](bool) {
        hide();
        // This runs inside a callback of the sheet's own animation, so deletion waits for the
        // event loop. The registry entry is removed right away so that openSheets() stops listing
        // the sheet.
        deleteLater();
        auto& sheets = Sheets();
        sheets.erase(std::remove(sheets.begin(), sheets.end(), this), sheets.end());
      });
}

void ContactSheetView::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  // A visible sheet goes straight to its resting place for the new height. One that is closing
  // keeps the centre its animation has set, and one not yet visible keeps its starting position.
  if (!dismissing_) panelCentre_ = isVisible() ? ContactSheetShownCentre(height()) : panelCentre_;
  layoutSheet();
}

// The press is accepted so that the matching release, which closes the sheet, arrives here.
void ContactSheetView::mousePressEvent(QMouseEvent* e) { e->accept(); }

// Plain widgets and labels pass mouse events up to their parent, so a release on the title or the
// empty part of the card closes the sheet as well.
void ContactSheetView::mouseReleaseEvent(QMouseEvent* e) {
  e->accept();
  dismiss();
}

bool ContactSheetView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == row_->viewport()) {
    // Touches inside the option row stay there (paging), never closing.
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease) {
      event->accept();
      return true;
    }
    if (event->type() == QEvent::Wheel) {
      auto* we = static_cast<QWheelEvent*>(event);
      const int step = static_cast<int>(kSheetItemWidth + kSheetItemGap);
      QScrollBar* bar = row_->horizontalScrollBar();
      const int delta = we->angleDelta().y() + we->angleDelta().x();
      // Each wheel event moves the row by one option: a delta of -120 goes one forward, +120 one
      // back. The scroll bar clamps the value at both ends.
      bar->setValue(bar->value() + (delta < 0 ? step : -step));
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// The dimming fills the whole sheet, and the panel's child widgets are painted over it.
void ContactSheetView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QColor dim(0, 0, 0);
  dim.setAlphaF(static_cast<float>(kSheetBackdropAlpha));
  p.fillRect(rect(), dim);
}

}  // namespace contacts::views
