// The picture picker and the photo on a private X server: presented as a
// layer of the window over a screen, the pictures folder's pictures in a
// grid (newest first), picked by click or Enter, Esc and the cancel button
// cancelling; the photo from a camera the test drives (frames from another
// thread) and from the platform's pattern camera, written as a PNG and
// handed over as a path, the meeting's capture stopped while the camera
// runs and started again after the dismissal. Screenshots at 375x667 and
// 667x375.
#include "screens/data/views/imagepickerviewcontroller.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/animation.h"
#include "platform/ui/appwindow.h"
#include "shell/localizedstrings.h"
#include "testing/qtwidgets.h"
#include "testing/temphome.h"

namespace {

namespace fs = std::filesystem;
using dataarea::views::ImagePickerLinks;
using dataarea::views::ImagePickerViewController;
using dataarea::views::PhotoCamera;

// Expected texts are read from the same table that SetUp installs as the views' lookup, so a
// reworded string does not break the comparisons.
std::string IpText(const std::string& key) { return shell::LocalizedStrings::CommonString(key); }

// A camera the test feeds.
struct CameraFeed {
  // Guards onFrame and is held while the callback runs, so a stop waits for a delivery in progress
  // and no later frame gets through. The mutex is not recursive: a callback that started or
  // stopped this camera on the same thread would deadlock.
  std::mutex mu;
  std::function<void(const QImage&)> onFrame;
  // The counters are atomic because the tests read them without taking mu.
  std::atomic<int> starts{0};
  std::atomic<int> stops{0};
  void Send(const QImage& frame) {
    std::lock_guard<std::mutex> g(mu);
    if (onFrame) onFrame(frame);
  }
};

// Camera and fixture share one feed, so a test can still read the counters and send frames once
// the picker has let go of its camera.
class FedCamera : public PhotoCamera {
 public:
  explicit FedCamera(std::shared_ptr<CameraFeed> feed) : feed_(std::move(feed)) {}
  // A camera destroyed while running counts as a stop; one already stopped adds nothing, because
  // stop() returns early when running_ is false.
  ~FedCamera() override { stop(); }
  void start(std::function<void(const QImage&)> onFrame) override {
    std::lock_guard<std::mutex> g(feed_->mu);
    feed_->onFrame = std::move(onFrame);
    ++feed_->starts;
    running_ = true;
  }
  void stop() override {
    // This read happens outside the lock and running_ is a plain bool, so start and stop must come
    // from one thread. Only Send may be called from another.
    if (!running_) return;
    std::lock_guard<std::mutex> g(feed_->mu);
    feed_->onFrame = nullptr;
    ++feed_->stops;
    running_ = false;
  }

 private:
  std::shared_ptr<CameraFeed> feed_;
  bool running_ = false;
};

// RGB32 carries no alpha, so a fill colour saved in a lossless format reads back exactly.
QImage Solid(QColor c, int w = 640, int h = 480) {
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(c);
  return img;
}

class ImagePickerTest : public testing_support::QtWidgetsTest {
 protected:
  void SetUp() override {
    // With a scale of 0 presenting and dismissing take no animation time, so a single pump of
    // events is enough in most tests. The scale, the text lookup and the top view controller are
    // process-wide, and TearDown puts them back.
    platform::ui::SetAnimationDurationScale(0);
    shell::LocalizedStrings::Instance().OnLanguage("en");
    shell::views::SetTextLookup([](const std::string& key) { return IpText(key); });
    window = std::make_unique<platform::ui::AppWindow>();
    window->resize(375, 667);
    screen = std::make_shared<shell::views::BaseViewController>();
    window->setRootViewController(screen);
    window->show();
    // A fatal failure here keeps the test body from running; clicks and grabbed pixels need a
    // window that is really on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    pictures = fs::path(home.path()) / "Pictures";
    // The folder starts out empty, so a test writes its pictures before it presents the picker.
    fs::create_directories(pictures);
  }
  void TearDown() override {
    // A test may end with its picker still open. It is dismissed and the events pumped while
    // picker, screen and window all still exist; only then are they released, from the inside out.
    if (picker && screen->presentedViewController()) screen->dismissViewController(false);
    testing_support::PumpEvents();
    picker.reset();
    screen.reset();
    window.reset();
    shell::views::BaseViewController::ClearTopVC();
    shell::views::SetTextLookup(nullptr);
    platform::ui::SetAnimationDurationScale(1);
    testing_support::PumpEvents();
  }
  // The callbacks hold the fixture's this pointer, so a picker made with these links must be gone
  // before the fixture is; TearDown resets it. The photo folder is only named here, not created.
  ImagePickerLinks Links() {
    ImagePickerLinks l;
    l.picturesFolder = pictures.string();
    l.photoFolder = (fs::path(home.path()) / "photos").string();
    // Every camera made here reports to the same feed, so starts and stops add up over several
    // pickers in one test.
    l.makeCamera = [this] { return std::make_unique<FedCamera>(feed); };
    l.stopMeetingCapture = [this] { ++captureStops; };
    l.startMeetingCapture = [this] { ++captureStarts; };
    return l;
  }
  // QImage::save picks the format from the name's suffix. The modification time is then moved back
  // by ageSeconds, since files written moments apart would give no dependable newest-first order.
  void WritePicture(const std::string& name, QColor c, int ageSeconds) {
    const fs::path p = pictures / name;
    ASSERT_TRUE(Solid(c, 120, 80).save(QString::fromStdString(p.string())));
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(ageSeconds));
  }
  // The handlers are set before presenting. Picking only records the result and leaves the picker
  // open, so a test can pick twice; cancelling has to dismiss the picker itself.
  void Present(ImagePickerViewController::SourceType source, ImagePickerLinks links) {
    picker = std::make_shared<ImagePickerViewController>(source, std::move(links));
    picker->didFinishPickingMedia = [this](const services::PickedImageInfo& info) { picked.push_back(info); };
    picker->didCancel = [this] {
      ++cancels;
      picker->dismissPicker(false);
    };
    screen->presentViewController(picker, false);
    testing_support::PumpEvents();
  }
  void Present(ImagePickerViewController::SourceType source) { Present(source, Links()); }
  std::string Tag() const { return std::to_string(window->width()) + "x" + std::to_string(window->height()); }
  // Goes back to 375x667 at the end, so positions a test works out afterwards belong to the
  // portrait layout.
  void Shots(const std::string& name) {
    for (QSize size : {QSize(375, 667), QSize(667, 375)}) {
      window->resize(size);
      testing_support::PumpEvents();
      EXPECT_FALSE(testing_support::SaveScreenshot(window.get(), name + "_" + Tag()).empty());
    }
    window->resize(375, 667);
    testing_support::PumpEvents();
  }

  // Declared first and so destroyed last, after the members that hold paths inside it.
  testing_support::TempHome home;
  fs::path pictures;
  std::unique_ptr<platform::ui::AppWindow> window;
  std::shared_ptr<shell::views::BaseViewController> screen;
  std::shared_ptr<ImagePickerViewController> picker;
  std::shared_ptr<CameraFeed> feed = std::make_shared<CameraFeed>();
  std::vector<services::PickedImageInfo> picked;
  int cancels = 0;
  int captureStops = 0;
  int captureStarts = 0;
};

TEST_F(ImagePickerTest, LibraryListsThePicturesFolderAsALayerAndPicks) {
  WritePicture("beach.png", QColor(30, 144, 255), 300);
  // The capital suffix checks that a picture is recognised whatever the case of its extension.
  WritePicture("forest.JPG", QColor(34, 139, 34), 10);
  WritePicture("sunset.bmp", QColor(255, 140, 0), 100);
  std::ofstream((pictures / "notes.txt").string()) << "not a picture";
  Present(ImagePickerViewController::SourceType::PhotoLibrary);
  ASSERT_EQ(screen->presentedViewController(), picker);
  EXPECT_EQ(picker->view()->window(), window.get()) << "a layer of the window, not a window of its own";
  EXPECT_TRUE(picker->view()->isVisible());
  // Four files lie in the folder, and the text file must be left out. Ages of 300, 10 and 100
  // seconds give the order forest, sunset, beach.
  ASSERT_EQ(picker->pictures().size(), 3u);
  EXPECT_EQ(fs::path(picker->pictures()[0]).filename(), "forest.JPG");
  EXPECT_EQ(fs::path(picker->pictures()[2]).filename(), "beach.png");
  ASSERT_EQ(picker->grid()->count(), 3);
  EXPECT_FALSE(picker->grid()->item(0)->icon().isNull()) << "a thumbnail";
  EXPECT_EQ(captureStops, 0) << "the library leaves the meeting's camera alone";
  Shots("imagepicker_library");

  // The thumbnail shows the picture's colour.
  const QImage img = testing_support::GrabImage(window.get());
  // visualItemRect answers in viewport coordinates, so the point is mapped from the viewport and
  // not from the grid, whose frame would shift it.
  const QRect cell = picker->grid()->visualItemRect(picker->grid()->item(0));
  const QPoint c = picker->grid()->viewport()->mapTo(window.get(), cell.center() - QPoint(0, 10));
  // The tolerance of 20 leaves room for JPEG loss and for scaling down to a thumbnail.
  EXPECT_TRUE(testing_support::ColorNear(testing_support::PixelAt(img, c.x(), c.y()), QColor(34, 139, 34), 20))
      << testing_support::ColorText(testing_support::PixelAt(img, c.x(), c.y()));

  // A click on the second picks it.
  const QRect second = picker->grid()->visualItemRect(picker->grid()->item(1));
  // Item views take mouse events on their viewport, while the key presses below go to the grid
  // itself.
  QTest::mouseClick(picker->grid()->viewport(), Qt::LeftButton, {}, second.center());
  testing_support::PumpEvents();
  ASSERT_EQ(picked.size(), 1u);
  EXPECT_EQ(picked[0].mediaType, "public.image");
  EXPECT_EQ(fs::path(picked[0].imagePath).filename(), "sunset.bmp");
  // Enter picks the focused one.
  picker->grid()->setCurrentRow(2);
  QTest::keyClick(picker->grid(), Qt::Key_Return);
  ASSERT_EQ(picked.size(), 2u);
  EXPECT_EQ(fs::path(picked[1].imagePath).filename(), "beach.png");

  // Esc cancels; the dismissal starts the meeting's capture again.
  QTest::keyClick(picker->grid(), Qt::Key_Escape);
  testing_support::PumpEvents();
  EXPECT_EQ(cancels, 1);
  EXPECT_EQ(screen->presentedViewController(), nullptr);
  // captureStops was 0 above, so the start link can be called without a stop before it.
  EXPECT_EQ(captureStarts, 1);
}

TEST_F(ImagePickerTest, AnEmptyPicturesFolderSaysSo) {
  Present(ImagePickerViewController::SourceType::PhotoLibrary);
  EXPECT_TRUE(picker->pictures().empty());
  EXPECT_TRUE(picker->emptyLabel()->isVisible());
  EXPECT_EQ(picker->emptyLabel()->text().toStdString(), IpText("imagePickerEmpty"));
  // Guards the line above: if the lookup handed back the key for a missing entry, both sides would
  // be equal and the text still wrong.
  EXPECT_NE(picker->emptyLabel()->text().toStdString(), "imagePickerEmpty");
  Shots("imagepicker_empty");
  QTest::mouseClick(picker->cancelButton(), Qt::LeftButton);
  testing_support::PumpEvents();
  EXPECT_EQ(cancels, 1);
  EXPECT_EQ(screen->presentedViewController(), nullptr);
}

TEST_F(ImagePickerTest, PhotoTakesTheCamerasStillWithTheMeetingCaptureStopped) {
  // An earlier picker's photo and a file of someone else in the folder.
  const fs::path photos = fs::path(Links().photoFolder);
  fs::create_directories(photos);
  std::ofstream((photos / "photo-1.png").string()) << "old";
  std::ofstream((photos / "keep.png").string()) << "other";
  Present(ImagePickerViewController::SourceType::Camera);
  // Opening the camera clears old photos by name, not by content: photo-1.png holds no real image
  // and still goes, while keep.png stays.
  EXPECT_FALSE(fs::exists(photos / "photo-1.png"));
  EXPECT_TRUE(fs::exists(photos / "keep.png"));
  EXPECT_EQ(captureStops, 1);
  EXPECT_EQ(feed->starts, 1);
  EXPECT_FALSE(picker->shutterButton()->isEnabled()) << "no picture yet";
  // A frame from the camera's own thread.
  std::thread([&] { feed->Send(Solid(QColor(200, 30, 60))); }).join();
  ASSERT_TRUE(testing_support::PumpUntil([&] { return picker->shutterButton()->isEnabled(); }));
  ASSERT_TRUE(picker->hasStill());
  Shots("imagepicker_photo");
  const QImage img = testing_support::GrabImage(window.get());
  const QPoint mid = picker->preview()->mapTo(window.get(), picker->preview()->rect().center());
  EXPECT_TRUE(testing_support::ColorNear(testing_support::PixelAt(img, mid.x(), mid.y()), QColor(200, 30, 60)))
      << testing_support::ColorText(testing_support::PixelAt(img, mid.x(), mid.y()));

  QTest::mouseClick(picker->shutterButton(), Qt::LeftButton);
  testing_support::PumpEvents();
  ASSERT_EQ(picked.size(), 1u);
  EXPECT_EQ(picked[0].mediaType, "public.image");
  // The file is decoded again to show that it holds the whole 640x480 frame and not the preview's
  // scaled copy.
  QImage written(QString::fromStdString(picked[0].imagePath));
  ASSERT_FALSE(written.isNull()) << picked[0].imagePath;
  EXPECT_EQ(written.size(), QSize(640, 480));
  // PNG is lossless, so no colour difference is allowed.
  EXPECT_TRUE(testing_support::ColorNear(written.pixelColor(320, 240), QColor(200, 30, 60), 0));
  // The mask keeps just the read, write and execute bits; the photo must be readable and writable
  // by its owner alone, mode 0600.
  EXPECT_EQ(fs::status(picked[0].imagePath).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // Enter takes another, under a name of its own.
  QTest::keyClick(picker->shutterButton(), Qt::Key_Return);
  ASSERT_EQ(picked.size(), 2u);
  // With a shared name the second photo would overwrite the file whose path was already handed
  // over.
  EXPECT_NE(picked[0].imagePath, picked[1].imagePath);

  picker->dismissPicker(false);
  testing_support::PumpEvents();
  EXPECT_EQ(feed->stops, 1);
  EXPECT_EQ(captureStops, 1);
  EXPECT_EQ(captureStarts, 1);
  EXPECT_EQ(screen->presentedViewController(), nullptr);
  // A frame after the end reaches nobody.
  feed->Send(Solid(Qt::white));
  testing_support::PumpEvents();
}

TEST_F(ImagePickerTest, PhotoWithoutAPictureOrAWritableFolderSaysSo) {
  auto links = Links();
  // Present takes its links by value, so the local copy can be changed and used again for the
  // second picker.
  Present(ImagePickerViewController::SourceType::Camera, links);
  EXPECT_FALSE(picker->takePhoto());
  EXPECT_TRUE(picked.empty());
  EXPECT_TRUE(picker->emptyLabel()->isVisible());
  EXPECT_EQ(picker->emptyLabel()->text().toStdString(), IpText("imagePickerNoCamera"));
  screen->dismissViewController(false);
  testing_support::PumpEvents();
  picker.reset();

  // The photo folder's place is taken by a file.
  const fs::path blocked = fs::path(home.path()) / "blocked";
  // A folder cannot be created beneath a regular file, even by root, so saving fails here where a
  // permission bit might not stop it.
  std::ofstream(blocked.string()) << "x";
  links.photoFolder = (blocked / "photos").string();
  Present(ImagePickerViewController::SourceType::Camera, links);
  feed->Send(Solid(Qt::blue));
  ASSERT_TRUE(testing_support::PumpUntil([&] { return picker->hasStill(); }));
  EXPECT_FALSE(picker->takePhoto());
  EXPECT_TRUE(picked.empty());
  EXPECT_EQ(picker->emptyLabel()->text().toStdString(), IpText("imagePickerSaveFailed"));
}

TEST_F(ImagePickerTest, PhotoFromThePlatformPatternCamera) {
  const char* old = std::getenv("KORVANA_CAMERA");
  // Copied at once, because the pointer from getenv may not survive the setenv below.
  const std::string saved = old ? old : "";
  setenv("KORVANA_CAMERA", "pattern:7", 1);
  auto links = Links();
  links.makeCamera = [] { return dataarea::views::MakePlatformPhotoCamera(); };
  Present(ImagePickerViewController::SourceType::Camera, links);
  // The result is kept rather than asserted here, so the environment variable is restored even
  // when no picture comes.
  const bool got = testing_support::PumpUntil([&] { return picker->shutterButton()->isEnabled(); }, 20000);
  if (old) setenv("KORVANA_CAMERA", saved.c_str(), 1);
  else unsetenv("KORVANA_CAMERA");
  ASSERT_TRUE(got) << "the pattern camera gave no picture";
  ASSERT_TRUE(picker->takePhoto());
  ASSERT_EQ(picked.size(), 1u);
  QImage written(QString::fromStdString(picked[0].imagePath));
  ASSERT_FALSE(written.isNull());
  EXPECT_GT(written.width(), 0);
  // The pattern is not one flat colour.
  bool varied = false;
  const QRgb first = written.pixel(0, 0);
  // Samples every seventh pixel both ways and stops at the first that differs from the top left
  // corner.
  for (int x = 0; x < written.width() && !varied; x += 7)
    for (int y = 0; y < written.height() && !varied; y += 7) varied = written.pixel(x, y) != first;
  EXPECT_TRUE(varied);
  picker->dismissPicker(false);
  testing_support::PumpEvents();
  EXPECT_EQ(captureStarts, 1);
}

// PresentImagePicker installs its own handlers, so picked and cancels stay untouched and steps
// records the order instead. The lambdas refer to locals, so each dismissal has to finish inside
// the test and not in TearDown.
TEST_F(ImagePickerTest, TheDataAreasWayHandsThePictureOnAndRestartsTheCaptureAfterTheDismissal) {
  WritePicture("board.png", QColor(90, 60, 200), 5);
  std::vector<std::string> steps;
  auto links = Links();
  links.startMeetingCapture = [&] { steps.push_back("capture"); };
  picker = dataarea::views::PresentImagePicker(
      screen.get(), ImagePickerViewController::SourceType::PhotoLibrary,
      [&](const services::PickedImageInfo& info) { steps.push_back("open " + fs::path(info.imagePath).filename().string()); },
      [&] { steps.push_back("layout"); }, links);
  ASSERT_NE(picker, nullptr);
  testing_support::PumpEvents();
  ASSERT_EQ(screen->presentedViewController(), picker);
  // Real animation time is needed from here: it leaves a gap between the pick and the end of the
  // dismissal in which the first check can run.
  platform::ui::SetAnimationDurationScale(1);
  QTest::keyClick(picker->grid(), Qt::Key_Return);
  EXPECT_EQ(steps, std::vector<std::string>{"open board.png"}) << "the picture goes on before the dismissal ends";
  ASSERT_TRUE(testing_support::PumpUntil([&] { return screen->presentedViewController() == nullptr; }));
  // The capture starts before the layout callback runs.
  EXPECT_EQ(steps, (std::vector<std::string>{"open board.png", "capture", "layout"}));

  // Cancel only dismisses.
  steps.clear();
  picker = dataarea::views::PresentImagePicker(screen.get(), ImagePickerViewController::SourceType::Camera,
                                               [&](const services::PickedImageInfo&) { steps.push_back("open"); },
                                               [&] { steps.push_back("layout"); }, links);
  // Animations are still on, so the test waits for the presentation instead of pumping once.
  ASSERT_TRUE(testing_support::PumpUntil([&] { return screen->presentedViewController() == picker; }));
  // Only the start link was replaced, so stops are still counted by the fixture: none from the
  // library picker, one from this camera.
  EXPECT_EQ(captureStops, 1);
  QTest::mouseClick(picker->cancelButton(), Qt::LeftButton);
  ASSERT_TRUE(testing_support::PumpUntil([&] { return screen->presentedViewController() == nullptr; }));
  // Cancelling restarts the capture too, but neither the open nor the layout callback runs.
  EXPECT_EQ(steps, std::vector<std::string>{"capture"});
  // With no screen to present on, the result is null.
  EXPECT_EQ(dataarea::views::PresentImagePicker(nullptr, ImagePickerViewController::SourceType::Camera, {}, {}, links),
            nullptr);
}

}  // namespace
