#pragma once
// What the room screen asks of its data area's screen: the flows its share
// and tool buttons start. The data area's screen implements it; the room
// screen finds it on the screen made by MeetingMainLinks::makeDataArea.
namespace room::views {

class DataAreaEntry {
 public:
  virtual ~DataAreaEntry() = default;
  virtual void createWB() = 0;
  virtual void shareDocument() = 0;
  virtual void sharePicture() = 0;
  virtual void sharePhoto() = 0;
  virtual void markWB() = 0;
  virtual void switchDataBlock() = 0;
};

}  // namespace room::views
