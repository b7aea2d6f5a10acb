/*
 * Shows an alert in the middle of its layer or an action sheet at the bottom, and runs the handler
 * of the action chosen. Title, message, content and actions are collected first; loadView turns
 * them into widgets and layoutBox places them again at each resize. Clicks, keys and taps on the
 * mask beside a sheet all end in trigger, which accepts one choice, dismisses the alert and calls
 * the handler afterwards. Buttons and actions share their indexes, so both lists have to keep the
 * same order.
 */
#include "platform/ui/alertcontroller.h"

#include <QColor>

#include <QFont>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

namespace platform::ui {

namespace {

// A rounded white box.
class AlertBox : public QWidget {
 public:
  explicit AlertBox(QWidget* parent, QColor color) : QWidget(parent), color_(color) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 13, 13);
    p.fillPath(path, color_);
  }

 private:
  QColor color_;
};

// The alert's view: the whole layer; lays the box out and takes the keys.
class AlertView : public QWidget {
 public:
  // loadView sets both callbacks, and they hold the controller as a plain pointer, so the view
  // must not get events after the controller is gone. onKey returns true when it has used the key;
  // other keys go on to QWidget.
  std::function<void()> onResize;
  std::function<bool(int key)> onKey;

 protected:
  void resizeEvent(QResizeEvent*) override {
    if (onResize) onResize();
  }
  void keyPressEvent(QKeyEvent* e) override {
    if (onKey && onKey(e->key())) {
      e->accept();
      return;
    }
    QWidget::keyPressEvent(e);
  }
  // Draws nothing, so whatever lies beneath the layer stays visible around the boxes.
  void paintEvent(QPaintEvent*) override {}
};

// The action's own colour wins if it is six valid hex digits without the #: ff8800 is used, while
// fff or zzzzzz is ignored. Next comes black, then red for a destructive action, and blue for the
// rest.
QString ButtonStyle(AlertActionStyle style, bool bold, bool sheet, bool black, const std::string& own = {}) {
  QString color = black ? "#000000" : style == AlertActionStyle::Destructive ? "#ff3b30" : "#007aff";
  if (own.size() == 6 && QColor(QString::fromStdString("#" + own)).isValid()) color = QString::fromStdString("#" + own);
  return QString(
             "QPushButton{border:none;border-top:1px solid rgba(60,60,67,0.29);background:transparent;color:%1;"
             "font-size:%2px;font-weight:%3;}"
             "QPushButton:focus{background:rgba(0,0,0,0.06);}"
             "QPushButton:pressed{background:rgba(0,0,0,0.1);}")
      .arg(color)
      .arg(sheet ? 20 : 17)
      .arg(bold ? "bold" : "normal");
}

}  // namespace

AlertController::AlertController(const std::string& title, const std::string& message, AlertStyle style)
    : message_(message), style_(style) {
  setTitle(title);
}

// Content that already has a parent is left for that parent to delete.
AlertController::~AlertController() {
  // Fields and content of an alert whose view never loaded have no parent
  // to go with.
  if (content_ && !content_->parent()) delete content_.data();
  if (!box_) {
    for (QLineEdit* f : fields_)
      if (!f->parent()) delete f;
  }
}

void AlertController::addAction(AlertAction action) { actions_.push_back(std::move(action)); }

// Only the Alert style takes fields: on a sheet the result is null, so the caller has to check it.
// The alert keeps ownership of the field it returns.
TextField* AlertController::addTextField(const std::string& placeholder, bool secure) {
  if (style_ != AlertStyle::Alert) return nullptr;
  fieldSpecs_.push_back(placeholder);
  fieldSecure_.push_back(secure);
  auto* field = new TextField;
  field->setPlaceholderText(QString::fromStdString(placeholder));
  if (secure) field->setEchoMode(QLineEdit::Password);
  field->setMinimumHeight(28);
  fields_.push_back(field);
  if (box_) layoutBox();
  return field;
}

void AlertController::setTitleOneLineMiddle(bool oneLine) {
  titleOneLine_ = oneLine;
  if (box_) {
    if (auto* title = box_->findChild<QLabel*>("alertTitle")) title->setWordWrap(!oneLine);
    layoutBox();
  }
}

// Reads the label and not the stored title, so a title shortened by layoutBox comes back with its
// ellipsis. Before the view has loaded the result is empty.
std::string AlertController::shownTitle() const {
  if (!box_) return std::string();
  auto* title = box_->findChild<QLabel*>("alertTitle");
  return title ? title->text().toStdString() : std::string();
}

// Takes ownership: content set earlier is deleted, unless it is the same widget again. setParent
// hides a widget, and layoutBox shows it once it has its place.
void AlertController::setContentView(QWidget* content, QSize preferred) {
  if (content_ && content_ != content) delete content_.data();
  content_ = content;
  contentSize_ = preferred;
  if (content_ && box_) content_->setParent(box_);
  if (box_) layoutBox();
}

// Only the height matters to the layout, as layoutBox gives the content the full width of the box.
void AlertController::setPreferredContentSize(QSize preferred) {
  contentSize_ = preferred;
  if (box_) layoutBox();
}

// Agrees with the width layoutBox uses once a sheet has loaded. Before that the width of the layer
// is unknown and a sheet also reports kAlertWidth, so content sized early should ask again.
int AlertController::contentWidth() const {
  if (style_ == AlertStyle::ActionSheet && box_ && isViewLoaded())
    return std::min(box_->parentWidget()->width() - 2 * kSheetMargin, 400);
  return kAlertWidth;
}

// Buttons are made here once, from the actions present at that time, so actions have to be added
// before the view loads. Positions are left to layoutBox.
QWidget* AlertController::loadView() {
  auto* view = new AlertView;
  view->setFocusPolicy(Qt::StrongFocus);
  const bool sheet = style_ == AlertStyle::ActionSheet;
  box_ = new AlertBox(view, sheet ? QColor(0xf9, 0xf9, 0xf9) : QColor(0xff, 0xff, 0xff));
  box_->setObjectName("alertBox");
  auto* title = new QLabel(QString::fromStdString(this->title()), box_);
  title->setObjectName("alertTitle");
  // Titles and messages carry names from outside (users, rooms): never markup.
  title->setTextFormat(Qt::PlainText);
  title->setWordWrap(!titleOneLine_);
  title->setAlignment(Qt::AlignCenter);
  QFont tf = title->font();
  // A size set by the caller wins over the default of 13 pixels on a sheet and 17 on an alert.
  tf.setPixelSize(titlePx_ > 0 ? titlePx_ : sheet ? 13 : 17);
  tf.setBold(true);
  title->setFont(tf);
  title->setStyleSheet(sheet ? "color:#8f8f8f" : "color:#000000");
  // An empty label is hidden, and layoutBox then leaves no room for it.
  title->setVisible(!this->title().empty());
  auto* message = new QLabel(QString::fromStdString(message_), box_);
  message->setObjectName("alertMessage");
  message->setTextFormat(Qt::PlainText);
  message->setWordWrap(true);
  message->setAlignment(messageLeft_ ? (Qt::AlignLeft | Qt::AlignVCenter) : Qt::AlignCenter);
  QFont mf = message->font();
  mf.setPixelSize(messagePx_ > 0 ? messagePx_ : 13);
  message->setFont(mf);
  message->setStyleSheet(sheet ? "color:#8f8f8f" : "color:#000000");
  message->setVisible(!message_.empty());
  // The box becomes the owner of the fields. Reparenting also hides them until layoutBox has
  // placed them.
  for (QLineEdit* f : fields_) f->setParent(box_);
  if (content_) content_->setParent(box_);
  // On a sheet the cancel button stands apart, below the others.
  if (sheet) cancelBox_ = new AlertBox(view, QColor(0xff, 0xff, 0xff));
  for (size_t i = 0; i < actions_.size(); ++i) {
    const auto& a = actions_[i];
    QWidget* parent = (sheet && a.style == AlertActionStyle::Cancel) ? cancelBox_ : box_;
    auto* b = new QPushButton(QString::fromStdString(a.title), parent);
    // The preferred action is bold; cancel is bold only when none is preferred. With preferred_ at
    // 1 and cancel at 0, only button 1 is bold.
    const bool bold = static_cast<int>(i) == preferred_ || (a.style == AlertActionStyle::Cancel && preferred_ < 0);
    b->setStyleSheet(ButtonStyle(a.style, bold, sheet, a.blackTitle, a.titleTextColor));
    b->setFocusPolicy(Qt::StrongFocus);
    b->setCursor(Qt::PointingHandCursor);
    // The index is captured by value, and using the button as context ends the connection together
    // with the button.
    QObject::connect(b, &QPushButton::clicked, b, [this, i] { trigger(static_cast<int>(i)); });
    buttons_.push_back(b);
  }
  view->onResize = [this] { layoutBox(); };
  view->onKey = [this](int key) {
    // Escape picks the first cancel action, else the one at escape_, where a negative value means
    // none. It counts as used even if neither exists, so it does not travel on to the widgets
    // behind.
    if (key == Qt::Key_Escape) {
      for (size_t i = 0; i < actions_.size(); ++i) {
        if (actions_[i].style == AlertActionStyle::Cancel) {
          trigger(static_cast<int>(i));
          return true;
        }
      }
      if (escape_ >= 0 && escape_ < static_cast<int>(actions_.size())) trigger(escape_);
      return true;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      // A focused button is pressed; otherwise the preferred action, or the
      // only one.
      for (size_t i = 0; i < buttons_.size(); ++i) {
        if (buttons_[i]->hasFocus()) {
          trigger(static_cast<int>(i));
          return true;
        }
      }
      if (preferred_ >= 0 && preferred_ < static_cast<int>(actions_.size())) {
        trigger(preferred_);
      } else if (actions_.size() == 1) {
        trigger(0);
      }
      // Return is also used up when several actions exist and none is preferred; the alert then
      // simply stays open.
      return true;
    }
    return false;
  };
  // Return inside a field follows the same rule, without looking for a focused button because the
  // focus is in the field.
  for (QLineEdit* f : fields_) {
    QObject::connect(f, &QLineEdit::returnPressed, f, [this] {
      if (preferred_ >= 0 && preferred_ < static_cast<int>(actions_.size()))
        trigger(preferred_);
      else if (actions_.size() == 1)
        trigger(0);
    });
  }
  return view;
}

// Works downwards with y as the next free position, so the height of the box is known only at the
// end and the box itself is placed last. loadView sets box_ before it returns the view, which is
// why box_ alone is not enough to start.
void AlertController::layoutBox() {
  if (!box_ || !isViewLoaded()) return;
  QWidget* v = view();
  const bool sheet = style_ == AlertStyle::ActionSheet;
  const int areaW = v->width();
  const int areaH = v->height();
  const int boxW = sheet ? std::min(areaW - 2 * kSheetMargin, 400) : kAlertWidth;
  auto* title = box_->findChild<QLabel*>("alertTitle");
  auto* message = box_->findChild<QLabel*>("alertMessage");
  int y = sheet ? 14 : 19;
  // 16 pixels are left free on either side of the text.
  const int textW = boxW - 32;
  if (title && titleOneLine_) {
    // The whole title when it fits, else its two ends around an ellipsis.
    const QString full = QString::fromStdString(this->title());
    title->setText(title->fontMetrics().elidedText(full, Qt::ElideMiddle, textW));
    title->setToolTip(title->text() == full ? QString() : full);
  }
  for (QLabel* l : {title, message}) {
    // isHidden tells only whether the label itself was hidden. isVisible would also be false while
    // the window is not yet shown, and the text would get no room.
    if (!l || l->isHidden()) continue;
    const int h = (l == title && titleOneLine_) ? l->fontMetrics().height() : l->heightForWidth(textW);
    l->setGeometry(16, y, textW, h);
    y += h + 3;
  }
  y += sheet ? 11 : 14;
  // A sheet without title and message drops the upper margin, so its content or first button
  // starts at the very top.
  if (sheet && title->isHidden() && message->isHidden()) y = 0;
  if (content_) {
    // The content spans the box, the buttons' hairline below it.
    const int ch = std::max(0, contentSize_.height());
    content_->setGeometry(0, y, boxW, ch);
    content_->show();
    y += ch;
  }
  for (QLineEdit* f : fields_) {
    f->setGeometry(16, y, textW, 28);
    f->show();
    // Each field takes 34 pixels with its gap; two fields and the 8 below them make 76.
    y += 28 + 6;
  }
  if (!fields_.empty()) y += 8;
  // Buttons: two side by side on an alert without fields, else stacked.
  std::vector<QPushButton*> inBox;
  std::vector<QPushButton*> cancel;
  for (size_t i = 0; i < buttons_.size(); ++i) {
    if (sheet && actions_[i].style == AlertActionStyle::Cancel)
      cancel.push_back(buttons_[i]);
    else
      inBox.push_back(buttons_[i]);
  }
  const int bh = sheet ? kSheetButtonHeight : kButtonHeight;
  if (!sheet && inBox.size() == 2 && fields_.empty()) {
    inBox[0]->setGeometry(0, y, boxW / 2, bh);
    // The second button takes what is left, so an odd width leaves no gap: 271 splits into 135 and
    // 136.
    inBox[1]->setGeometry(boxW / 2, y, boxW - boxW / 2, bh);
    y += bh;
  } else {
    for (QPushButton* b : inBox) {
      b->setGeometry(0, y, boxW, bh);
      y += bh;
    }
  }
  const int boxH = y;
  if (sheet) {
    // A sheet is built up from the lower edge: first the cancel box, then the main box above it
    // with a margin between them.
    int bottom = areaH - kSheetMargin;
    if (cancelBox_) {
      // Each sheet has this box, so one without a cancel action has to hide it.
      cancelBox_->setVisible(!cancel.empty());
      if (!cancel.empty()) {
        const int ch = bh * static_cast<int>(cancel.size());
        cancelBox_->setGeometry((areaW - boxW) / 2, bottom - ch, boxW, ch);
        for (size_t i = 0; i < cancel.size(); ++i) {
          cancel[i]->setGeometry(0, static_cast<int>(i) * bh, boxW, bh);
          // Removes the hairline, which would otherwise run along the top of the separate box. The
          // text must match ButtonStyle exactly, or nothing is replaced; on later layouts it is
          // already gone and the call changes nothing.
          cancel[i]->setStyleSheet(cancel[i]->styleSheet().replace("border-top:1px solid rgba(60,60,67,0.29);", ""));
        }
        bottom -= ch + kSheetMargin;
      }
    }
    box_->setGeometry((areaW - boxW) / 2, bottom - boxH, boxW, boxH);
    // Zero height means that there is no text, content or ordinary button, as on a sheet with
    // nothing but cancel.
    box_->setVisible(boxH > 0);
  } else {
    box_->setGeometry((areaW - boxW) / 2, (areaH - boxH) / 2, boxW, boxH);
  }
}

// Only the first valid choice counts, so a second click during the dismissal does nothing. The
// handler runs when the dismissal completes, and keep holds the alert until then. shared_from_this
// requires that the alert is owned by a shared_ptr.
void AlertController::trigger(int index) {
  if (triggered_ || index < 0 || index >= static_cast<int>(actions_.size())) return;
  triggered_ = true;
  auto keep = std::static_pointer_cast<AlertController>(shared_from_this());
  AlertAction action = actions_[index];
  dismissViewController(true, [keep, action] {
    if (action.handler) action.handler(action);
  });
}

void AlertController::Show(ViewController* presenter, const std::shared_ptr<AlertController>& alert, bool animated,
                           std::function<void()> completion) {
  // Without a presenter or an alert nothing is shown, and completion is not called either.
  if (!presenter || !alert) return;
  PresentOptions options;
  // Black at 102 of 255, which is 40 percent opaque.
  options.mask = QColor(0, 0, 0, 102);
  if (alert->style() == AlertStyle::ActionSheet) {
    // A click beside a sheet is its cancel button.
    std::weak_ptr<AlertController> weak = alert;
    // The weak pointer means that this callback does not keep the alert alive. On a sheet without
    // a cancel action the click has no effect.
    options.onMaskTap = [weak] {
      auto a = weak.lock();
      if (!a) return;
      for (size_t i = 0; i < a->actions().size(); ++i) {
        if (a->actions()[i].style == AlertActionStyle::Cancel) {
          a->trigger(static_cast<int>(i));
          return;
        }
      }
    };
  }
  presenter->presentViewController(alert, options, animated, std::move(completion));
  // Places the box even if presenting the view caused no resize event.
  alert->layoutBox();
  // The alert takes the keyboard: its first field, else the view itself.
  if (!alert->textFields().empty()) {
    alert->textFields().front()->setFocus(Qt::OtherFocusReason);
  } else {
    alert->view()->setFocus(Qt::OtherFocusReason);
  }
}

}  // namespace platform::ui
