/*
 * Lets the user choose a picture from a folder or take a still with the camera, and hands the
 * result on as a file path. The source given at construction decides which widgets exist: a
 * thumbnail grid, or a live preview with a shutter button. Camera frames go into a mutex-guarded
 * shared slot, and a queued call on the page paints the newest one. The meeting's own video
 * capture is stopped before the picker's camera starts, and is started again once the picker has
 * been dismissed. Both the pick and cancel callbacks lead to dismissal, which must release the
 * camera first.
 */
#include "screens/data/views/imagepickerviewcontroller.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMetaObject>
#include <QPushButton>
#include <QVBoxLayout>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <utility>

#include "platform/camera/videocapture.h"
#include "platform/documents.h"
#include "platform/ui/uikit.h"
#include "screens/data/imagepickerfiles.h"
#include "services/avservice.h"
#include "shell/views/viewhelpers.h"
#include "shell/views/windowhelpers.h"

namespace dataarea::views {

namespace {

constexpr char kPickerBarColour[] = "ffffff";
constexpr char kPickerTint[] = "28282d";
constexpr int kPickerThumb = 96;
// Pictures larger than this are not decoded for a thumbnail.
constexpr qint64 kPickerThumbPixelLimit = 40'000'000;

QIcon PickerThumbnail(const std::string& path) {
  QImageReader reader(QString::fromStdString(path));
  // The rotation stored in the file is applied after scaling. The target box is square, so a
  // turned picture still fits it.
  reader.setAutoTransform(true);
  // This asks for the dimensions before any pixels are decoded, which lets the limit below work. A
  // 4000x3000 picture (12,000,000 pixels) passes and is scaled to 96x72, while 10000x5000
  // (50,000,000) gets an empty icon. The product is taken in 64 bits so that large dimensions
  // cannot overflow an int.
  const QSize size = reader.size();
  if (!size.isValid() || static_cast<qint64>(size.width()) * size.height() > kPickerThumbPixelLimit) return QIcon();
  reader.setScaledSize(size.scaled(kPickerThumb, kPickerThumb, Qt::KeepAspectRatio));
  const QImage image = reader.read();
  return image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image));
}

// The platform camera behind the photo.
class PlatformPhotoCamera : public PhotoCamera, public platform::camera::VideoCaptureDelegate {
 public:
  ~PlatformPhotoCamera() override { stop(); }
  void start(std::function<void(const QImage&)> onFrame) override {
    // A second start replaces the running capture instead of adding another one.
    stop();
    onFrame_ = std::move(onFrame);
    capture_ = std::make_unique<platform::camera::VideoCapture>();
    capture_->setDelegate(this);
    capture_->start(true);
    capture_->prepareWithWidth(640, 480, 15);
  }
  void stop() override {
    if (!capture_) return;
    // The delegate is cleared before stopping, so the capture no longer points at this object
    // while it is shut down and destroyed.
    capture_->setDelegate(nullptr);
    capture_->stop();
    capture_.reset();
  }
  void captureOutput(platform::camera::VideoCapture*, const platform::camera::PixelBuffer& b) override {
    if (!b.data || b.width <= 0 || b.height <= 0) return;
    // B,G,R,A bytes are Qt's 32-bit ARGB on this (little-endian) platform.
    const QImage view(b.data, b.width, b.height, b.bytesPerRow, QImage::Format_ARGB32);
    // The QImage above only wraps the capture's buffer. The conversion gives the callback an image
    // with its own pixels and drops the alpha channel.
    if (onFrame_) onFrame_(view.convertToFormat(QImage::Format_RGB32));
  }

 private:
  std::function<void(const QImage&)> onFrame_;
  std::unique_ptr<platform::camera::VideoCapture> capture_;
};

}  // namespace

std::unique_ptr<PhotoCamera> MakePlatformPhotoCamera() { return std::make_unique<PlatformPhotoCamera>(); }

ImagePickerLinks MeetingImagePickerLinks() {
  ImagePickerLinks l;
  l.picturesFolder = PicturesFolder();
  l.photoFolder = platform::CachesFolder() + "/photos";
  l.makeCamera = [] { return MakePlatformPhotoCamera(); };
  l.stopMeetingCapture = [] {
    // The service is looked up at each call, not when the links are built, and nothing happens if
    // there is none.
    if (auto av = services::AVService::sharedInstance()) av->stopVideoCaptureSessionRunning.OnNext({});
  };
  l.startMeetingCapture = [] {
    if (auto av = services::AVService::sharedInstance()) av->startVideoCaptureSessionRunning.OnNext({});
  };
  return l;
}

// Enter and Esc anywhere in the picker.
class ImagePickerViewController::KeyFilter : public QObject {
 public:
  KeyFilter(QObject* parent, ImagePickerViewController* picker) : QObject(parent), picker_(picker) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The preview's resize is only observed here: the frame is refitted and the event still goes
    // on to the label.
    if (event->type() == QEvent::Resize && watched == picker_->preview_) picker_->FitPreview();
    if (event->type() != QEvent::KeyPress) return false;
    // A true result swallows the key, so the focused list or button does not also act on Enter.
    return picker_->eventFilterKey(static_cast<QKeyEvent*>(event)->key());
  }

 private:
  ImagePickerViewController* picker_;
};

ImagePickerViewController::ImagePickerViewController(SourceType source, ImagePickerLinks links)
    : source_(source), links_(std::move(links)) {}

// Covers a picker destroyed without having disappeared first. Stopping twice is harmless, because
// the first call empties the camera pointer.
ImagePickerViewController::~ImagePickerViewController() { StopCamera(); }

QWidget* ImagePickerViewController::loadView() {
  auto* page = new QWidget;
  page->setObjectName("ImagePicker");
  page->setAutoFillBackground(true);
  QPalette p = page->palette();
  p.setColor(QPalette::Window, Qt::white);
  page->setPalette(p);

  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // The picker's own bar: white, the title and a cancel button in "28282d".
  auto* bar = new QWidget(page);
  bar->setObjectName("ImagePickerBar");
  bar->setFixedHeight(platform::ui::kNavigationBarHeight);
  bar->setAutoFillBackground(true);
  QPalette bp = bar->palette();
  bp.setColor(QPalette::Window, shell::views::ColorFromHex(kPickerBarColour));
  bp.setColor(QPalette::WindowText, shell::views::ColorFromHex(kPickerTint));
  bp.setColor(QPalette::ButtonText, shell::views::ColorFromHex(kPickerTint));
  bar->setPalette(bp);
  auto* barRow = new QHBoxLayout(bar);
  barRow->setContentsMargins(10, 0, 10, 0);
  cancel_ = new QPushButton(QString::fromStdString(shell::views::LocalizedText("Cancel")), bar);
  cancel_->setObjectName("ImagePickerCancel");
  cancel_->setFlat(true);
  // Without keyboard focus the button cannot take Enter for itself; keys stay with the widgets
  // that carry the key filter.
  cancel_->setFocusPolicy(Qt::NoFocus);
  cancel_->setFont(platform::ui::SystemFontPx(16));
  auto* title = new QLabel(bar);
  title->setTextFormat(Qt::PlainText);
  title->setAlignment(Qt::AlignCenter);
  title->setFont(platform::ui::SystemFontPx(18));
  title->setText(QString::fromStdString(shell::views::LocalizedText(
      source_ == SourceType::Camera ? "imagePickerPhotoTitle" : "imagePickerTitle")));
  barRow->addWidget(cancel_);
  barRow->addWidget(title, 1);
  // Balances the cancel button on the left, so the title is centred in the whole bar and not just
  // in the space left over.
  barRow->addSpacing(cancel_->sizeHint().width());
  column->addWidget(bar);

  empty_ = new QLabel(page);
  empty_->setObjectName("ImagePickerEmpty");
  empty_->setTextFormat(Qt::PlainText);
  empty_->setAlignment(Qt::AlignCenter);
  empty_->setWordWrap(true);
  empty_->setFont(platform::ui::SystemFontPx(15));
  empty_->hide();

  if (source_ == SourceType::PhotoLibrary) {
    grid_ = new QListWidget(page);
    grid_->setObjectName("ImagePickerGrid");
    grid_->setViewMode(QListView::IconMode);
    grid_->setIconSize(QSize(kPickerThumb, kPickerThumb));
    grid_->setGridSize(QSize(kPickerThumb + 12, kPickerThumb + 30));
    grid_->setResizeMode(QListView::Adjust);
    grid_->setMovement(QListView::Static);
    grid_->setWordWrap(false);
    grid_->setFrameShape(QFrame::NoFrame);
    grid_->setTextElideMode(Qt::ElideMiddle);
    grid_->setSelectionMode(QAbstractItemView::SingleSelection);
    column->addWidget(grid_, 1);
    // The grid and the message have equal stretch because they take turns: only one of them is
    // visible once the library is loaded.
    column->addWidget(empty_, 1);
  } else {
    preview_ = new QLabel(page);
    preview_->setObjectName("ImagePickerPreview");
    preview_->setAlignment(Qt::AlignCenter);
    preview_->setMinimumSize(1, 1);
    // The label's size must not follow its pixmap. Otherwise each scaled frame would feed back
    // into the layout, and the preview could grow or refuse to shrink.
    preview_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    preview_->setAutoFillBackground(true);
    QPalette pp = preview_->palette();
    pp.setColor(QPalette::Window, Qt::black);
    pp.setColor(QPalette::WindowText, Qt::white);
    preview_->setPalette(pp);
    column->addWidget(preview_, 1);
    // In camera mode the message takes no stretch, so it appears as a line between the preview and
    // the shutter while the preview stays visible.
    column->addWidget(empty_);
    shutter_ = new QPushButton(QString::fromStdString(shell::views::LocalizedText("imagePickerTakePhoto")), page);
    shutter_->setObjectName("ImagePickerShutter");
    shutter_->setFixedHeight(50);
    shutter_->setFont(platform::ui::SystemFontPx(17));
    // The button stays disabled until FitPreview has painted a first frame.
    shutter_->setEnabled(false);
    column->addWidget(shutter_);
  }
  return page;
}

void ImagePickerViewController::viewDidLoad() {
  BaseViewController::viewDidLoad();
  // The filter is a child of the page, so it goes away with the widgets it watches.
  keys_ = new KeyFilter(view(), this);
  // It is installed on the page and again on the child widgets below, because an event filter sees
  // only the events sent to the object it is installed on.
  view()->installEventFilter(keys_);
  QObject::connect(cancel_, &QPushButton::clicked, view(), [this] { cancel(); });
  if (grid_) {
    grid_->installEventFilter(keys_);
    QObject::connect(grid_, &QListWidget::clicked, view(), [this](const QModelIndex& i) { pickPicture(i.row()); });
    LoadLibrary();
  }
  if (shutter_) {
    shutter_->installEventFilter(keys_);
    preview_->installEventFilter(keys_);
    QObject::connect(shutter_, &QPushButton::clicked, view(), [this] { takePhoto(); });
  }
}

void ImagePickerViewController::viewWillAppear(bool animated) {
  BaseViewController::viewWillAppear(animated);
  if (source_ == SourceType::Camera) {
    StartCamera();
    shutter_->setFocus();
  } else if (grid_) {
    grid_->setFocus();
  }
}

void ImagePickerViewController::viewDidDisappear(bool animated) {
  BaseViewController::viewDidDisappear(animated);
  StopCamera();
}

bool ImagePickerViewController::eventFilterKey(int key) {
  switch (key) {
    case Qt::Key_Escape:
      cancel();
      return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // With no current item the row is -1, which pickPicture rejects.
      if (grid_) pickPicture(grid_->currentRow());
      else takePhoto();
      return true;
    default:
      return false;
  }
}

void ImagePickerViewController::LoadLibrary() {
  // Grid rows and this list share one order, since a row number is used directly as an index into
  // it. A picture without a thumbnail therefore still gets its item.
  pictures_ = links_.picturesFolder.empty() ? std::vector<std::string>{} : ListPictures(links_.picturesFolder);
  grid_->clear();
  for (const std::string& path : pictures_) {
    auto* item = new QListWidgetItem(PickerThumbnail(path),
                                     QString::fromStdString(std::filesystem::path(path).filename().string()));
    grid_->addItem(item);
  }
  // Makes the first picture current without selecting it, so Enter works at once but nothing looks
  // chosen.
  if (!pictures_.empty()) grid_->setCurrentRow(0, QItemSelectionModel::NoUpdate);
  const bool none = pictures_.empty();
  grid_->setVisible(!none);
  empty_->setText(QString::fromStdString(shell::views::LocalizedText("imagePickerEmpty")));
  empty_->setVisible(none);
}

bool ImagePickerViewController::pickPicture(int index) {
  if (index < 0 || index >= static_cast<int>(pictures_.size())) return false;
  // Removes the highlight left by a click, so the grid shows no lasting choice if the picker stays
  // open.
  if (grid_) grid_->clearSelection();
  if (didFinishPickingMedia) didFinishPickingMedia({kMediaTypeImage, pictures_[static_cast<size_t>(index)]});
  return true;
}

namespace {

// The stills of earlier pickers were handed over when they were taken; the
// cache keeps none of them.
void RemoveEarlierPhotos(const std::string& folder) {
  if (folder.empty()) return;
  // The error-code form makes a folder that does not exist yet a normal case: there is nothing to
  // remove.
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return;
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    std::error_code e;
    // Only regular files named the way takePhoto names them are removed: "photo-1000.png" and
    // "photo-1000-1.png" go, "photo-1000.jpg" stays.
    if (name.rfind("photo-", 0) == 0 && name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0 &&
        entry.is_regular_file(e))
      std::filesystem::remove(entry.path(), e);
  }
}

}  // namespace

void ImagePickerViewController::StartCamera() {
  if (camera_ || !links_.makeCamera) return;
  RemoveEarlierPhotos(links_.photoFolder);
  // The flag survives StopCamera, so a picker that disappears and appears again does not stop the
  // meeting's capture twice. Only dismissPicker clears it.
  if (!captureStopped_ && links_.stopMeetingCapture) links_.stopMeetingCapture();
  captureStopped_ = true;
  camera_ = links_.makeCamera();
  if (!camera_) return;
  QPointer<QWidget> page(view());
  // The callback holds the frame slot weakly. Once the picker and its slot are gone the lock
  // fails, and the callback returns before touching the picker.
  std::weak_ptr<Frames> weak = frames_;
  camera_->start([page, weak, this](const QImage& frame) {
    auto frames = weak.lock();
    if (!frames) return;
    {
      std::lock_guard<std::mutex> g(frames->mu);
      // A deep copy, so the stored frame shares no pixels with the one the camera passed in. If a
      // repaint is already queued, the frame simply replaces the previous one: of three quick
      // frames, only the third is painted.
      frames->latest = frame.copy();
      if (frames->pending) return;
      frames->pending = true;
    }
    // One repaint queued at a time; the page going first drops it.
    QMetaObject::invokeMethod(
        page.data(),
        [page, weak, this] {
          if (page && weak.lock()) ShowFrame();
        },
        Qt::QueuedConnection);
  });
}

void ImagePickerViewController::StopCamera() {
  if (camera_) camera_->stop();
  camera_.reset();
}

void ImagePickerViewController::ShowFrame() {
  {
    std::lock_guard<std::mutex> g(frames_->mu);
    // Cleared before the frame is read. A frame arriving in between then queues its own repaint
    // instead of being left unshown.
    frames_->pending = false;
  }
  FitPreview();
}

void ImagePickerViewController::FitPreview() {
  QImage frame;
  {
    std::lock_guard<std::mutex> g(frames_->mu);
    // Copying a QImage only shares its data, so the lock is held briefly and the slow scaling runs
    // outside it.
    frame = frames_->latest;
  }
  // Resize events can arrive before the first frame, or while the label has no area; there is
  // nothing to scale then.
  if (frame.isNull() || !preview_ || preview_->size().isEmpty()) return;
  preview_->setPixmap(QPixmap::fromImage(frame.scaled(preview_->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
  shutter_->setEnabled(true);
}

bool ImagePickerViewController::hasStill() const {
  std::lock_guard<std::mutex> g(frames_->mu);
  return !frames_->latest.isNull();
}

bool ImagePickerViewController::takePhoto() {
  if (source_ != SourceType::Camera) return false;
  QImage still;
  {
    std::lock_guard<std::mutex> g(frames_->mu);
    // Takes the newest frame at full camera resolution, not the scaled preview, and may be newer
    // than what is on screen.
    still = frames_->latest;
  }
  // Each failure shows its text in the message label and returns false, leaving the picker open
  // for another try.
  auto fail = [this](const char* key) {
    empty_->setText(QString::fromStdString(shell::views::LocalizedText(key)));
    empty_->show();
    return false;
  };
  if (still.isNull()) return fail("imagePickerNoCamera");
  std::error_code ec;
  std::filesystem::create_directories(links_.photoFolder, ec);
  if (ec) return fail("imagePickerSaveFailed");
  // Limits the folder to its owner; the saved file gets the same treatment below, without the
  // execute bit.
  std::filesystem::permissions(links_.photoFolder, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, ec);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  std::string path = links_.photoFolder + "/photo-" + std::to_string(ms) + ".png";
  // Two stills in the same millisecond get different names: if photo-1000.png exists,
  // photo-1000-1.png is tried next, then photo-1000-2.png.
  for (int n = 1; std::filesystem::exists(path, ec); ++n)
    path = links_.photoFolder + "/photo-" + std::to_string(ms) + "-" + std::to_string(n) + ".png";
  if (!still.save(QString::fromStdString(path), "PNG")) return fail("imagePickerSaveFailed");
  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::replace, ec);
  empty_->hide();
  if (didFinishPickingMedia) didFinishPickingMedia({kMediaTypeImage, path});
  return true;
}

void ImagePickerViewController::cancel() {
  // A set didCancel takes over completely, including the dismissal; the picker closes itself only
  // when there is none.
  if (didCancel) didCancel();
  else dismissPicker(true);
}

void ImagePickerViewController::dismissPicker(bool animated, std::function<void()> completion) {
  // The camera is released before the meeting's capture is asked to start again below, so the two
  // do not compete for the device.
  StopCamera();
  // Keeps the picker alive until the completion has run, even if the presenter drops its reference
  // during the animation. The picker must therefore be owned by a shared_ptr.
  auto self = shared_from_this();
  auto done = [this, self, completion = std::move(completion)] {
    captureStopped_ = false;
    if (links_.startMeetingCapture) links_.startMeetingCapture();
    if (completion) completion();
  };
  // A picker that was never presented has nothing to animate away, so the completion runs at once.
  if (presentingViewController()) dismissViewController(animated, std::move(done));
  else done();
}

std::shared_ptr<ImagePickerViewController> PresentImagePicker(
    platform::ui::ViewController* presenter, ImagePickerViewController::SourceType source,
    std::function<void(const services::PickedImageInfo&)> onPicked, std::function<void()> afterDismiss,
    ImagePickerLinks links) {
  if (presenter == nullptr) return nullptr;
  auto picker = std::make_shared<ImagePickerViewController>(source, std::move(links));
  // The callbacks are stored in the picker itself, so a strong pointer in them would form a cycle
  // and it would never be freed.
  std::weak_ptr<ImagePickerViewController> weak = picker;
  picker->didFinishPickingMedia = [weak, onPicked = std::move(onPicked), afterDismiss](
                                      const services::PickedImageInfo& info) {
    auto p = weak.lock();
    if (!p) return;
    // Dismissal starts before the picture is reported, so onPicked does not wait for the closing
    // animation. Work that needs the picker gone belongs in afterDismiss, which runs on a pick but
    // not on a cancel.
    p->dismissPicker(true, afterDismiss);
    if (onPicked) onPicked(info);
  };
  picker->didCancel = [weak] {
    if (auto p = weak.lock()) p->dismissPicker(true);
  };
  presenter->presentViewController(picker, true);
  return picker;
}

}  // namespace dataarea::views
