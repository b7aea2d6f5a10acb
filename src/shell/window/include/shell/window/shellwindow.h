#pragma once
// The program's one window: a bar (back button and the current screen's
// title) over a stack of pages. The window's title is "Korvana" and the
// current screen's title after it. Esc, Alt+Left and the mouse's back
// button go back a page.
#include <QWidget>

#include <functional>
#include <string>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace shell::window {

class ShellWindow : public QWidget {
 public:
  ShellWindow();

  // Puts a page on top of the stack (the window owns it).
  void PushPage(QWidget* page, const QString& title);
  // Back to the page below; the root stays.
  bool PopPage();
  // Back to the root page.
  void PopToRoot();
  int depth() const;
  QWidget* topPage() const;

  // Brings the window forward (a later `korvana` without a URL).
  void Raise();

  // Called when the window closes, before the program ends.
  void SetOnClose(std::function<void()> onClose) { onClose_ = std::move(onClose); }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void ShowTop();

  QPushButton* back_ = nullptr;
  QLabel* title_ = nullptr;
  QStackedWidget* stack_ = nullptr;
  std::function<void()> onClose_;
};

// The window's default size, 480x800, less on a screen smaller than that
// (the available area's width and height, each at most).
QSize DefaultWindowSize(const QSize& available);

}  // namespace shell::window
