#pragma once
// The telephone screens of a meeting: the phone-contact list with its
// loading overlay, the multi-call selection, the contact form and detail,
// the calling screen, the service placeholder, and the file layer in which
// the user chooses the vCard file that serves as the phone book.
#include <QAbstractScrollArea>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/eventobjects.h"
#include "platform/phonebook.h"
#include "platform/reactive/disposable.h"
#include "screens/calls/phonecallingmodel.h"
#include "screens/calls/phonecallviewmodel.h"
#include "screens/calls/phonecontactform.h"
#include "shell/views/basescreens.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTextBrowser;
class QTimer;
class QToolButton;

namespace bridge {
class MeetingInsideManager;
}
namespace shell::views {
class PlainSearchBar;
}

namespace calls::views {

// What the telephone screens reach outside themselves; each unset one has
// the process's own.
struct PhoneCallScreenLinks {
  std::function<bool()> isEnableInterNet;  // NetworkConfigUtils
  std::function<void(const std::vector<bridge::CallUserInfoObj>&)> writeCallInvitation;  // the container's writer
  std::function<void(const std::vector<bridge::CallUserInfoObj>&)> writeHangup;
  std::function<std::shared_ptr<bridge::MeetingInsideManager>()> hub;  // MeetingInsideManager::instance
  std::function<void(const std::string& url)> openUrl;                  // the desktop's handler
  std::function<void(const std::string& tip)> showTip;                  // a tip over the main window
};
void SetPhoneCallScreenLinks(PhoneCallScreenLinks links);
const PhoneCallScreenLinks& PhoneCallLinks();

// The service hot line: shown with its dashes, dialled as digits.
inline constexpr char kPhoneCallHotLine[] = "400-000-1234";

// A text button for the navigation bar (the bar-button factory's look),
// its size kept by the bar; the button itself is *button.
QWidget* PhoneCallBarButton(const std::string& title, const QColor& colour, std::function<void()> action,
                            QAbstractButton** button);

// The names the More page and the window register the screens under.
inline constexpr char kPhoneCallControllerName[] = "PhoneCallViewController";
inline constexpr char kPhoneCallPlaceholderControllerName[] = "PhoneCallPlaceholderViewController";

// A file layer inside the window in which the user picks a vCard file;
// answers the path, or nothing when cancelled.
class PhoneCallFileLayerViewController : public platform::ui::ViewController {
 public:
  explicit PhoneCallFileLayerViewController(std::function<void(std::optional<std::string>)> done);
  QWidget* dialog() const { return dialog_; }
  void finish(std::optional<std::string> path);

 protected:
  QWidget* loadView() override;

 private:
  std::function<void(std::optional<std::string>)> done_;
  QWidget* dialog_ = nullptr;
};

// The vCard phone book's chooser: on the main thread, the file layer
// over the window's current screen.
platform::VCardPhoneBook::Chooser PhoneCallFileLayerChooser();

// Rows of contacts, 48 high, drawn by the list itself (a phone book of
// thousands of contacts costs no widget per row): name at the left, the
// number at the right, never cut; the multi-call rows lead with the tick.
class PhoneCallRowsView : public QAbstractScrollArea {
 public:
  struct Row {
    std::string name;
    std::string number;
    std::optional<bool> ticked;  // set on the multi-call rows
  };
  static constexpr int kRowHeight = 48;
  static constexpr int kTickColumn = 45;

  explicit PhoneCallRowsView(QWidget* parent = nullptr);
  void setRows(std::vector<Row> rows);
  const std::vector<Row>& rows() const { return rows_; }
  void setRowTicked(size_t index, bool ticked);
  std::function<void(size_t index)> onTap;
  // The rectangle of a row in the viewport (tests).
  QRect rowRect(size_t index) const;
  // The name as drawn (cut at the number).
  QString shownName(size_t index) const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  void updateScroll();
  std::vector<Row> rows_;
};

// The busy overlay over the list while it loads or copies the phone book.
class PhoneCallSyncViewController : public platform::ui::ViewController {
 public:
  void showFromViewController(platform::ui::ViewController* host);
  void dismiss();
  void startLoading();
  void stopLoading();
  bool isShown() const;
  bool spinning() const;
  QWidget* iconView() const { return icon_; }

 protected:
  QWidget* loadView() override;

 private:
  QWidget* icon_ = nullptr;
  QLabel* label_ = nullptr;
  QWidget* background_ = nullptr;
  QTimer* spin_ = nullptr;
  double angle_ = 0;
};

class PhoneCallViewController : public shell::views::BaseViewController {
 public:
  PhoneCallViewController();
  ~PhoneCallViewController() override;

  PhoneCallViewModel& viewModel() { return *viewModel_; }
  std::shared_ptr<PhoneCallViewModel> sharedViewModel() const { return viewModel_; }
  PhoneCallSyncViewController& syncVC() { return *syncVC_; }
  const std::vector<PhoneCallModel>& dataSource() const { return dataSource_; }
  shell::views::PlainSearchBar* searchBar() const { return searchBar_; }
  QWidget* headerView() const { return header_; }
  PhoneCallRowsView* tableView() const { return table_; }
  QAbstractButton* moreButton() const { return more_; }

  void more();
  void syncLocal();
  void reload();
  // A row tapped: the contact's detail screen.
  void openRow(size_t index);

 protected:
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;

 private:
  void loadOutcome(const PhoneCallReload& outcome);

  bool notFirstTimeEnter_ = false;
  std::shared_ptr<PhoneCallViewModel> viewModel_;
  std::shared_ptr<PhoneCallSyncViewController> syncVC_;
  std::vector<std::shared_ptr<PhoneCallModel>> shown_;
  std::vector<PhoneCallModel> dataSource_;
  shell::views::PlainSearchBar* searchBar_ = nullptr;
  QWidget* header_ = nullptr;
  PhoneCallRowsView* table_ = nullptr;
  QAbstractButton* more_ = nullptr;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  platform::reactive::CompositeDisposable subscriptions_;
};

class PhoneCallMutiCallViewController : public shell::views::BaseViewController {
 public:
  explicit PhoneCallMutiCallViewController(std::shared_ptr<PhoneCallViewModel> viewModel);
  ~PhoneCallMutiCallViewController() override;

  const PhoneCallSelection& selection() const { return selection_; }
  PhoneCallRowsView* tableView() const { return table_; }
  shell::views::PlainSearchBar* searchBar() const { return searchBar_; }
  QAbstractButton* callButton() const { return callButton_; }

  void call();
  void reload();
  void reloadCurrentSearch();
  void tapRow(size_t index);

 protected:
  void viewDidLoad() override;

 private:
  void setSelectedUserCount();

  std::shared_ptr<PhoneCallViewModel> viewModel_;
  PhoneCallSelection selection_;
  shell::views::PlainSearchBar* searchBar_ = nullptr;
  PhoneCallRowsView* table_ = nullptr;
  QAbstractButton* callButton_ = nullptr;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  platform::reactive::CompositeDisposable subscriptions_;
};

// One row of the form and of the detail screen.
class PhoneCallContactCell : public QWidget {
 public:
  explicit PhoneCallContactCell(QWidget* parent = nullptr);
  void setEditable(bool editable);
  void setViewModel(const std::shared_ptr<PhoneCallContactViewModel>& row);
  QLabel* titleLabel() const { return title_; }
  QLineEdit* textField() const { return field_; }
  QAbstractButton* contactBtn() const { return contactBtn_; }
  int textFieldTrailingOffset() const { return trailing_; }
  std::function<void()> didTapContactBtn;

 protected:
  void resizeEvent(QResizeEvent*) override;
  void mousePressEvent(QMouseEvent*) override;

 private:
  void layoutParts();
  QLabel* title_ = nullptr;
  QLineEdit* field_ = nullptr;
  QAbstractButton* contactBtn_ = nullptr;
  int trailing_ = 40;
  bool editable_ = true;
  std::shared_ptr<PhoneCallContactViewModel> row_;
};

// The phone book's contacts in a layer over the window, one row each (name
// and first number); a tap picks one, Cancel picks none.
class PhoneCallPickerViewController : public platform::ui::ViewController {
 public:
  PhoneCallPickerViewController(std::vector<platform::PhoneBookContact> contacts,
                                std::function<void(std::optional<platform::PhoneBookContact>)> done);
  PhoneCallRowsView* tableView() const { return table_; }
  QAbstractButton* cancelButton() const { return cancel_; }
  void pick(std::optional<size_t> index);

 protected:
  QWidget* loadView() override;

 private:
  std::vector<platform::PhoneBookContact> contacts_;
  std::function<void(std::optional<platform::PhoneBookContact>)> done_;
  PhoneCallRowsView* table_ = nullptr;
  QAbstractButton* cancel_ = nullptr;
};

class PhoneCallEditContactViewController : public platform::ui::ViewController {
 public:
  PhoneCallEditContactViewController();
  // Edit mode: the stored contact (shared with the list and the detail).
  void setModel(std::shared_ptr<PhoneCallModel> model);
  std::function<void()> contactDeleteCallback;
  // Called once the form has closed, however (a presented layer does not
  // make the screen under it appear again, so it shows the values anew).
  std::function<void()> onClosed;

  PhoneCallContactForm& form() { return *form_; }
  const std::vector<PhoneCallContactCell*>& cells() const { return cells_; }
  QAbstractButton* saveButton() const { return save_; }
  QAbstractButton* cancelButton() const { return cancel_; }
  QAbstractButton* deleteButton() const { return delete_; }

  void save();
  void cancel();
  void remove();
  void selectContact();

 protected:
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;

 private:
  void buildRows();
  void saveRule(bool canSave);
  void alert(const std::string& key);
  void close(std::function<void()> then);

  std::shared_ptr<PhoneCallModel> model_;
  std::shared_ptr<PhoneCallContactForm> form_;
  std::vector<PhoneCallContactCell*> cells_;
  QWidget* rowsHost_ = nullptr;
  QAbstractButton* save_ = nullptr;
  QAbstractButton* cancel_ = nullptr;
  QAbstractButton* delete_ = nullptr;
};

class PhoneCallContactViewController : public shell::views::BaseViewController {
 public:
  PhoneCallContactViewController();
  void setModel(std::shared_ptr<PhoneCallModel> model);
  const std::shared_ptr<PhoneCallModel>& model() const { return model_; }
  QLabel* nameLabel() const { return name_; }
  const std::vector<PhoneCallContactCell*>& cells() const { return cells_; }
  QAbstractButton* callButton() const { return callBtn_; }
  QAbstractButton* saveContactButton() const { return saveBtn_; }
  QAbstractButton* editButton() const { return edit_; }

  void edit();
  void call();
  void saveContact();

 protected:
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;

 private:
  void configViewModel();
  void confirmSave();
  void refusal();

  std::shared_ptr<PhoneCallModel> model_;
  QLabel* name_ = nullptr;
  QWidget* rowsHost_ = nullptr;
  std::vector<PhoneCallContactCell*> cells_;
  QAbstractButton* callBtn_ = nullptr;
  QAbstractButton* saveBtn_ = nullptr;
  QAbstractButton* edit_ = nullptr;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class PhoneCallingViewController : public platform::ui::ViewController {
 public:
  PhoneCallingViewController();
  ~PhoneCallingViewController() override;
  void setModels(std::vector<PhoneCallModel> models);
  PhoneCallingModel& model() { return *model_; }
  QLabel* iconView() const { return icon_; }
  QLabel* nameLabel() const { return name_; }
  QLabel* timeLabel() const { return time_; }
  QAbstractButton* hangupBtn() const { return hangup_; }
  QLabel* hangupLabel() const { return hangupLabel_; }
  // The one-second timer (tests tick the model themselves).
  QTimer* timer() const { return timer_; }

 protected:
  QWidget* loadView() override;
  void viewDidLoad() override;

 private:
  void layoutParts();
  std::unique_ptr<PhoneCallingModel> model_;
  QLabel* icon_ = nullptr;
  QLabel* name_ = nullptr;
  QLabel* time_ = nullptr;
  QAbstractButton* hangup_ = nullptr;
  QLabel* hangupLabel_ = nullptr;
  QTimer* timer_ = nullptr;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  friend class PhoneCallingView;
};

class PhoneCallPlaceholderViewController : public shell::views::BaseViewController {
 public:
  PhoneCallPlaceholderViewController();
  QLabel* iconView() const { return icon_; }
  QLabel* tipsLabel() const { return tips_; }
  QTextBrowser* textLabel() const { return text_; }
  // The link's action: the hot line through the desktop's tel: handler.
  void openHotLine();

 protected:
  void viewDidLoad() override;

 private:
  void layoutParts();
  QLabel* icon_ = nullptr;
  QLabel* tips_ = nullptr;
  QTextBrowser* text_ = nullptr;
  friend class PhoneCallPlaceholderView;
};

// The paragraph of the placeholder: the contact text, the hot line as a
// link (its target never followed), the purchase text.
std::string PhoneCallPlaceholderHtml(const std::string& contactAdmin, const std::string& purchase);

}  // namespace calls::views
