#pragma once
// The selection bar's view over the one ContactSelection: a white band at
// the bottom of its host view with "Selected:" n "/100", the Submit button
// and the strip of chosen names. It slides up with the first contact and
// down with the last, follows the host's size (the window's shape), and is
// moved into the search screen while that shows (restory puts it back).
// Main thread.
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/reactive/disposable.h"
#include "screens/contacts/contactselection.h"

class QLabel;
class QPushButton;
class QScrollArea;

namespace contacts::views {

class ContactSelectResultView : public QWidget {
 public:
  // The bar's view, made on first use over the key window.
  static ContactSelectResultView* instance();

  // Starts a selection over the host (weakly held; the key window when it
  // is gone).
  void showContainerViewToView(QWidget* host, uint64_t mode, ContactSelection::Confirm confirm);
  // The search screen takes the bar into its view; restory gives it back.
  void moveToView(QWidget* view);
  void restory();
  QWidget* toView() const { return toView_; }

  // The band's height (no bottom inset on a desktop: 90).
  static int barHeight() { return ContactSelection::height(false); }

  QLabel* titleLabel() const { return title_; }
  QLabel* selectCountLabel() const { return count_; }
  QLabel* limitLabel() const { return limit_; }
  QPushButton* confirmButton() const { return confirm_; }
  QWidget* strip() const { return strip_; }
  std::vector<QLabel*> stripNames() const;

  ~ContactSelectResultView() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  explicit ContactSelectResultView(QWidget* host);
  void attach(QWidget* view);
  void updateUI();
  void reloadStrip();
  void fitStrip();
  void place(bool animated);
  // Tells the count, the names and where Submit is (see SetShownHook).
  void tellBar();

  QPointer<QWidget> toView_;
  QPointer<QWidget> inView_;
  QLabel* title_;
  QLabel* count_;
  QLabel* limit_;
  QPushButton* confirm_;
  QScrollArea* scroll_;
  QWidget* strip_;
  platform::reactive::CompositeDisposable subs_;
  int stripWidth_ = 0;
  double shown_ = 0;  // 0 below the host's bottom, 1 on it
  bool dismissedDetached_ = false;
  std::string lastTold_;
  bool sliding_ = false;
  bool destroying_ = false;
};

}  // namespace contacts::views
