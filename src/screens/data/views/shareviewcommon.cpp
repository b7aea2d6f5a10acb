/*
 * Holds the parts that share screens have in common: a black root with a zoom area filling it, the
 * label shown when there is no video, the busy overlay, and the lending of the video widget.
 * MakeShareRoot hands the zoom view back through a guarded pointer. Lending and returning use that
 * view, and whether it holds the content decides if either may happen.
 */
#include "screens/data/views/shareviewcommon.h"

#include <QEvent>
#include <QLabel>
#include <QPalette>
#include <QWidget>

#include "platform/ui/progressoverlay.h"
#include "platform/ui/videowidget.h"
#include "screens/data/views/sharezoomview.h"
#include "shell/views/viewhelpers.h"

namespace dataarea::views {

namespace {

// Keeps the zoom area filling the root, as the layout of the root's own
// resize places it.
class ShareRootFill : public QObject {
 public:
  // The root is the parent of this object, so the filter lives as long as the root. The zoom view
  // is guarded, since it may be deleted earlier.
  ShareRootFill(QWidget* root, ShareZoomView* zoom, std::function<void(const QRect&)> onResize)
      : QObject(root), zoom_(zoom), onResize_(std::move(onResize)) {
    root->installEventFilter(this);
  }
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Resize) {
      const QRect r = static_cast<QWidget*>(o)->rect();
      if (zoom_ != nullptr) zoom_->setGeometry(r);
      if (onResize_) onResize_(r);
    }
    // The resize is only watched; the root still gets it.
    return false;
  }

 private:
  QPointer<ShareZoomView> zoom_;
  std::function<void(const QRect&)> onResize_;
};

}  // namespace

QWidget* MakeShareRoot(const char* name, ShareZoomArea* area, std::function<void(ZoomSize)> onLayout,
                       QWidget* content, QPointer<ShareZoomView>* zoom, std::function<void(const QRect&)> onResize) {
  auto* root = new QWidget();
  root->setObjectName(name);
  root->setAutoFillBackground(true);
  QPalette p = root->palette();
  p.setColor(QPalette::Window, Qt::black);
  root->setPalette(p);
  auto* view = new ShareZoomView(area, root);
  *zoom = view;
  view->setLayoutHandler(std::move(onLayout));
  view->setContent(content);
  // Owned by the root through its constructor, so no pointer is kept.
  new ShareRootFill(root, view, std::move(onResize));
  return root;
}

QLabel* MakeSharePlaceholder(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName("noVideoView");
  label->setAlignment(Qt::AlignCenter);
  label->setAutoFillBackground(true);
  label->setStyleSheet("background: black");
  label->hide();
  return label;
}

platform::ui::ProgressOverlay* ShowShareOverlay(QWidget* over, const char* name, const char* textKey) {
  auto* hud = new platform::ui::ProgressOverlay(over);
  hud->setObjectName(name);
  hud->setMode(platform::ui::ProgressOverlay::Mode::Busy);
  // A null or empty key gives an overlay without text.
  if (textKey != nullptr && *textKey != '\0') hud->setLabelText(shell::views::Localized(textKey));
  hud->setRemoveFromSuperviewOnHide(true);
  hud->raise();
  hud->showAnimated(true);
  return hud;
}

void HideShareOverlay(QPointer<platform::ui::ProgressOverlay>* hud, bool animated) {
  if (*hud == nullptr) return;
  // The caller's pointer is cleared before the hiding starts, so a new overlay can be shown while
  // the old one still fades.
  platform::ui::ProgressOverlay* gone = *hud;
  *hud = nullptr;
  gone->hideAnimated(animated);
}

platform::ui::ProgressOverlay* ShowingShareOverlay(const QPointer<platform::ui::ProgressOverlay>& hud) {
  // An overlay that exists but is already going away counts as none.
  return hud != nullptr && hud->isShowing() ? hud.data() : nullptr;
}

platform::ui::VideoWidget* LendShareContent(ShareZoomView* zoom, platform::ui::VideoWidget* content,
                                            const std::function<void()>& unzoom) {
  // Content that is already lent gives null. The check comes before unzoom, so a refused loan
  // leaves the zoom as it was.
  if (zoom == nullptr || content == nullptr || !zoom->holdsContent()) return nullptr;
  if (unzoom) unzoom();
  // Without a parent the widget belongs to the borrower until ReturnShareContent puts it back.
  content->setParent(nullptr);
  return content;
}

bool ReturnShareContent(ShareZoomView* zoom, platform::ui::VideoWidget* content) {
  // False means that nothing changed, for instance because the content is already in place.
  if (zoom == nullptr || content == nullptr || zoom->holdsContent()) return false;
  zoom->setContent(content);
  return true;
}

}  // namespace dataarea::views
