// Makes whiteboard pages of arbitrary objects (any type code with any class,
// any point texts, widths, styles, modes, colours, texts, font sizes and
// picture names) into drawing items and paints them with QPainter at an
// arbitrary zoom and pixel ratio; a stroke then grows point by point and is
// painted after each point, as a stroke being drawn is. Checks that layers
// come only from drawing types, that their bounds are finite, and that every
// picture file named lies inside the whiteboard folder.
//
// Input: a header of screen scale, screen size, zoom and pixel ratio; then
// objects, each a type byte, a class byte and its fields, until the input ends.
#include <fuzzer/FuzzedDataProvider.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bridge/wbconvert.h"
#include "fuzzsupport.h"
#include "platform/ui/libraryleaks.h"
#include "screens/data/views/wbgraphicspainter.h"
#include "screens/data/wbgraphicsdraw.h"

using namespace dataarea;

namespace {

std::string g_root;

std::shared_ptr<bridge::WBGraphicsObj> NewOfClass(uint8_t which) {
  switch (which % 15) {
    case 0: return std::make_shared<bridge::WBGraphicsObj>();
    case 1: return std::make_shared<bridge::WBBeeLineGraphics>();
    case 2: return std::make_shared<bridge::WBArrowGraphics>();
    case 3: return std::make_shared<bridge::WBPencilGraphics>();
    case 4: return std::make_shared<bridge::WBMaskPencilGraphics>();
    case 5: return std::make_shared<bridge::WBRectGraphics>();
    case 6: return std::make_shared<bridge::WBRoundRectGraphics>();
    case 7: return std::make_shared<bridge::WBEllipseGraphics>();
    case 8: return std::make_shared<bridge::WBTextGraphics>();
    case 9: return std::make_shared<bridge::WBHandGraphics>();
    case 10: return std::make_shared<bridge::WBPictureGraphics>();
    case 11: return std::make_shared<bridge::WBPointGraphics>();
    case 12: return std::make_shared<bridge::WBLineGraphics>();
    case 13: return std::make_shared<bridge::WBPlaneGraphics>();
    default: return std::make_shared<bridge::WBPencilGraphics>();
  }
}

std::optional<bridge::Color> AColour(FuzzedDataProvider& in) {
  if (in.ConsumeBool()) return std::nullopt;
  if (in.ConsumeBool()) return bridge::ToAppColor(in.ConsumeIntegral<uint32_t>());
  return bridge::Color{in.ConsumeFloatingPoint<double>(), in.ConsumeFloatingPoint<double>(),
                       in.ConsumeFloatingPoint<double>(), in.ConsumeFloatingPoint<double>()};
}

std::string APointText(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      return bridge::PointText({double(in.ConsumeIntegralInRange<int>(-50, 400)),
                                double(in.ConsumeIntegralInRange<int>(-50, 400))});
    case 1:
      return bridge::PointText({in.ConsumeFloatingPoint<double>(), in.ConsumeFloatingPoint<double>()});
    case 2:
      return bridge::PointText({double(in.ConsumeIntegral<int32_t>()), double(in.ConsumeIntegral<int32_t>())});
    default:
      return in.ConsumeRandomLengthString(24);
  }
}

std::string AName(FuzzedDataProvider& in) {
  static const char* kNames[] = {"a.png", "b.jpg", "..", "../a.png", "", "sub/a.png", "/etc/passwd"};
  if (in.ConsumeBool()) return kNames[in.ConsumeIntegralInRange<size_t>(0, std::size(kNames) - 1)];
  return in.ConsumeRandomLengthString(32);
}

std::string AGuid(FuzzedDataProvider& in) {
  static const char* kGuids[] = {"01020304,0506,0708,09,0a,0b,0c,0d,0e,0f,10", "1,2,3", "..,..,..,..,..,..,..,..,..,..,..",
                                 "a/b,c,d,e,f,g,h,i,j,k,l"};
  if (in.ConsumeBool()) return kGuids[in.ConsumeIntegralInRange<size_t>(0, std::size(kGuids) - 1)];
  return in.ConsumeRandomLengthString(64);
}

std::shared_ptr<bridge::WBGraphicsObj> AnObject(FuzzedDataProvider& in) {
  const uint8_t type = in.ConsumeIntegral<uint8_t>();
  auto obj = NewOfClass(in.ConsumeBool() ? type : in.ConsumeIntegral<uint8_t>());
  obj->m_obj_type = type % 16;
  obj->m_id = in.ConsumeIntegral<uint32_t>();
  if (auto* p = dynamic_cast<bridge::WBPointGraphics*>(obj.get())) {
    const int n = in.ConsumeIntegralInRange<int>(0, 48);
    for (int i = 0; i < n && in.remaining_bytes() > 0; ++i) p->m_point.push_back(APointText(in));
    p->m_point_width = in.ConsumeIntegral<uint8_t>();
    p->m_point_color = AColour(in);
  }
  if (auto* l = dynamic_cast<bridge::WBLineGraphics*>(obj.get())) l->m_line_style = in.ConsumeIntegralInRange<int>(-2, 9);
  if (auto* pl = dynamic_cast<bridge::WBPlaneGraphics*>(obj.get())) {
    pl->m_fill_mode = in.ConsumeIntegralInRange<int>(-1, 4);
    pl->m_brush_color = AColour(in);
    pl->m_brush_style = in.ConsumeIntegral<int8_t>();
  }
  if (auto* t = dynamic_cast<bridge::WBTextGraphics*>(obj.get())) {
    t->m_text = in.ConsumeRandomLengthString(200);
    t->m_text_color = AColour(in);
    t->fontHeight = in.ConsumeBool() ? in.ConsumeIntegralInRange<int64_t>(-200, 200) : in.ConsumeIntegral<int64_t>();
    t->fontWeight = in.ConsumeIntegral<int16_t>();
    t->fontItalic = in.ConsumeBool();
    t->fontUnderLine = in.ConsumeBool();
    t->fontStrikeOut = in.ConsumeBool();
  }
  if (auto* pic = dynamic_cast<bridge::WBPictureGraphics*>(obj.get())) {
    pic->m_file_guid = AGuid(in);
    pic->m_file_name = AName(in);
  }
  return obj;
}

void CheckLayer(const WBDrawLayer& layer) {
  // Only the drawing types give layers.
  const int64_t t = layer.objectType;
  fuzz_support::Check((t >= 1 && t <= 8) || t == 10);
  const WBDrawRect& b = layer.bounds;
  fuzz_support::Check(std::isfinite(b.x) && std::isfinite(b.y) && std::isfinite(b.width) && std::isfinite(b.height));
  for (const WBDrawItem& item : layer.items) {
    if (item.kind != WBDrawKind::kPicture || item.picturePath.empty()) continue;
    const std::string& path = item.picturePath;
    fuzz_support::Check(path.compare(0, g_root.size() + 1, g_root + "/") == 0);
    fuzz_support::Check(path.find("/../") == std::string::npos && path.find("/./") == std::string::npos);
    fuzz_support::Check(path.size() < 3 || path.compare(path.size() - 3, 3, "/..") != 0);
    fuzz_support::Check(item.pictureLimit >= 0 && item.pictureLimit <= 3000);
  }
}

void PaintAll(views::WBGraphicsPainter& painter, const std::vector<WBDrawLayer>& layers, double zoom, double dpr) {
  QImage image(48, 48, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(dpr);
  image.fill(Qt::white);
  QPainter p(&image);
  p.scale(zoom, zoom);
  painter.paint(p, layers);
}

}  // namespace

// Caches fontconfig and Qt keep for the process are theirs, not leaks of ours.
extern "C" const char* __lsan_default_suppressions() { return platform::ui::kLibraryLeakSuppressions; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char arg0[] = "wbgraphics_fuzzer";
  static char* argv[] = {arg0, nullptr};
  static QGuiApplication app(argc, argv);
  // A whiteboard folder with a picture in its own folder and one beside it.
  g_root = fuzz_support::TempFolder() + "whiteboard";
  const std::string folder = g_root + "/{01020304-0506-0708-090a-0b0c0d0e0f10}";
  std::system(("mkdir -p '" + folder + "'").c_str());
  QImage picture(40, 30, QImage::Format_RGB32);
  picture.fill(Qt::red);
  picture.save(QString::fromStdString(folder + "/a.png"), "PNG");
  picture.save(QString::fromStdString(g_root + "/b.jpg"), "JPEG");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  WBDrawContext context;
  context.rootFolder = g_root;
  context.screenScale = in.ConsumeFloatingPointInRange<double>(0, 4);
  context.screenWidth = in.ConsumeIntegralInRange<int>(0, 4000);
  context.screenHeight = in.ConsumeIntegralInRange<int>(0, 4000);
  const double zoom = in.ConsumeFloatingPointInRange<double>(0.01, 8);
  const double dpr = in.ConsumeBool() ? 2 : 1;

  std::vector<std::shared_ptr<bridge::WBGraphicsObj>> page;
  while (in.remaining_bytes() > 0 && page.size() < 32) page.push_back(AnObject(in));
  if (in.ConsumeBool()) page.push_back(nullptr);

  const std::vector<WBDrawLayer> layers = MakeWBDrawLayers(page, context);
  fuzz_support::Check(layers.size() <= page.size());
  for (const WBDrawLayer& layer : layers) CheckLayer(layer);
  views::WBGraphicsPainter painter;
  PaintAll(painter, layers, zoom, dpr);

  // A stroke drawn point by point from the first object's points.
  auto stroke = std::make_shared<bridge::WBPencilGraphics>();
  stroke->m_obj_type = 3;
  stroke->m_point_width = 3;
  stroke->m_point_color = bridge::Color{0, 0, 0, 1};
  if (!page.empty() && page.front() != nullptr) {
    if (auto* p = dynamic_cast<bridge::WBPointGraphics*>(page.front().get())) {
      for (size_t i = 0; i < p->m_point.size() && i < 24; ++i) {
        stroke->m_point.push_back(p->m_point[i]);
        auto layer = MakeWBDrawLayer(*stroke, context);
        fuzz_support::Check(layer.has_value());
        CheckLayer(*layer);
        PaintAll(painter, {*layer}, zoom, dpr);
      }
    }
  }
  return 0;
}
