#pragma once
// A screen's root view that lays the screen out on each resize and hands
// it the keys it is pressed with (those the screen leaves go on as usual);
// it takes the focus when it shows.
#include <functional>
#include <utility>

#include <QKeyEvent>
#include <QWidget>

namespace dataarea::views {

class KeyRootView : public QWidget {
 public:
  // onKey answers whether the screen took the key.
  KeyRootView(std::function<void()> onResize, std::function<bool(int key)> onKey)
      : onResize_(std::move(onResize)), onKey_(std::move(onKey)) {
    setFocusPolicy(Qt::StrongFocus);
  }

 protected:
  void resizeEvent(QResizeEvent*) override {
    if (onResize_) onResize_();
  }
  void keyPressEvent(QKeyEvent* e) override {
    if (!onKey_ || !onKey_(e->key())) QWidget::keyPressEvent(e);
  }
  void showEvent(QShowEvent*) override { setFocus(Qt::OtherFocusReason); }

 private:
  std::function<void()> onResize_;
  std::function<bool(int)> onKey_;
};

}  // namespace dataarea::views
