#include "bridge/mediaobjects.h"

#include "conference/notifyrecords.h"

namespace bridge {

bool ToAppVideoPollingState(const ::VideoPollingState& record, VideoPollingStateObj* obj) {
  if (obj == nullptr) return true;
  // Only the two known operations cross; anything else keeps the last one.
  if (record.Operation == 1 || record.Operation == 2) obj->operate = record.Operation;
  obj->stateID = record.PollingState;
  obj->screen = record.Screen;
  obj->position = record.Window;
  obj->current_user = record.CurrentUserID;
  obj->next_user = record.NextUserID;
  // The record holds the interval signed; it is an unsigned count of time.
  obj->interval = static_cast<uint32_t>(record.Interval);
  return true;
}

}  // namespace bridge
