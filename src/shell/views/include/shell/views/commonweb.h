#pragma once
// The screen that shows a web page of the service (the password reset, the
// plan information). The desktop has its own browser: each time the screen
// is about to appear it hands the address to the desktop again, and shows
// the caller's title and the address so the user sees what was opened.
#include <QUrl>

#include <functional>
#include <memory>

#include "shell/views/basescreens.h"

class QLabel;
class QWidget;

namespace shell::views {

// Opens a link with the desktop's handler (never a shell); answers whether
// the desktop took it. The UI layer's opener by default; tests replace it.
using LinkOpener = std::function<bool(const QUrl&)>;
void SetLinkOpener(LinkOpener opener);
bool OpenLink(const QUrl& url);

class CommonWebVC : public BaseViewController {
 public:
  // Built in code only, and only for a page.
  static std::shared_ptr<CommonWebVC> initWithUrl(const QUrl& url);
  explicit CommonWebVC(const QUrl& url);

  QUrl url() const { return url_; }
  // The page area (pinned to every edge) and what it shows.
  QWidget* web() const { return web_; }
  QLabel* titleLabel() const { return titleLabel_; }
  QLabel* addressLabel() const { return addressLabel_; }
  int loads() const { return loads_; }  // appearances that opened the page

 protected:
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;

 private:
  QUrl url_;
  QWidget* web_ = nullptr;
  QLabel* titleLabel_ = nullptr;
  QLabel* addressLabel_ = nullptr;
  int loads_ = 0;
};

}  // namespace shell::views
