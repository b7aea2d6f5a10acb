/*
 * Shows the user's own camera preview with a picture that can be laid over it, both filling the
 * view. The constructor makes the widgets first, because the view model is given the preview's
 * native view; each resize then fits the parts and has the view model prepare the capture again.
 */
#include "screens/room/views/myvideoview.h"

#include <QLabel>
#include <QResizeEvent>

#include <cstdio>

#include "platform/ui/uikit.h"
#include "platform/ui/videowidget.h"

namespace room::views {

MyVideoView::MyVideoView(QWidget* parent, MyVideoViewModel::Links links) : QWidget(parent) {
  setObjectName("MyVideoView");
  setupSubviews();
  viewModel_ = std::make_shared<MyVideoViewModel>(std::move(links));
  viewModel_->setPreView(preview_->nativeView());
}

MyVideoView::~MyVideoView() {
  std::printf("\n\n\n<%s | line:%d | method:%s> Print: %s\n\n\n", "myvideoview.cpp", __LINE__, __func__,
              "MyVideoView dealloc");
  std::fflush(stdout);
}

void MyVideoView::setupSubviews() {
  preview_ = new platform::ui::VideoWidget(this);
  preview_->setObjectName("preview");
  // The camera fills the view; what overflows is cut.
  preview_->setContentMode(platform::ui::VideoWidget::ContentMode::AspectFill);
  // Made after the preview, so it is stacked above it.
  disableImageView_ = new QLabel(this);
  disableImageView_->setObjectName("disableImageView");
  disableImageView_->setPixmap(platform::ui::NamedImage("disable"));
  // Stretches the picture to the whole view without keeping its proportions.
  disableImageView_->setScaledContents(true);
  disableImageView_->hide();
  layoutSubviews();
}

void MyVideoView::setDisableImage(bool disable) { disableImageView_->setVisible(disable); }

void MyVideoView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The parts get their new size before the capture is prepared.
  layoutSubviews();
  // Every layout pass prepares the capture again.
  if (viewModel_) viewModel_->prepareAndStartVideoCaptureParam();
}

void MyVideoView::layoutSubviews() {
  // Both held to the view's edges.
  preview_->setGeometry(rect());
  disableImageView_->setGeometry(rect());
}

}  // namespace room::views
