#pragma once
// What the media-share and the screen-share views share: a black root that
// keeps its zoom area filling it, the placeholder label, the busy overlay,
// and lending the shared widget to a tile and taking it back.
#include <functional>

#include <QPointer>
#include <QString>

#include "screens/data/sharezoomarea.h"

class QLabel;
class QRect;
class QWidget;

namespace platform::ui {
class ProgressOverlay;
class VideoWidget;
}  // namespace platform::ui

namespace dataarea::views {

class ShareZoomView;

// The view's black root named name, with its zoom area over area holding
// content; layout passes go to onLayout. Each resize of the root gives the
// zoom area the root's rect, then calls onResize (when set) with it.
QWidget* MakeShareRoot(const char* name, ShareZoomArea* area, std::function<void(ZoomSize)> onLayout,
                       QWidget* content, QPointer<ShareZoomView>* zoom,
                       std::function<void(const QRect&)> onResize = nullptr);

// The black, centred "noVideoView" label, hidden, in parent.
QLabel* MakeSharePlaceholder(QWidget* parent);

// Shows a new busy overlay named name over over, titled with the words of
// textKey when it is not empty; it removes itself once hidden.
platform::ui::ProgressOverlay* ShowShareOverlay(QWidget* over, const char* name, const char* textKey);
// Hides the overlay hud holds, if any, and forgets it.
void HideShareOverlay(QPointer<platform::ui::ProgressOverlay>* hud, bool animated);
// The overlay while it shows, else null.
platform::ui::ProgressOverlay* ShowingShareOverlay(const QPointer<platform::ui::ProgressOverlay>& hud);

// Takes content out of the zoom area for a tile: unzoom runs first, then
// content loses its parent. Null while content is out already.
platform::ui::VideoWidget* LendShareContent(ShareZoomView* zoom, platform::ui::VideoWidget* content,
                                            const std::function<void()>& unzoom);
// Puts lent content back into the zoom area; answers whether it was out.
bool ReturnShareContent(ShareZoomView* zoom, platform::ui::VideoWidget* content);

}  // namespace dataarea::views
