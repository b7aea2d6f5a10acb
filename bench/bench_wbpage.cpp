// A whiteboard page drawn: 5,000 objects (pencil strokes of 40 points,
// lines, arrows, rectangles, rounded rectangles, ellipses, highlighter
// strokes and text boxes) made into drawing items, and those items painted
// with QPainter into a 1024 x 768 picture; beside QPainter stroking and
// filling the same paths, built once, straight into the picture.
//
// A stroke being drawn: one point added per move, the pencil's layer made
// again and painted, for strokes of up to 500 points; beside a bare
// QPainterPath of the same curve growing by the segments each point adds,
// and stroked.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bridge/wbconvert.h"
#include "screens/data/views/wbgraphicspainter.h"
#include "screens/data/wbgraphicsdraw.h"

namespace {

using namespace dataarea;

// Builds a synthetic whiteboard page or a growing pencil stroke and times turning it into drawing
// items and painting those, next to plain QPainter doing the like. Page makes the objects,
// MakeWBDrawLayers turns them into layers, and WBGraphicsPainter draws the layers into the Canvas
// picture. The bare rows start from the same geometry but convert it to QPainterPaths before
// timing. Painting benchmarks call App first, because drawing text in Qt needs a live
// QGuiApplication. The picture is not cleared between iterations, so each one paints over the
// last.
QGuiApplication& App() {
  static std::unique_ptr<QGuiApplication> app = [] {
    // Has to be set before the application object is built, since Qt picks its platform plugin in
    // that constructor; offscreen needs no display.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt keeps a reference to argc and the argv pointer for the life of the application, so these
    // are static and not locals of the lambda.
    static int argc = 1;
    static char arg0[] = "bench_wbpage";
    static char* argv[] = {arg0, nullptr};
    return std::make_unique<QGuiApplication>(argc, argv);
  }();
  return *app;
}

std::vector<std::string> Wave(double x0, double y0, int n) {
  std::vector<std::string> points;
  // Points are 3 apart with a swing of 10 up and down, so 40 of them span 117 across and make
  // about two and a half waves.
  for (int i = 0; i < n; ++i) points.push_back(bridge::PointText({x0 + i * 3.0, y0 + 10 * std::sin(i * 0.4)}));
  return points;
}

template <class T>
std::shared_ptr<T> Make(int64_t type, std::vector<std::string> points, uint8_t width) {
  // The class T and the number in type are given separately and nothing checks that they agree, so
  // each caller has to pass a matching pair.
  auto obj = std::make_shared<T>();
  obj->m_obj_type = type;
  obj->m_point = std::move(points);
  obj->m_point_width = width;
  obj->m_point_color = bridge::ToAppColor(0x3366CC);
  return obj;
}

std::vector<std::shared_ptr<bridge::WBGraphicsObj>> Page(int count) {
  std::vector<std::shared_ptr<bridge::WBGraphicsObj>> page;
  for (int i = 0; i < count; ++i) {
    // The remainders spread the objects over the page and keep two-point shapes inside the 1024 x
    // 768 picture, as the far corner reaches at most (1019, 759). Object 10 goes from (370, 530)
    // to (430, 570).
    const double x = (i * 37) % 960, y = (i * 53) % 720;
    auto two = std::vector<std::string>{bridge::PointText({x, y}), bridge::PointText({x + 60, y + 40})};
    // Pencil strokes take two of the eight slots, so 5,000 objects hold 1,250 of them and 625 of
    // each other kind.
    switch (i % 8) {
      case 0:
      case 1:
        page.push_back(Make<bridge::WBPencilGraphics>(3, Wave(x, y, 40), 3));
        break;
      case 2: {
        auto line = Make<bridge::WBBeeLineGraphics>(1, two, 2);
        line->m_line_style = 3;
        page.push_back(line);
        break;
      }
      case 3:
        page.push_back(Make<bridge::WBArrowGraphics>(2, two, 3));
        break;
      case 4: {
        auto rect = Make<bridge::WBRectGraphics>(5, two, 2);
        rect->m_brush_color = bridge::ToAppColor(0x99EEFF);
        rect->m_fill_mode = 1;
        page.push_back(rect);
        break;
      }
      case 5:
        page.push_back(Make<bridge::WBRoundRectGraphics>(6, two, 2));
        break;
      case 6:
        page.push_back(Make<bridge::WBMaskPencilGraphics>(4, Wave(x, y, 20), 12));
        break;
      default: {
        auto text = Make<bridge::WBTextGraphics>(8, two, 1);
        text->m_text = "note";
        text->m_text_color = bridge::ToAppColor(0);
        text->fontHeight = -16;
        page.push_back(text);
        break;
      }
    }
  }
  return page;
}

QImage Canvas() {
  // Premultiplied ARGB is a format that QPainter's raster engine blends into directly, without
  // converting pixels.
  QImage image(1024, 768, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  return image;
}

void BM_PageToItems(benchmark::State& state) {
  const auto page = Page(5000);
  const WBDrawContext context;
  for (auto _ : state) {
    auto layers = MakeWBDrawLayers(page, context);
    benchmark::DoNotOptimize(layers.data());
  }
  state.SetItemsProcessed(state.iterations() * 5000);
}
BENCHMARK(BM_PageToItems)->Unit(benchmark::kMillisecond);

void BM_PagePaint(benchmark::State& state) {
  App();
  const auto layers = MakeWBDrawLayers(Page(5000), {});
  QImage image = Canvas();
  views::WBGraphicsPainter painter;
  for (auto _ : state) {
    QPainter p(&image);
    painter.paint(p, layers);
  }
  state.SetItemsProcessed(state.iterations() * 5000);
}
BENCHMARK(BM_PagePaint)->Unit(benchmark::kMillisecond);

// The same shapes as plain QPainterPaths with their pens, made once.
void BM_PageBareQPainter(benchmark::State& state) {
  App();
  const auto layers = MakeWBDrawLayers(Page(5000), {});
  struct Shape {
    QPainterPath path;
    QPen pen;
    QColor fill;
    bool text = false;
    QRectF box;
  };
  std::vector<Shape> shapes;
  for (const WBDrawLayer& layer : layers) {
    for (const WBDrawItem& item : layer.items) {
      Shape s;
      // A text item keeps just its box; the timed loop draws a fixed word into it and never looks
      // at its path or pen.
      if (item.kind == WBDrawKind::kText) {
        s.text = true;
        s.box = QRectF(item.box.x, item.box.y, item.box.width, item.box.height);
        shapes.push_back(s);
        continue;
      }
      for (const WBPathElement& e : item.path) {
        if (e.op == WBPathOp::kMoveTo) s.path.moveTo(e.p.x, e.p.y);
        if (e.op == WBPathOp::kLineTo) s.path.lineTo(e.p.x, e.p.y);
        if (e.op == WBPathOp::kCurveTo) s.path.cubicTo(e.c1.x, e.c1.y, e.c2.x, e.c2.y, e.p.x, e.p.y);
        if (e.op == WBPathOp::kClose) s.path.closeSubpath();
      }
      s.pen = item.pen.color ? QPen(QColor::fromRgbF(item.pen.color->red, item.pen.color->green, item.pen.color->blue,
                                                     item.pen.color->alpha),
                                    item.pen.width)
                             : QPen(Qt::NoPen);
      // Without a brush colour fill stays a default QColor, which is invalid, and the paint loop
      // reads that as no fill.
      if (item.brush.color) s.fill = QColor::fromRgbF(item.brush.color->red, item.brush.color->green, item.brush.color->blue);
      shapes.push_back(s);
    }
  }
  QImage image = Canvas();
  QFont font("DejaVu Sans");
  font.setPixelSize(12);
  for (auto _ : state) {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(font);
    for (const Shape& s : shapes) {
      if (s.text) {
        p.setPen(Qt::black);
        p.drawText(s.box, Qt::TextWordWrap, QStringLiteral("note"));
        continue;
      }
      // The fill goes first so that it does not cover the inner half of the outline.
      if (s.fill.isValid()) p.fillPath(s.path, s.fill);
      p.strokePath(s.path, s.pen);
    }
  }
  state.SetItemsProcessed(state.iterations() * 5000);
}
BENCHMARK(BM_PageBareQPainter)->Unit(benchmark::kMillisecond);

// One move: a point added, the stroke's layer made again and painted.
void BM_StrokeMoves(benchmark::State& state) {
  App();
  const int length = static_cast<int>(state.range(0));
  QImage image = Canvas();
  views::WBGraphicsPainter painter;
  const WBDrawContext context;
  auto stroke = Make<bridge::WBPencilGraphics>(3, {}, 3);
  int i = 0;
  for (auto _ : state) {
    // At full length the stroke starts over, so the result is an average over all lengths from 1
    // to length and not the cost of the longest stroke. With 500 points the last x is 20 + 499 *
    // 1.9 = 968.1, still inside the picture.
    if (i == length) {
      stroke->m_point.clear();
      i = 0;
    }
    stroke->m_point.push_back(bridge::PointText({20 + i * 1.9, 300 + 80 * std::sin(i * 0.05)}));
    ++i;
    // The layer is made from all the points so far and not just the new one, so a move costs more
    // as the stroke grows.
    auto layer = MakeWBDrawLayer(*stroke, context);
    QPainter p(&image);
    painter.paint(p, *layer);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StrokeMoves)->Arg(100)->Arg(500);

void BM_StrokeMovesBare(benchmark::State& state) {
  App();
  const int length = static_cast<int>(state.range(0));
  // The same curve as the pencil's, worked out once: each move appends the
  // segments its point adds.
  std::vector<WBDrawPoint> points;
  for (int i = 0; i < length; ++i) points.push_back({20 + i * 1.9, 300 + 80 * std::sin(i * 0.05)});
  const WBPath full = WBSmoothedPath(points);
  QImage image = Canvas();
  QPainterPath path;
  const QPen pen(QColor(0x33, 0x66, 0xCC), 3, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin);
  size_t at = 0;
  int i = 0;
  for (auto _ : state) {
    if (i == length) {
      // The path and at must be reset together: with at left behind, the new path would lack its
      // opening segments.
      path = QPainterPath();
      at = 0;
      i = 0;
    }
    ++i;
    // Point i adds about nine segments once the curve has begun.
    const size_t end = i == length ? full.size() : std::min(full.size(), i <= 2 ? size_t(i) : size_t(2 + (i - 2) * 9));
    for (; at < end; ++at) {
      if (full[at].op == WBPathOp::kMoveTo) path.moveTo(full[at].p.x, full[at].p.y);
      else path.lineTo(full[at].p.x, full[at].p.y);
    }
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Only new segments are appended, but the whole path is stroked again on each move, as the
    // pencil's layer is.
    p.strokePath(path, pen);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StrokeMovesBare)->Arg(100)->Arg(500);

}  // namespace
