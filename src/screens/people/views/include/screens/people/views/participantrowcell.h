#pragma once
// One row of the participant list, 52 high: the role icon, the nick name
// (orange for the presenter; on the local user's row followed by the
// smaller grey "Me"), and the presenter-request, camera and microphone
// buttons. The images follow the participant's camera and microphone; the
// buttons' enabled and hidden states follow the row view model, whose
// commands they execute. A camera tap on a participant with several
// cameras asks the list (through the camera-list hooks) to open that
// participant's camera list, and each later change of the participant's
// cameras is passed on, so that the open list stays current.
//
// The row's view model and bindings are made once; the list only sets the
// participant and the mode when it fills the row. Main thread only.
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bridge/videochannelmgradaptor.h"
#include "platform/reactive/disposable.h"
#include "screens/people/participantitemviewmodel.h"
#include "screens/people/participantrow.h"
#include "screens/people/participantservices.h"
#include "screens/people/textmeasurer.h"

class QLabel;
class QPushButton;

namespace people::views {

// What the list does for a row's camera list.
struct CameraListHooks {
  // A camera tap on a participant with more than one camera: the list's
  // title (the row's shown text, suffix included), the participant's id and
  // camera map.
  std::function<void(const std::string& title, uint64_t userId, const bridge::VideoChannelMap& cameras)> open;
  // The row's participant's camera map changed (an empty map: all gone).
  std::function<void(uint64_t userId, const bridge::VideoChannelMap& cameras)> camerasChanged;
};

class ParticipantRowCell : public QWidget {
 public:
  // Null services: the meeting's own; null measurer: the window's fonts.
  explicit ParticipantRowCell(std::shared_ptr<people::ParticipantServices> services = nullptr,
                              QWidget* parent = nullptr, const people::TextMeasurer* measurer = nullptr);
  ~ParticipantRowCell() override;

  people::ParticipantItemViewModel& cellViewModel() { return *cellViewModel_; }
  // What the list sets when it fills the row.
  void setUser(std::shared_ptr<services::BaseUser> user) { cellViewModel_->setUser(std::move(user)); }
  void setEntranceStyle(int64_t style) { cellViewModel_->setEntranceStyle(style); }
  void setCameraListHooks(CameraListHooks hooks) { hooks_ = std::move(hooks); }

  // The row's shown text: the nick name and the suffix (uncut).
  std::string nameText() const;
  const people::ParticipantRowText& rowText() const { return text_; }
  const people::ParticipantRowGeometry& geometryNow() const { return geometry_; }
  // The image names each button holds now, by state.
  const people::RowButtonImages& videoImages() const { return videoImages_; }
  const people::RowButtonImages& audioImages() const { return audioImages_; }

  QLabel* userRightImage() const { return userRightImage_; }
  QLabel* userNameLabel() const { return userNameLabel_; }
  QLabel* suffixLabel() const { return suffixLabel_; }
  QPushButton* applyingPresenter() const { return applyingPresenter_; }
  QPushButton* audioButton() const { return audioButton_; }
  QPushButton* videoButton() const { return videoButton_; }

  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void bindModel();
  void bindButtonCommand();
  void videoButtonTap();
  void ApplyText(const people::ParticipantRowText& text);
  void ApplyImages(QPushButton* button, people::RowButtonImages& held, const people::RowButtonImages& images);
  void Relayout();

  std::shared_ptr<people::ParticipantServices> services_;
  std::unique_ptr<people::TextMeasurer> ownMeasurer_;
  const people::TextMeasurer* measurer_ = nullptr;
  std::unique_ptr<people::ParticipantItemViewModel> cellViewModel_;
  CameraListHooks hooks_;
  people::ParticipantRowText text_;
  people::ParticipantRowGeometry geometry_;
  people::RowButtonImages videoImages_;
  people::RowButtonImages audioImages_;
  std::optional<bridge::VideoChannelMap> lastCameras_;
  uint64_t lastCamerasUser_ = 0;
  QLabel* userRightImage_ = nullptr;
  QLabel* userNameLabel_ = nullptr;
  QLabel* suffixLabel_ = nullptr;
  QPushButton* applyingPresenter_ = nullptr;
  QPushButton* audioButton_ = nullptr;
  QPushButton* videoButton_ = nullptr;
  platform::reactive::CompositeDisposable bindings_;
};

}  // namespace people::views
