#pragma once
// Paints whiteboard drawing items with QPainter. The painter given maps page
// units already (the page view's zoom is its transform); its device's pixel
// ratio decides how finely text and pictures come out.
#include <QImage>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "screens/data/wbgraphicsdraw.h"

class QPainter;

namespace dataarea::views {

// Reads a picture file for a layer: at most limit pixels on its longer side
// (WBPictureDrawSize), and never one past the services' decoding bounds.
// A null image when the file is missing, unreadable or too large.
QImage LoadWBPicture(const std::string& path, double limit);

class WBGraphicsPainter {
 public:
  void paint(QPainter& painter, const WBDrawItem& item);
  void paint(QPainter& painter, const WBDrawLayer& layer);
  void paint(QPainter& painter, const std::vector<WBDrawLayer>& layers);

  // Pictures read once are kept until this is called (a file that could not
  // be read is tried again at the next paint).
  void clearPictures();
  // A picture read ahead (LoadWBPicture, on any thread) for an item.
  void addPicture(const WBDrawItem& item, QImage image);

 private:
  const QImage& picture(const WBDrawItem& item);
  std::map<std::pair<std::string, double>, QImage> pictures_;
  QImage none_;
};

}  // namespace dataarea::views
