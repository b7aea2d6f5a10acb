/*
 * Draws the room's watermark name as outlined letters and joins the shell's watermark code to the
 * room's timer. The screens adapter keeps no state of its own but passes on the manager's subject
 * and shown flag, so screens using the shared adapter follow one timer. Installing hands that
 * adapter and the label factory to the shell.
 */
#include "screens/room/views/watermarklabel.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <utility>

#include "screens/room/watermarkmanager.h"
#include "shell/views/imagedrawing.h"

namespace room::views {

WaterMarkLabel::WaterMarkLabel(QWidget* parent) : shell::views::WatermarkLabel(parent) {
  setObjectName("waterMarkLabel");
  // The letters are drawn here; no style colours them.
  setStyleSheet("background: transparent");
}

void WaterMarkLabel::paintEvent(QPaintEvent*) {
  const QString shown = text();
  if (shown.isEmpty()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Where the plain label puts its one line: at the left, centred
  // vertically in the contents.
  const QRectF r = contentsRect();
  const QFontMetricsF fm(font());
  // addText() wants the baseline, not the top. With contents 30 high, a font height of 24 and an
  // ascent of 19 it lies at 3 + 19 = 22.
  const double baseline = r.top() + (r.height() - fm.height()) / 2.0 + fm.ascent();
  double x = r.left();
  if (alignment() & Qt::AlignHCenter) x += (r.width() - fm.horizontalAdvance(shown)) / 2.0;
  // For contents 200 wide and text 120 wide, x moves by 80 here, or by 40 when centred.
  if (alignment() & Qt::AlignRight) x += r.width() - fm.horizontalAdvance(shown);
  QPainterPath path;
  path.addText(QPointF(x, baseline), font(), shown);
  // First the outline, then the letters filled over its inner half.
  p.strokePath(path, QPen(shell::views::RgbByHexString(kStrokeHex), kStrokeWidth, Qt::SolidLine, Qt::RoundCap,
                          Qt::RoundJoin));
  p.fillPath(path, shell::views::RgbByHexString(kFillHex));
}

ScreensWaterMarkManager::ScreensWaterMarkManager(std::shared_ptr<room::WaterMarkManager> manager)
    : manager_(manager ? std::move(manager) : room::WaterMarkManager::instance()) {}

ScreensWaterMarkManager& ScreensWaterMarkManager::shared() {
  static ScreensWaterMarkManager manager(room::WaterMarkManager::instance());
  return manager;
}

platform::reactive::Subject<bool>& ScreensWaterMarkManager::displaySubject() { return manager_->displaySubject(); }

bool ScreensWaterMarkManager::isDisplayed() const { return manager_->isDisplayed(); }

// The view is the label's Qt parent and deletes it.
shell::views::WatermarkLabel* MakeWaterMarkLabel(QWidget* view) { return new WaterMarkLabel(view); }

void InstallRoomWaterMark() { shell::views::InstallRoomWatermark(&ScreensWaterMarkManager::shared(), MakeWaterMarkLabel); }

}  // namespace room::views
