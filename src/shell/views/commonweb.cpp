#include "shell/views/commonweb.h"

#include <QDesktopServices>
#include <QLabel>
#include <QShowEvent>
#include <QVBoxLayout>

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
  return QDesktopServices::openUrl(url);
}

CommonWebVC::CommonWebVC(const QUrl& url, QWidget* parent) : QWidget(parent), url_(url) {
  setObjectName("CommonWebVC");
  viewDidLoad();
}

void CommonWebVC::viewDidLoad() {
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);
  delete web_;
  // The page area, pinned to every edge: the title and the address of the
  // page the browser shows.
  web_ = new QWidget(this);
  web_->setObjectName("web");
  web_->setAutoFillBackground(true);
  web_->setPalette(pal);
  auto* layout = new QVBoxLayout(this);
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
  titleLabel_->setVisible(!windowTitle().isEmpty());
}

void CommonWebVC::setTitle(const QString& title) {
  setWindowTitle(title);
  if (titleLabel_ != nullptr) {
    titleLabel_->setText(title);
    titleLabel_->setVisible(!title.isEmpty());
  }
}

void CommonWebVC::viewWillAppear(bool) {
  // Every appearance opens the page again, also coming back from a screen
  // above; a page that fails to load fails in the browser.
  if (OpenLink(url_)) ++loads_;
}

void CommonWebVC::viewWillLayoutSubviews() {}

void CommonWebVC::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // A window coming back from being minimised is no new appearance.
  if (!e->spontaneous()) viewWillAppear(false);
}

}  // namespace shell::views
