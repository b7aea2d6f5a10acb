#pragma once
// The screen that shows a web page of the service (the password reset, the
// plan information). The desktop has its own browser: each time the screen
// is about to appear it hands the address to the desktop again, and shows
// the caller's title and the address so the user sees what was opened.
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>

class QLabel;

namespace shell::views {

// Opens a link with the desktop's handler (never a shell). Answers whether
// the desktop took it.
using LinkOpener = std::function<bool(const QUrl&)>;
// The UI layer installs its opener at launch; the default asks the desktop
// (xdg-open through Qt).
void SetLinkOpener(LinkOpener opener);
bool OpenLink(const QUrl& url);

class CommonWebVC : public QWidget {
 public:
  // Built in code only, and only for a page.
  explicit CommonWebVC(const QUrl& url, QWidget* parent = nullptr);
  CommonWebVC() = delete;

  // The caller's title (the bar shows it; the page's own title is not used).
  void setTitle(const QString& title);
  QString title() const { return windowTitle(); }
  QUrl url() const { return url_; }

  // Life-cycle steps; the base screen calls them (appearance also comes
  // from showing the widget).
  void viewDidLoad();
  void viewWillAppear(bool animated);
  void viewWillLayoutSubviews();

  QWidget* web() const { return web_; }
  QLabel* titleLabel() const { return titleLabel_; }
  QLabel* addressLabel() const { return addressLabel_; }
  int loads() const { return loads_; }  // appearances that opened the page

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  QUrl url_;
  QWidget* web_ = nullptr;
  QLabel* titleLabel_ = nullptr;
  QLabel* addressLabel_ = nullptr;
  int loads_ = 0;
};

}  // namespace shell::views
