/*
 * Shows one participant of the room as a list row: role icon, name, suffix and up to three
 * buttons. The row's view model publishes user records, and the subscriptions made during
 * construction turn them into text, button images, enabled states and visibility. Whatever can
 * change the space needed ends in Relayout, which works out every rectangle again from text_, the
 * row's width and the buttons' hidden flags. Clicks go the other way, as commands executed on the
 * view model. A row can be given one participant after another, so what it remembers about cameras
 * is tied to a user id.
 */
#include "screens/people/views/participantrowcell.h"

#include "platform/ui/uikit.h"

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>

#include <cmath>
#include <utility>

#include "screens/people/views/qttextmeasurer.h"
#include "shell/views/imagedrawing.h"
#include "shell/views/viewhelpers.h"

namespace people::views {

namespace {

// The font the text measurer measures with, so that what is drawn is what
// was measured.
// In logical pixels, as the text measurer sizes it.
QFont ParticipantRowFont(const people::TextFont& font) {
  // Qt wants pixel sizes above zero, so a missing or negative size becomes 1.
  return platform::ui::SystemFontPx(font.pointSize > 0 ? font.pointSize : 1, font.bold);
}

// The corner rounds down and the size rounds up, so a widget is never smaller than its computed
// size: x 10.6 with width 20.2 gives 10 and 21.
QRect RowToQRect(const people::RowRect& r) {
  return QRect(static_cast<int>(std::floor(r.x)), static_cast<int>(std::floor(r.y)),
               static_cast<int>(std::ceil(r.width)), static_cast<int>(std::ceil(r.height)));
}

// Starts from the label's own palette so that only the text colour changes and the other roles
// stay.
void SetRowTextColour(QLabel* label, const QColor& colour) {
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, colour);
  label->setPalette(p);
}

QPushButton* MakeRowButton(QWidget* parent, const char* name) {
  auto* b = new QPushButton(parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setFlat(true);
  // Without a focus policy of its own the button leaves keyboard focus where it is, for instance
  // in a search field, when it is clicked.
  b->setFocusPolicy(Qt::NoFocus);
  b->setCursor(Qt::PointingHandCursor);
  b->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
  return b;
}

}  // namespace

// Null services mean the room's own. A null measurer makes the cell create and own one; a measurer
// passed in is only pointed at and must outlive the cell.
ParticipantRowCell::ParticipantRowCell(std::shared_ptr<people::ParticipantServices> services, QWidget* parent,
                                       const people::TextMeasurer* measurer)
    : QWidget(parent), services_(services ? std::move(services) : people::RoomParticipantServices()) {
  if (measurer == nullptr) {
    ownMeasurer_ = std::make_unique<QtTextMeasurer>();
    measurer = ownMeasurer_.get();
  }
  measurer_ = measurer;
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, Qt::white);
  setPalette(p);

  userRightImage_ = new QLabel(this);
  userRightImage_->setObjectName(QStringLiteral("userRightImage"));
  userRightImage_->setScaledContents(true);
  // Hidden until ApplyText gets a record that names a role icon.
  userRightImage_->hide();
  // Names come from the room: plain text, never markup.
  userNameLabel_ = new QLabel(this);
  userNameLabel_->setObjectName(QStringLiteral("userNameLabel"));
  userNameLabel_->setTextFormat(Qt::PlainText);
  userNameLabel_->setText(QString());
  suffixLabel_ = new QLabel(this);
  suffixLabel_->setObjectName(QStringLiteral("suffixLabel"));
  suffixLabel_->setTextFormat(Qt::PlainText);
  suffixLabel_->hide();
  applyingPresenter_ = MakeRowButton(this, "applyingPresenter");
  shell::views::SetButtonImages(applyingPresenter_, people::kApplyPresenterImage, "", "");
  videoButton_ = MakeRowButton(this, "videoButton");
  audioButton_ = MakeRowButton(this, "audioButton");

  // Labels and buttons exist by now. The bindings must come after them, because a signal that
  // delivers on subscription would reach ApplyText or Relayout at once.
  cellViewModel_ = std::make_unique<people::ParticipantItemViewModel>(services_);
  bindModel();
  bindButtonCommand();
  connect(audioButton_, &QPushButton::clicked, this, [this] { cellViewModel_->audioCommand().execute({}); });
  connect(applyingPresenter_, &QPushButton::clicked, this,
          [this] { cellViewModel_->applyingPresenterCommand().execute({}); });
  // The camera button takes a detour through videoButtonTap, since a tap may also have to open the
  // camera list.
  connect(videoButton_, &QPushButton::clicked, this, [this] { videoButtonTap(); });
}

// Ends the subscriptions while the members their callbacks use still exist.
ParticipantRowCell::~ParticipantRowCell() { bindings_.Dispose(); }

QSize ParticipantRowCell::sizeHint() const { return QSize(375, static_cast<int>(people::kParticipantRowHeight)); }

// Joined from text_, so it is the whole name even where the label shows the shorter
// geometry_.shownName.
std::string ParticipantRowCell::nameText() const { return text_.name + text_.suffix; }

void ParticipantRowCell::bindModel() {
  using UserPtr = std::shared_ptr<services::BaseUser>;
  // Each callback below checks this guarded pointer first, so a value arriving after the cell is
  // gone does nothing. A null user is skipped too and leaves the row showing what it had.
  QPointer<ParticipantRowCell> self(this);
  // The name, its colours and the role icon, from each record the list sets.
  bindings_.Add(cellViewModel_->userSignal().Subscribe([self](const UserPtr& user) {
    if (!self || !user) return;
    self->ApplyText(
        people::RowText(*user, self->cellViewModel_->isLocalUser(user.get()), self->services_->commonString("Me")));
  }));
  // The microphone: only the images the state names are replaced.
  bindings_.Add(cellViewModel_->userSignal().Subscribe([self](const UserPtr& user) {
    if (!self || !user) return;
    // No result for a microphone state means the button keeps its present images.
    if (std::optional<people::RowButtonImages> images = people::RowMicrophoneImages(user->userInfo.audioChannel.bState))
      self->ApplyImages(self->audioButton_, self->audioImages_, *images);
  }));
  // The camera: the participant's video, and for the local user's row the
  // local preview and the network-use setting (this binding alone decides).
  auto videoOpen = cellViewModel_->userSignal().Map<std::pair<UserPtr, bool>>(
      [](const UserPtr& u) { return std::make_pair(u, u && u->isVideoOpen()); });
  auto switches = platform::reactive::CombineLatest(services_->displayingLocalVideoSignal(),
                                                    services_->networkSettingReceiveSignal());
  // v.first is the user with its video state, v.second the local preview switch followed by the
  // network setting. Combining them means a change of one switch alone also picks the camera image
  // again.
  bindings_.Add(platform::reactive::CombineLatest(videoOpen, switches)
                    .Subscribe([self](const std::pair<std::pair<UserPtr, bool>, std::pair<bool, bool>>& v) {
                      if (!self || !v.first.first) return;
                      self->ApplyImages(self->videoButton_, self->videoImages_,
                                        people::RowCameraImages(self->cellViewModel_->isLocalUser(v.first.first.get()), v.first.second,
                                                                v.second.first, v.second.second));
                    }));
  // The cameras, for an open camera list (repeats by content dropped).
  bindings_.Add(cellViewModel_->userSignal().Subscribe([self](const UserPtr& user) {
    if (!self || !user) return;
    bridge::VideoChannelMap cameras = user->videoChannelMap().value_or(bridge::VideoChannelMap{});
    const uint64_t id = user->userInfo.dwUserID;
    auto same = [](const bridge::VideoChannelMap& a, const bridge::VideoChannelMap& b) {
      // Only ia is tested against its end in the loop, so equal sizes must be established first to
      // keep ib in range.
      if (a.size() != b.size()) return false;
      for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
        const bridge::VideoChannelObj &x = ia->second, &y = ib->second;
        if (ia->first != ib->first || x.bID != y.bID || x.bState != y.bState || x.strName != y.strName ||
            x.nCapDevIndex != y.nCapDevIndex || x.nOperation != y.nOperation || x.bHasVideo != y.bHasVideo ||
            x.bRecvVideo != y.bRecvVideo)
          return false;
      }
      return true;
    };
    // The id counts as well as the content because cells are reused: going from user 5 to user 7,
    // both without cameras, is still a change.
    const bool changed = !self->lastCameras_ || self->lastCamerasUser_ != id || !same(*self->lastCameras_, cameras);
    // Stored before the hook runs and even when no hook is set, so a record arriving from inside
    // the hook is compared with the newest cameras.
    self->lastCameras_ = cameras;
    self->lastCamerasUser_ = id;
    if (changed && self->hooks_.camerasChanged) self->hooks_.camerasChanged(id, cameras);
  }));
}

void ParticipantRowCell::bindButtonCommand() {
  QPointer<ParticipantRowCell> self(this);
  // Wraps each handler in the guarded-pointer check, which is why the handlers below can use a
  // bare this. A new handler should go through bind as well.
  auto bind = [this, self](platform::reactive::Observable<bool> signal, std::function<void(bool)> apply) {
    bindings_.Add(signal.Subscribe([self, apply](const bool& v) {
      if (self) apply(v);
    }));
  };
  bind(cellViewModel_->videoAndAudioEnableSignal(), [this](bool on) {
    videoButton_->setEnabled(on);
    audioButton_->setEnabled(on);
  });
  bind(cellViewModel_->applyingEnableSignal(), [this](bool on) { applyingPresenter_->setEnabled(on); });
  // The layout gives room only to buttons that are not hidden, so each visibility change has to be
  // followed by Relayout.
  bind(cellViewModel_->videoButtonHidden(), [this](bool hidden) {
    videoButton_->setVisible(!hidden);
    Relayout();
  });
  bind(cellViewModel_->audioButtonHidden(), [this](bool hidden) {
    audioButton_->setVisible(!hidden);
    Relayout();
  });
  bind(cellViewModel_->applyPresenterButtonHidden(), [this](bool hidden) {
    applyingPresenter_->setVisible(!hidden);
    Relayout();
  });
}

// The command runs on every tap. The camera list opens on top of that only for two or more
// cameras; with one, or no camera map, the command is all that happens.
void ParticipantRowCell::videoButtonTap() {
  cellViewModel_->videoCommand().execute({});
  const std::shared_ptr<services::BaseUser> user = cellViewModel_->user();
  if (!user) return;
  const std::optional<bridge::VideoChannelMap> cameras = user->videoChannelMap();
  if (cameras && cameras->size() > 1 && hooks_.open) hooks_.open(nameText(), user->userInfo.dwUserID, *cameras);
}

// Takes over a new name, suffix, colours and role icon. The name itself is not put in its label
// here, because how much of it fits is known only after Relayout.
void ParticipantRowCell::ApplyText(const people::ParticipantRowText& text) {
  text_ = text;
  userNameLabel_->setFont(ParticipantRowFont(text.nameFont));
  SetRowTextColour(userNameLabel_, shell::views::ColorFromHex(text.nameColour.c_str()));
  suffixLabel_->setFont(ParticipantRowFont(text.suffixFont));
  const people::RowRgb& c = people::kParticipantSuffixColour;
  SetRowTextColour(suffixLabel_, QColor(c.red, c.green, c.blue));
  suffixLabel_->setText(QString::fromStdString(text.suffix));
  suffixLabel_->setVisible(!text.suffix.empty());
  if (text.roleIcon.empty()) {
    userRightImage_->hide();
  } else {
    userRightImage_->setPixmap(shell::views::ImageNamed(QString::fromStdString(text.roleIcon)));
    userRightImage_->show();
  }
  Relayout();
}

// An empty name means no new image for that state. With held at a, b, c and only normal given as
// x, held becomes x, b, c.
void ParticipantRowCell::ApplyImages(QPushButton* button, people::RowButtonImages& held,
                                     const people::RowButtonImages& images) {
  if (!images.normal.empty()) held.normal = images.normal;
  if (!images.highlighted.empty()) held.highlighted = images.highlighted;
  if (!images.disabled.empty()) held.disabled = images.disabled;
  shell::views::SetButtonImages(button, images.normal, images.highlighted, images.disabled);
}

void ParticipantRowCell::Relayout() {
  // isHidden reads the button's own flag. isVisible would also be false while the row or its
  // window is not shown, and the row would then be laid out without its buttons.
  geometry_ = people::LayoutParticipantRow(text_, width(), !applyingPresenter_->isHidden(), !videoButton_->isHidden(),
                                           !audioButton_->isHidden(), *measurer_);
  userRightImage_->setGeometry(RowToQRect(geometry_.icon));
  userNameLabel_->setText(QString::fromStdString(geometry_.shownName));
  userNameLabel_->setGeometry(RowToQRect(geometry_.name));
  suffixLabel_->setGeometry(RowToQRect(geometry_.suffix));
  applyingPresenter_->setGeometry(RowToQRect(geometry_.applyButton));
  videoButton_->setGeometry(RowToQRect(geometry_.videoButton));
  audioButton_->setGeometry(RowToQRect(geometry_.audioButton));
}

// A new width changes the space left for the name, so the shown text is worked out again along
// with the rectangles.
void ParticipantRowCell::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Relayout();
}

}  // namespace people::views
