#pragma once
// The picture picker and the photo of the data area, as a layer inside the
// window (presented, never a top-level dialog). With the photo library as
// source it lists the pictures of the user's pictures folder as a grid of
// thumbnails; a click (or Enter on the focused one) picks it. With the
// camera as source it shows the platform camera live and takes a still on
// "take photo" (or Enter), written as a PNG file. Either way the result
// reaches the delegate as a path ("public.image" and the file), and Esc or
// the cancel button cancels.
//
// The meeting's own camera capture stops while the camera picker is shown
// and runs again once any picker is dismissed. Main thread only.
#include <QImage>
#include <QPointer>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "services/dataareaservice.h"
#include "shell/views/basescreens.h"

class QLabel;
class QPushButton;
class QListWidget;

namespace dataarea::views {

// The camera a photo is taken with: frames arrive on any thread while it
// runs.
class PhotoCamera {
 public:
  virtual ~PhotoCamera() = default;
  virtual void start(std::function<void(const QImage&)> onFrame) = 0;
  // After it returns no frame call is running or comes.
  virtual void stop() = 0;
};
// The platform camera (its front camera, 640 x 480 at 15 frames a second).
std::unique_ptr<PhotoCamera> MakePlatformPhotoCamera();

struct ImagePickerLinks {
  // The folder listed (default: the user's pictures folder).
  std::string picturesFolder;
  // Where a photo's file is written (default: the app's cache folder); a
  // camera picker removes the photos of earlier ones when it opens.
  std::string photoFolder;
  std::function<std::unique_ptr<PhotoCamera>()> makeCamera;
  // The audio and video service's stop and start of the meeting capture.
  std::function<void()> stopMeetingCapture;
  std::function<void()> startMeetingCapture;
};
// The meeting's: MakePlatformPhotoCamera and the audio and video service.
ImagePickerLinks MeetingImagePickerLinks();

class ImagePickerViewController : public shell::views::BaseViewController {
 public:
  enum class SourceType { PhotoLibrary, Camera };
  static constexpr char kMediaTypeImage[] = "public.image";

  explicit ImagePickerViewController(SourceType source, ImagePickerLinks links = MeetingImagePickerLinks());
  ~ImagePickerViewController() override;

  SourceType sourceType() const { return source_; }
  // The delegate: a picked picture (the picker stays until dismissed) and
  // the cancel.
  std::function<void(const services::PickedImageInfo&)> didFinishPickingMedia;
  std::function<void()> didCancel;

  // Dismisses the picker; afterwards the meeting capture runs again and
  // completion runs.
  void dismissPicker(bool animated, std::function<void()> completion = {});

  // The library's pictures, in shown order.
  const std::vector<std::string>& pictures() const { return pictures_; }
  QListWidget* grid() const { return grid_; }
  QLabel* preview() const { return preview_; }
  QPushButton* shutterButton() const { return shutter_; }
  QPushButton* cancelButton() const { return cancel_; }
  QLabel* emptyLabel() const { return empty_; }
  // Whether the camera gave a picture yet.
  bool hasStill() const;

  // Picks the library's picture at index; false past the end.
  bool pickPicture(int index);
  // Writes the camera's latest picture and hands it over; false (with the
  // error shown) without a picture or when it could not be written.
  bool takePhoto();
  void cancel();

 protected:
  QWidget* loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  bool eventFilterKey(int key);

 private:
  void LoadLibrary();
  void StartCamera();
  void StopCamera();
  void ShowFrame();
  // The latest picture drawn anew for the preview's size.
  void FitPreview();

  SourceType source_;
  ImagePickerLinks links_;
  std::vector<std::string> pictures_;
  QListWidget* grid_ = nullptr;
  QLabel* preview_ = nullptr;
  QLabel* empty_ = nullptr;
  QPushButton* shutter_ = nullptr;
  QPushButton* cancel_ = nullptr;
  std::unique_ptr<PhotoCamera> camera_;
  bool captureStopped_ = false;
  // The camera's latest picture, written on the camera's thread.
  struct Frames {
    std::mutex mu;
    QImage latest;
    bool pending = false;
  };
  std::shared_ptr<Frames> frames_ = std::make_shared<Frames>();
  class KeyFilter;
  KeyFilter* keys_ = nullptr;
};

// The data area's way of sharing a picture or a photo: presents a picker of
// that source, animated, from presenter. A picked picture dismisses it and
// goes at once, without waiting for the dismissal, to onPicked (the data
// area's openWithImage); once the dismissal ended the meeting's capture
// runs again and afterDismiss runs (the data area shows itself). Cancel
// (the button or Esc) only dismisses. Answers the picker (none without a
// presenter), which the caller keeps to dismiss it on presenter loss.
std::shared_ptr<ImagePickerViewController> PresentImagePicker(
    platform::ui::ViewController* presenter, ImagePickerViewController::SourceType source,
    std::function<void(const services::PickedImageInfo&)> onPicked, std::function<void()> afterDismiss,
    ImagePickerLinks links = MeetingImagePickerLinks());

}  // namespace dataarea::views
