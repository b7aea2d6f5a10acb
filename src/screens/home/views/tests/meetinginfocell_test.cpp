// The meeting information row: title and value places and colours, the
// value wrapping between characters, and the wider sides of a notched
// phone in landscape.
#include "screens/home/views/meetinginfocell.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <cstdlib>
#include <memory>
#include <string>

#include "testing/qtwidgets.h"

namespace {

using home::views::MeetingInfoCell;

// Each test picks the phone through KORVANA_DEVICE, then has Host build and show one row in a
// window of a given size. Positions are read only after PumpEvents, when the posted layout work
// has run.
class InfoCellVcTest : public testing_support::QtWidgetsTest {
 protected:
  void TearDown() override {
    // The variable outlives the test within the process, so a device left set would change the
    // margins the next test measures.
    unsetenv("KORVANA_DEVICE");
    testing_support::PumpEvents();
  }
  // A window of the size holding one full-width row 44 high.
  std::unique_ptr<QWidget> Host(QSize size, MeetingInfoCell** cell) {
    // The host becomes the cell's Qt parent and deletes it, so the pointer handed out through cell
    // is good only while the returned host lives.
    auto host = std::make_unique<QWidget>();
    host->resize(size);
    *cell = new MeetingInfoCell(0, "MeetingRoomNameCell", host.get());
    (*cell)->setGeometry(0, 0, size.width(), 44);
    (*cell)->title()->setText("Room");
    host->show();
    // An ASSERT cannot stand here, because it returns nothing and this method has to return the
    // host.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(host.get()));
    testing_support::PumpEvents();
    return host;
  }
};

TEST_F(InfoCellVcTest, TitleAndValuePlacesBySideMargin) {
  struct Case {
    const char* device;  // "" a plain phone
    QSize window;
    int side;
  } cases[] = {
      {"", {375, 667}, 15},
      {"", {667, 375}, 15},
      {"notched-phone", {375, 667}, 15},
      {"notched-phone", {667, 375}, 59},
      {"tablet", {667, 375}, 15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.device) + " " + std::to_string(c.window.width()));
    if (*c.device)
      setenv("KORVANA_DEVICE", c.device, 1);
    else
      unsetenv("KORVANA_DEVICE");
    // The device is chosen before this point so that the row is built and laid out under it.
    MeetingInfoCell* cell = nullptr;
    auto host = Host(c.window, &cell);
    EXPECT_EQ(cell->reuseIdentifier(), "MeetingRoomNameCell");
    cell->setValue("12345678");
    testing_support::PumpEvents();
    const QRect title = cell->title()->geometry();
    const QRect value = cell->valueLabel()->geometry();
    EXPECT_EQ(title.left(), c.side);
    EXPECT_NEAR(title.center().y(), 22, 1);
    // QRect::right() is the last pixel inside, so adding 1 gives the first pixel past the title;
    // the gap after it is 10.
    EXPECT_EQ(value.left(), title.right() + 1 + 10);
    // On the notched phone in landscape the value ends at 667 - 59 = 608.
    EXPECT_EQ(value.right() + 1, c.window.width() - c.side);
    EXPECT_NEAR(value.center().y(), title.center().y(), 1);
    EXPECT_EQ(cell->title()->font().pixelSize(), 16);
    const QImage image = testing_support::GrabImage(host.get());
    testing_support::SaveScreenshot(host.get(), "MeetingInfoCell_" + std::string(*c.device ? c.device : "phone") + "_" +
                                                    std::to_string(c.window.width()) + "x" +
                                                    std::to_string(c.window.height()));
    // The value's grey ink ends at its right edge; the title's dark ink at the left.
    bool grey = false, dark = false;
    // One near match in the last 13 columns is enough, since the smoothed edges of the digits have
    // other shades.
    for (int x = value.right() - 12; x <= value.right(); ++x)
      for (int y = value.top(); y <= value.bottom(); ++y)
        grey = grey || testing_support::ColorNear(testing_support::PixelAt(image, x, y), QColor(0xad, 0xb0, 0xb5), 10);
    for (int x = title.left(); x <= title.left() + 12; ++x)
      for (int y = title.top(); y <= title.bottom(); ++y)
        dark = dark || testing_support::ColorNear(testing_support::PixelAt(image, x, y), QColor(0x28, 0x28, 0x2d), 10);
    EXPECT_TRUE(grey);
    EXPECT_TRUE(dark);
  }
}

TEST_F(InfoCellVcTest, TurningTheWindowMovesTheTexts) {
  setenv("KORVANA_DEVICE", "notched-phone", 1);
  MeetingInfoCell* cell = nullptr;
  auto host = Host({375, 667}, &cell);
  EXPECT_EQ(cell->title()->x(), 15);
  host->resize(667, 375);
  // The host has no layout, so resizing it leaves the row's width alone and the row needs its own
  // geometry.
  cell->setGeometry(0, 0, 667, 44);
  testing_support::PumpEvents();
  EXPECT_EQ(cell->title()->x(), 59);
}

TEST_F(InfoCellVcTest, LongValueWrapsBetweenCharactersAndNoneEmpties) {
  MeetingInfoCell* cell = nullptr;
  auto host = Host({375, 667}, &cell);
  const std::string longId(60, '7');  // one word: only a break between characters fits it
  cell->setValue(longId);
  testing_support::PumpEvents();
  auto* label = cell->valueLabel();
  // All 60 digits fit in a width of 10000, so this is the height of a single line.
  const int oneLine = label->heightForWidth(10000);
  EXPECT_GT(label->height(), oneLine);
  EXPECT_EQ(label->width(), 375 - 15 - (cell->title()->geometry().right() + 1 + 10));
  cell->setValue(std::nullopt);
  // An absent value empties the label, yet value() still reports it as absent and not as an empty
  // string.
  EXPECT_EQ(label->text(), "");
  EXPECT_FALSE(cell->value().has_value());
}

}  // namespace
