#pragma once
// The room watermark: the local user's name in a label that the in-meeting
// screens carry, placed anew at a random spot each time the room's
// watermark timer shows it, hidden when the timer hides it.
#include <QLabel>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/reactive/disposable.h"
#include "platform/reactive/subject.h"

namespace services {
class UsersService;
}

namespace shell::views {

// ---- The name and the place ----
struct WatermarkUser {
  std::string nickName;
  std::string userName;
  uint64_t userId = 0;
};
// The nick name, else the user name, else the user id in decimal (the
// shell core's rule).
QString WatermarkText(const WatermarkUser& user);

// ---- What the watermark watches ----
// The local user's names, told when the record changes.
class WatermarkNameSource {
 public:
  virtual ~WatermarkNameSource() = default;
  virtual WatermarkUser current() = 0;
  virtual platform::reactive::Disposable subscribe(std::function<void(const WatermarkUser&)> onChange) = 0;
};

// The shared users service's local user.
class UsersServiceWatermarkNames : public WatermarkNameSource {
 public:
  explicit UsersServiceWatermarkNames(std::shared_ptr<services::UsersService> users);
  WatermarkUser current() override;
  platform::reactive::Disposable subscribe(std::function<void(const WatermarkUser&)> onChange) override;

 private:
  std::shared_ptr<services::UsersService> users_;
};

// The room screen's watermark timer: true shows, false hides.
class WaterMarkManager {
 public:
  virtual ~WaterMarkManager() = default;
  virtual platform::reactive::Subject<bool>& displaySubject() = 0;
  virtual bool isDisplayed() const = 0;
};

// Stands in for the room screen's timer until that screen is built: shows
// and hides only when told.
class WaterMarkManagerStandIn : public WaterMarkManager {
 public:
  static WaterMarkManagerStandIn& instance();
  platform::reactive::Subject<bool>& displaySubject() override { return subject_; }
  bool isDisplayed() const override { return displayed_; }
  void setDisplayed(bool shown) {
    displayed_ = shown;
    subject_.OnNext(shown);
  }

 private:
  platform::reactive::Subject<bool> subject_;
  bool displayed_ = false;
};

// The watermark's label: 21-point text, cut in the middle when wider than
// 257 points, letting input through. Its look stands in for the room
// screen's own label.
class WatermarkLabel : public QLabel {
 public:
  explicit WatermarkLabel(QWidget* parent = nullptr);
  void setFullText(const QString& text);
  QString fullText() const { return full_; }
  // Places the label anew inside the screen (the shell core's placement:
  // at most 257 wide, 24 below the top on a notched phone) and shows it.
  void placeIn(int screenWidth, int screenHeight, bool notched, const std::function<uint32_t()>& random);

 private:
  QString full_;
};

// Makes the label a screen's watermark shows, on that screen's view; a
// plain WatermarkLabel when none is given (the room screen gives its own).
using WatermarkLabelMaker = std::function<WatermarkLabel*(QWidget* view)>;

// The set-up a screen makes once its view exists; it lives as long as the
// view and ends its two subscriptions with it.
class RoomWatermark : public QObject {
 public:
  using Random = std::function<uint32_t()>;
  using NotchCheck = std::function<bool()>;
  static RoomWatermark* configWaterMark(QWidget* view, WatermarkNameSource& names, WaterMarkManager& manager,
                                        Random random = {}, NotchCheck notched = {},
                                        const WatermarkLabelMaker& makeLabel = {});
  ~RoomWatermark() override;
  WatermarkLabel* label() const { return label_; }
  int placements() const { return placements_; }

 private:
  RoomWatermark(QWidget* view, Random random, NotchCheck notched, const WatermarkLabelMaker& makeLabel);
  void show(bool displayed);
  QWidget* view_;
  WatermarkLabel* label_ = nullptr;
  Random random_;
  NotchCheck notched_;
  platform::reactive::Disposable nameSub_;
  platform::reactive::Disposable displaySub_;
  int placements_ = 0;
};

// Makes the base screens' configWaterMark add the room watermark: the
// shared users service's local user, and the given watermark timer and
// label (the stand-in's and the plain label until the room screen gives
// its own).
void InstallRoomWatermark(WaterMarkManager* manager = nullptr, WatermarkLabelMaker makeLabel = {});

}  // namespace shell::views
