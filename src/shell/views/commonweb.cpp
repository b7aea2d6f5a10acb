#include "shell/views/commonweb.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include "platform/ui/uikit.h"
#include "shell/views/viewhelpers.h"

namespace shell::views {

namespace {
LinkOpener& Opener() {
  static LinkOpener opener;
  return opener;
}
}  // namespace

void SetLinkOpener(LinkOpener opener) { Opener() = std::move(opener); }

bool OpenLink(const QUrl& url) {
  if (!url.isValid() || url.isEmpty()) return false;
  if (Opener()) return Opener()(url);
  return platform::ui::OpenLink(url.toString(QUrl::FullyEncoded).toStdString());
}

std::shared_ptr<CommonWebVC> CommonWebVC::initWithUrl(const QUrl& url) { return std::make_shared<CommonWebVC>(url); }

CommonWebVC::CommonWebVC(const QUrl& url) : url_(url) {}

void CommonWebVC::viewDidLoad() {
  BaseViewController::viewDidLoad();
  QWidget* v = view();
  v->setAutoFillBackground(true);
  QPalette pal = v->palette();
  pal.setColor(QPalette::Window, Qt::white);
  v->setPalette(pal);
  // The page area, pinned to every edge: the title and the address of the
  // page the browser shows.
  web_ = new QWidget(v);
  web_->setObjectName("web");
  web_->setAutoFillBackground(true);
  web_->setPalette(pal);
  auto* layout = new QVBoxLayout(v);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(web_);
  auto* inner = new QVBoxLayout(web_);
  inner->setContentsMargins(20, 24, 20, 24);
  inner->setSpacing(12);
  titleLabel_ = new QLabel(web_);
  titleLabel_->setObjectName("webTitle");
  titleLabel_->setFont(PixelFont(18, true));
  titleLabel_->setWordWrap(true);
  titleLabel_->setStyleSheet("color: #333333");
  addressLabel_ = new QLabel(web_);
  addressLabel_->setObjectName("webAddress");
  addressLabel_->setFont(PixelFont(14));
  addressLabel_->setWordWrap(true);
  addressLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  addressLabel_->setStyleSheet("color: #3290f6");
  addressLabel_->setText(url_.toDisplayString());
  inner->addWidget(titleLabel_);
  inner->addWidget(addressLabel_);
  inner->addStretch(1);
}

void CommonWebVC::viewWillAppear(bool animated) {
  BaseViewController::viewWillAppear(animated);
  // The caller's title, not the page's.
  titleLabel_->setText(QString::fromStdString(title()));
  titleLabel_->setVisible(!title().empty());
  // Every appearance opens the page again, also coming back from a screen
  // above; a page that fails to load fails in the browser.
  if (OpenLink(url_)) ++loads_;
}

}  // namespace shell::views
