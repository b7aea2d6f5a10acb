#pragma once
// Alerts and action sheets, shown as layers inside the window over a dimmed
// mask: a title, a message, text fields (secure ones hide what is typed) and
// buttons. A tapped button closes the alert and then runs its handler.
// Keyboard: Enter runs the preferred action (else the only one), Esc the
// cancel action; Tab moves through the fields and buttons. An alert may
// carry a content widget of its own (a table, say) between its texts and
// its buttons, and may keep its title to one line cut in the middle.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/textfield.h"
#include "platform/ui/viewcontroller.h"

class QLineEdit;
class QPushButton;

namespace platform::ui {

class AlertController;

enum class AlertActionStyle { Default, Cancel, Destructive };
enum class AlertStyle { Alert, ActionSheet };

struct AlertAction {
  std::string title;
  AlertActionStyle style = AlertActionStyle::Default;
  std::function<void(const AlertAction&)> handler;
  // Drawn in black rather than the tint colour.
  bool blackTitle = false;
  // The title's colour as six hex digits ("108979"); empty for the style's.
  std::string titleTextColor;
};

class AlertController : public ViewController {
 public:
  AlertController(const std::string& title, const std::string& message, AlertStyle style);
  ~AlertController() override;
  static std::shared_ptr<AlertController> Create(const std::string& title, const std::string& message,
                                                 AlertStyle style = AlertStyle::Alert) {
    return std::make_shared<AlertController>(title, message, style);
  }

  void addAction(AlertAction action);
  const std::vector<AlertAction>& actions() const { return actions_; }
  // Index into actions(), -1 for none.
  void setPreferredAction(int index) { preferred_ = index; }
  int preferredAction() const { return preferred_; }
  // What Esc runs when no action has the cancel style (index into
  // actions(), -1 for none: Esc then leaves the alert up).
  void setEscapeAction(int index) { escape_ = index; }
  int escapeAction() const { return escape_; }
  // A text field (only for alerts; null on a sheet); secure ones show
  // dots. Its owner may rule each edit (TextField::shouldChange).
  TextField* addTextField(const std::string& placeholder, bool secure = false);
  const std::vector<QLineEdit*>& textFields() const { return fields_; }

  // Text sizes in pixels (0: the default) and the message's alignment.
  void setTitlePixelSize(int px) { titlePx_ = px; }
  void setMessagePixelSize(int px) { messagePx_ = px; }
  void setMessageLeftAligned(bool left) { messageLeft_ = left; }
  // The title on one line, its middle left out when it does not fit (a
  // long name keeps its start and its end).
  void setTitleOneLineMiddle(bool oneLine);
  bool titleOneLineMiddle() const { return titleOneLine_; }
  // The title as it shows (after the view loaded; "" before).
  std::string shownTitle() const;

  // A widget of the alert's own between the texts and the buttons, as wide
  // as the alert's box and as high as its preferred height (the alert
  // keeps it). Replacing it deletes the one before.
  void setContentView(QWidget* content, QSize preferred);
  QWidget* contentView() const { return content_; }
  // A new preferred size lays the box out again (the width is the box's).
  void setPreferredContentSize(QSize preferred);
  QSize preferredContentSize() const { return contentSize_; }
  // The width the content gets: the alert's box.
  int contentWidth() const;

  AlertStyle style() const { return style_; }
  const std::string& message() const { return message_; }
  // The buttons, in actions() order (after the view loaded).
  std::vector<QPushButton*> buttons() const { return buttons_; }
  // The box holding the content (after the view loaded).
  QWidget* box() const { return box_; }

  // Closes the alert, then runs the action's handler.
  void trigger(int index);

  // Presents with the alert's mask from a presenter.
  static void Show(ViewController* presenter, const std::shared_ptr<AlertController>& alert, bool animated,
                   std::function<void()> completion = {});

  // Sizes of the look.
  static constexpr int kAlertWidth = 270;
  static constexpr int kButtonHeight = 44;
  static constexpr int kSheetButtonHeight = 57;
  static constexpr int kSheetMargin = 8;

 protected:
  QWidget* loadView() override;

 private:
  struct Parts;
  void layoutBox();
  std::string message_;
  AlertStyle style_;
  std::vector<AlertAction> actions_;
  int preferred_ = -1;
  int escape_ = -1;
  std::vector<std::string> fieldSpecs_;
  std::vector<bool> fieldSecure_;
  std::vector<QLineEdit*> fields_;
  std::vector<QPushButton*> buttons_;
  QWidget* box_ = nullptr;
  QWidget* cancelBox_ = nullptr;
  bool triggered_ = false;
  int titlePx_ = 0;
  int messagePx_ = 0;
  bool messageLeft_ = false;
  bool titleOneLine_ = false;
  QPointer<QWidget> content_;
  QSize contentSize_;
};

}  // namespace platform::ui
