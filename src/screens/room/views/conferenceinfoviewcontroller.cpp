/*
 * Shows a fixed list of facts about a conference as title and value rows, with an optional share
 * button in the bar. The model supplies the rows and calls back when they change. Loading builds
 * the widgets once, and each reload copies the model's rows into the cells and then lays
 * everything out again. Layout stacks the cells from the top down, the first as tall as its
 * wrapped room name needs. Resizing the page runs the same layout, so both paths must cope with a
 * table that does not exist yet.
 */
#include "screens/room/views/conferenceinfoviewcontroller.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QResizeEvent>
#include <QToolButton>

#include <cmath>

#include "shell/globalmethods.h"
#include "shell/views/viewhelpers.h"
#include "shell/views/windowhelpers.h"

namespace room::views {

namespace {

// Room names break between any two characters, right-aligned.
constexpr int kValueFlags = Qt::AlignRight | Qt::AlignVCenter | Qt::TextWrapAnywhere;

// The share picture when the images have none: a tray with an arrow out of
// it, in the bar's tint.
QPixmap DrawnShareImage() {
  QPixmap img(22, 22);
  // A new pixmap holds undefined pixels, so it is cleared before anything is drawn on it.
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(shell::views::ColorFromHex("28282d"), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  QPainterPath tray;
  tray.moveTo(7, 9);
  tray.lineTo(4, 9);
  tray.lineTo(4, 20);
  tray.lineTo(18, 20);
  tray.lineTo(18, 9);
  tray.lineTo(15, 9);
  p.drawPath(tray);
  p.drawLine(QPointF(11, 2), QPointF(11, 14));
  p.drawPolyline(QPolygonF({QPointF(7.5, 5.5), QPointF(11, 2), QPointF(14.5, 5.5)}));
  return img;
}

// The value text: any number of lines, broken anywhere, right-aligned.
class ValueView : public QWidget {
 public:
  explicit ValueView(QWidget* parent) : QWidget(parent) {
    setFont(shell::views::PixelFont(kConferenceInfoCellFont));
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  const QString& text() const { return text_; }
  void setText(const QString& text) {
    text_ = text;
    // This only schedules a repaint. A new text can need another height, so the caller must lay
    // the cell out again, as reloadData does.
    update();
  }
  // The height the text takes at that width.
  double heightForWidthF(double width) const {
    // The box is practically endless in height, so only the width limits the text. The flags match
    // those in paintEvent, otherwise the measured line breaks would differ from the painted ones.
    return QFontMetricsF(font()).boundingRect(QRectF(0, 0, width, 1e6), kValueFlags, text_).height();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setFont(font());
    p.setPen(shell::views::ColorFromHex(kConferenceInfoValueColour));
    p.drawText(rect(), kValueFlags, text_);
  }

 private:
  QString text_;
};

// The bar button: the picture centred in a 44 x 40 point target.
class ShareButton : public QToolButton {
 public:
  QSize sizeHint() const override { return QSize(44, 40); }
};

}  // namespace

// One row of the information list: the title at the left, the value at
// the right, on white.
class ConferenceInfoViewController::Cell : public QWidget {
 public:
  explicit Cell(QWidget* parent) : QWidget(parent) {
    setObjectName(kConferenceInfoCellIdentifier);
    // Without this the palette's window colour would not be painted behind the labels.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    title = new QLabel(this);
    title->setFont(shell::views::PixelFont(kConferenceInfoCellFont));
    QPalette tp = title->palette();
    tp.setColor(QPalette::WindowText, shell::views::ColorFromHex(kConferenceInfoTitleColour));
    title->setPalette(tp);
    value = new ValueView(this);
  }
  // Gives the title its natural size and leaves the rest of the row to the value. With a width of
  // 320, a margin of 15, a title 60 wide and a gap of 10, the title covers 15 to 74, the value
  // starts at 85 and is 320 - 15 - 85 = 220 wide.
  void Layout(double margin) {
    const QSize t = title->sizeHint();
    const int m = static_cast<int>(margin);
    title->setGeometry(m, (height() - t.height()) / 2, t.width(), t.height());
    // QRect's right() is the last column inside the rectangle, hence the 1 added.
    const int left = title->geometry().right() + 1 + static_cast<int>(kConferenceInfoCellGap);
    // A long title in a narrow cell could make this negative, so it stops at zero.
    const int w = std::max(0, width() - m - left);
    const int h = std::min(height(), static_cast<int>(std::ceil(value->heightForWidthF(w))));
    // The value is centred on the title's middle line. In a cell 50 high, a title 20 high has its
    // centre at 24, so a value 40 high starts at 4.
    value->setGeometry(left, title->geometry().center().y() - h / 2, w, h);
  }

  QLabel* title = nullptr;
  ValueView* value = nullptr;
  // The side distance of the labels.
  double margin = kConferenceInfoCellMargin;

 protected:
  void resizeEvent(QResizeEvent*) override { Layout(margin); }
};

// The page: lays the table out with the view's size.
class ConferenceInfoViewController::Page : public QWidget {
 public:
  explicit Page(ConferenceInfoViewController* owner) : owner_(owner) {}

 protected:
  // Can arrive before viewDidLoad has made the table; the layout then returns at once.
  void resizeEvent(QResizeEvent*) override { owner_->viewDidLayoutSubviews(); }

 private:
  ConferenceInfoViewController* owner_;
};

ConferenceInfoViewController::ConferenceInfoViewController(ConferenceInfoSources sources)
    : model_(ConferenceInfoModel::Create(std::move(sources))) {
  popGestureEnabled = false;
}

ConferenceInfoViewController::~ConferenceInfoViewController() {
  // The reload handler captures this controller, so it must not stay in a model that something
  // else may keep alive. The busy handler captures nothing and can remain.
  model_->setReloadHandler(nullptr);
}

QWidget* ConferenceInfoViewController::loadView() {
  auto* page = new Page(this);
  page->setAutoFillBackground(true);
  QPalette pal = page->palette();
  pal.setColor(QPalette::Window, shell::views::ColorFromHex(kConferenceInfoBackground));
  page->setPalette(pal);
  return page;
}

void ConferenceInfoViewController::viewDidLoad() {
  BaseViewController::viewDidLoad();
  setTitle(shell::views::LocalizedText(kConferenceInfoTitleKey));

  // A grouped table that does not scroll: a 20-point empty header, then
  // the four cells with "DDDEE1" lines running edge to edge.
  table_ = new QWidget(view());
  table_->setObjectName("tableView");
  table_->setAutoFillBackground(true);
  table_->setPalette(view()->palette());
  // There is one line more than there are rows: one above the first cell and one under each cell.
  for (int i = 0; i <= kConferenceInfoRowCount; ++i) {
    separators_[i] = new QWidget(table_);
    separators_[i]->setAutoFillBackground(true);
    QPalette sp = separators_[i]->palette();
    sp.setColor(QPalette::Window, shell::views::ColorFromHex(kConferenceInfoSeparator));
    separators_[i]->setPalette(sp);
  }
  // The loop variable is a reference to the pointer, so the new cells land in the array itself.
  for (Cell*& cell : cells_) cell = new Cell(table_);

  // Asked once while loading, so a later change in the model neither adds nor removes the button.
  if (model_->showsShare()) {
    auto* button = new ShareButton();
    button->setObjectName(kConferenceInfoShareImage);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    QPixmap image = shell::views::ImageNamed(kConferenceInfoShareImage);
    if (image.isNull()) image = DrawnShareImage();
    button->setIcon(QIcon(image));
    button->setIconSize(image.size());
    button->setStyleSheet("QToolButton { border: none; background: transparent; }");
    QObject::connect(button, &QToolButton::clicked, [this] { inviteAction(); });
    setRightBarWidget(button);
    invite_ = button;
  }

  model_->setReloadHandler([this] { reloadData(); });
  model_->setBusyHandler([](bool on) {
    if (on) {
      shell::views::AppAdditions::showBusyHUD();
    } else {
      shell::views::AppAdditions::stopBusyHUD();
    }
  });
  // Both handlers are in place before observing starts, so no early change is lost. The reload
  // that follows fills the cells for the first time.
  model_->startObserving();
  reloadData();
}

void ConferenceInfoViewController::viewWillAppear(bool animated) {
  BaseViewController::viewWillAppear(animated);
  shouldStatusbarHidden = model_->isLandscape();
  // Picks up whatever changed in the model while the page was not showing.
  reloadData();
}

void ConferenceInfoViewController::reloadData() {
  if (table_ == nullptr) return;
  for (int i = 0; i < kConferenceInfoRowCount; ++i) {
    const ConferenceInfoRow row = model_->row(i);
    cells_[i]->title->setText(QString::fromStdString(shell::views::LocalizedText(row.titleKey)));
    cells_[i]->title->adjustSize();
    // A row's value is either a key to be localized or finished text, such as a name, which must
    // be shown as it is.
    const std::string value = row.valueIsTextKey ? shell::views::LocalizedText(row.value) : row.value;
    cells_[i]->value->setText(QString::fromStdString(value));
  }
  // The first row's height depends on its text, so new values need a new layout and not just a
  // repaint.
  viewDidLayoutSubviews();
}

// Only row 0 depends on its content. The title's width and the table's width give the space left
// for the value, and the room name wrapped in that space gives the height. The table must
// therefore have its current width before this is called.
double ConferenceInfoViewController::RowHeight(int row) const {
  if (row != 0) return ConferenceInfoRowHeight(row, 0);
  const QFontMetricsF fm(shell::views::PixelFont(kConferenceThemeMeasureFont));
  const QString title = QString::fromStdString(shell::views::LocalizedText(kConferenceThemeKey));
  const double tw =
      fm.boundingRect(QRectF(0, 0, kConferenceThemeTitleBox, 1), Qt::AlignLeft | Qt::TextWordWrap, title).width();
  const double w = ConferenceThemeValueWidth(table_->width(), tw);
  const QString name = QString::fromStdString(model_->roomName());
  const double h = fm.boundingRect(QRectF(0, 0, w, 1e6), kValueFlags, name).height();
  return ConferenceInfoRowHeight(0, h);
}

void ConferenceInfoViewController::viewDidLayoutSubviews() {
  if (table_ == nullptr) return;
  table_->setGeometry(view()->rect());
  const int w = table_->width();
  const QSize screen = shell::views::ScreenSize();
  const double margin =
      ConferenceInfoCellSideMargin(shell::GlobalMethods::Shared().isiPhoneX(), screen.width() > screen.height());
  int y = static_cast<int>(kConferenceInfoHeaderHeight);
  separators_[0]->setGeometry(0, y - 1, w, 1);
  for (int i = 0; i < kConferenceInfoRowCount; ++i) {
    // Rounded up so that a fractional height does not clip the text. After a 20-point header, a
    // height of 44.3 becomes 45: the cell covers 20 to 64, its line lies at 64 and the next cell
    // starts at 65.
    const int h = static_cast<int>(std::ceil(RowHeight(i)));
    // Stored before setGeometry, because a resize event lays the cell out with the stored margin.
    cells_[i]->margin = margin;
    cells_[i]->setGeometry(0, y, w, h);
    // Needed even after setGeometry, which sends no resize event when the size is unchanged
    // although the texts or the margin may differ.
    cells_[i]->Layout(margin);
    y += h;
    // The line under a cell lies on its bottom edge (zero insets).
    separators_[i + 1]->setGeometry(0, y - 1, w, 1);
    // The cells were created after the lines and would otherwise cover them.
    separators_[i + 1]->raise();
  }
  if (QWidget* left = leftBarWidget()) shell::views::adjustImgFrameWhenLandscape(left);
  shouldStatusbarHidden = model_->isLandscape();
}

// Gives null for a row out of range. The accessors below rely on this check before they index the
// array, and return null or an empty string in turn.
QWidget* ConferenceInfoViewController::cellAt(int row) const {
  return row >= 0 && row < kConferenceInfoRowCount ? cells_[row] : nullptr;
}

QLabel* ConferenceInfoViewController::titleLabelAt(int row) const {
  return cellAt(row) ? cells_[row]->title : nullptr;
}

QWidget* ConferenceInfoViewController::valueViewAt(int row) const {
  return cellAt(row) ? cells_[row]->value : nullptr;
}

std::string ConferenceInfoViewController::valueTextAt(int row) const {
  return cellAt(row) ? cells_[row]->value->text().toStdString() : std::string();
}

}  // namespace room::views
