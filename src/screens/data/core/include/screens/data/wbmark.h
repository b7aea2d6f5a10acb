#pragma once
// The marking screen's rules: the pen with one of eight colours or the
// eraser, published in the data-area service (markTool, currentPenColor,
// isInMaringVc) where the page canvases read them; which pen picture the
// pen button shows; the triggers that close the screen under a changing
// room; and who may open it at all. The widgets only show this state.
// Main thread only.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "bridge/convert.h"
#include "bridge/eventobjects.h"
#include "platform/reactive/disposable.h"
#include "platform/reactive/subject.h"

namespace services {
class LocalLayoutModel;
class DataAreaService;
}  // namespace services

namespace dataarea {

// Tags of the colour buttons, 101 ... 108; index = tag - 101.
inline constexpr uint64_t kMarkFirstColorTag = 101;
inline constexpr uint64_t kMarkLastColorTag = 108;
// The pen colours as RGB, by index, all opaque.
inline constexpr std::array<uint32_t, 8> kMarkPenColors = {0x1E1E1E, 0xFFFFFF, 0x1467C4, 0x14ACE4,
                                                            0x19B53E, 0xF5C813, 0xFF5B0B, 0xEF3434};
// The marking tools as markTool holds them.
inline constexpr uint32_t kMarkToolNone = 0;
inline constexpr uint32_t kMarkToolPen = 1;
inline constexpr uint32_t kMarkToolEraser = 2;
inline constexpr double kMarkLandscapeCornerRadius = 10;
inline constexpr double kMarkNotchTitleHeight = 88;

// The colour of a tag; nothing for a tag outside 101 ... 108.
std::optional<bridge::Color> MarkPenColor(uint64_t tag);
// The pen button's pictures for a chosen tag: "penColor_selected_N" and
// "penColor_normal_N" with N = tag - 100.
std::string MarkPenSelectedImage(uint64_t tag);
std::string MarkPenNormalImage(uint64_t tag);

// What the marking button of the data area does for the active block.
enum class MarkDecision {
  kNoBlock,         // "MarkUnEnableHint"
  kScreenShare,     // "VNCMarkUnEnableHint"
  kMediaShare,      // "MediaMarkUnEnableHint"
  kVote,            // "VoteMarkUnableHint"
  kOpen,            // present the marking screen
  kWaitForPresent,  // "waitformainspeakerright"
  kApplyPresent,    // the local user asks to present
  kNoPermission,    // "noapplicationforpermission"
};
struct MarkUser {
  bool presenter = false;  // data state 2
  bool enabelMark = false; // marking state 2
  bool applying = false;   // data state 1
  bool listener = false;
};
// activeBlockType: the type of the block view showing the active block,
// nothing when there is none.
MarkDecision DecideMark(std::optional<int32_t> activeBlockType, const MarkUser& user);
// The hint's text key for a decision that shows one; "" otherwise.
std::string MarkDecisionHintKey(MarkDecision decision);

// What the marking screen reaches beyond itself; unset ones have defaults.
struct WBMarkLinks {
  services::LocalLayoutModel* layout = nullptr;  // the room service's by default
  services::DataAreaService* service = nullptr;  // the current one by default
  // The local user's id as the conference core reports it.
  std::function<std::optional<uint64_t>()> localUserID;
  platform::reactive::Subject<bridge::insideOnUserDataState>* userDataState = nullptr;
  platform::reactive::Subject<bridge::insideOnUserWBMarkState>* userWBMarkState = nullptr;
  // The room's orientation flag; the room service's isLandscape by default.
  // Subscribe answers the current value at once and then every assignment.
  std::function<platform::reactive::Disposable(std::function<void(bool)>)> observeLandscape;
};

class WBMarkViewModel {
 public:
  explicit WBMarkViewModel(WBMarkLinks links = {});
  ~WBMarkViewModel();
  WBMarkViewModel(const WBMarkViewModel&) = delete;
  WBMarkViewModel& operator=(const WBMarkViewModel&) = delete;

  // Told to the screen: the tool state changed (redraw the buttons); the
  // orientation changed (move the block into that layout, then redraw);
  // a forced close drops the stroke being drawn; close (dismiss).
  std::function<void()> onStateChanged;
  std::function<void(bool landscape)> onOrientation;
  std::function<void()> onDropCurrentStroke;
  std::function<void()> onClose;

  // The screen has loaded: colour 101, the service's pen colour, the close
  // triggers and the orientation subscribed, isInMaringVc true, the pen
  // selected, then the orientation switch with the current orientation.
  void open();
  void tapPen();
  void tapEraser();
  // A tap on a colour button; nothing for the chosen tag or one outside
  // 101 ... 108 or while the pen is off (the buttons are disabled then).
  void tapColor(uint64_t tag);
  // The done button: the tool reset, isInMaringVc false, close. The stroke
  // being drawn stays.
  void done();
  // The orientation switch: while the pen is selected the service's pen
  // colour follows the chosen tag again.
  void orientationChanged();

  bool isMarking() const { return penSelected_; }
  bool penSelected() const { return penSelected_; }
  bool eraserSelected() const { return eraserSelected_; }
  uint64_t selectedColorTag() const { return selectedColorTag_; }
  bool colorButtonsEnabled() const { return penSelected_; }
  double penOpacity() const { return penOpacity_; }
  // The picture the pen button shows now (selected or normal for N).
  std::string penImage() const;
  bool landscape() const { return landscape_; }
  bool isOpen() const { return open_ && !closed_; }

 private:
  services::LocalLayoutModel* layout() const;
  services::DataAreaService* service() const;
  std::optional<uint64_t> localUserID() const;
  void setMarkTool(uint32_t tool);
  void setPenColor(uint64_t tag);
  void forcedClose();
  void close();
  void changed();

  WBMarkLinks links_;
  bool open_ = false;
  bool closed_ = false;
  bool ready_ = false;
  bool penSelected_ = false;
  bool eraserSelected_ = false;
  double penOpacity_ = 1.0;
  uint64_t selectedColorTag_ = kMarkFirstColorTag;
  bool landscape_ = false;
  std::optional<bool> lastLandscape_;
  platform::reactive::CompositeDisposable subscriptions_;
};

}  // namespace dataarea
