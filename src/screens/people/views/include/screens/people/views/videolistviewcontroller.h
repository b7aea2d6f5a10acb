#pragma once
// A participant's camera list: an alert titled with the participant's name
// whose content is a table of one row per camera (VideoDeviceCell), at most
// four and two fifths rows of 44 high so that a fifth peeks out, and one
// "confirm" button that closes it. At most one list is open at a time (the
// shared list): the participant row opens it and passes on each change of
// the participant's cameras (CamerasChanged), and the participant list
// closes it when the participant leaves (UserLeft). Main thread only.
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bridge/videochannelmgradaptor.h"
#include "platform/ui/alertcontroller.h"
#include "screens/people/views/videodevicecell.h"

class QScrollArea;

namespace people::views {

class VideoListViewController : public platform::ui::AlertController {
 public:
  explicit VideoListViewController(const std::string& title);
  ~VideoListViewController() override;

  uint64_t userId = 0;
  // The participant's channel map; the rows mirror the last one given.
  bridge::VideoChannelMap currentVideoMap;
  // Sends a row's button tap; unset sends nothing.
  CameraStateSender sender;

  // Builds the table for currentVideoMap; once, before the list shows.
  void initTableView();
  // The rows anew from currentVideoMap.
  void reloadData();
  // A new map from the participant: with entries the list follows it (its
  // height too), empty closes the list.
  void setCameras(const bridge::VideoChannelMap& cameras);

  // The table and its rows (after initTableView).
  QScrollArea* currentVideoDeviceView() const { return table_; }
  std::vector<VideoDeviceCell*> cells() const;
  // The table's height in points as the list figures it (the widget's is
  // that rounded to whole pixels).
  double tableHeight() const { return tableHeight_; }
  QWidget* hairline() const { return hairline_; }

  // ---- the shared list
  // Opens the list for a participant from presenter (any list open before
  // is closed first); the confirm button forgets it.
  static std::shared_ptr<VideoListViewController> Open(platform::ui::ViewController* presenter,
                                                       const std::string& title, uint64_t userId,
                                                       const bridge::VideoChannelMap& cameras,
                                                       CameraStateSender sender, const std::string& confirmTitle);
  static std::shared_ptr<VideoListViewController> Shared();
  // The participant's cameras changed: the open list of that participant
  // follows (an empty map closes it, animated).
  static void CamerasChanged(uint64_t userId, const bridge::VideoChannelMap& cameras);
  // The participant left: the open list of that participant closes at once.
  static void UserLeft(uint64_t userId);

 private:
  void Resize(double height, double top);
  static void Forget(const VideoListViewController* list);

  QWidget* content_ = nullptr;
  QScrollArea* table_ = nullptr;
  QWidget* rows_ = nullptr;
  QWidget* hairline_ = nullptr;
  double tableHeight_ = 0;
  std::vector<VideoDeviceCell*> cells_;
};

}  // namespace people::views
