#pragma once
// The room's shared whiteboard as the main program shows it: one line per
// event of the whiteboard engine ("whiteboard: ..."), printed on the main
// thread. The engine reports on its own dispatcher thread; each report is
// copied and posted to the main loop. After Mute nothing more is printed
// (reports already posted are dropped), so the object may stay until the
// room has destroyed its whiteboard.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "multiwhiteboard/wbnotify.h"

namespace host {

class RoomWhiteboard final : public multiwhiteboard::WBNotifyIgnoringAll {
 public:
  using Print = std::function<void(const std::string&)>;

  RoomWhiteboard(Print out, Print err);
  ~RoomWhiteboard();
  RoomWhiteboard(const RoomWhiteboard&) = delete;
  RoomWhiteboard& operator=(const RoomWhiteboard&) = delete;

  // On the main thread: nothing is printed from now on.
  void Mute();

  // The name of an object type as the lines give it ("rectangle").
  static const char* TypeName(uint32_t type);

  // IMultiWhiteBoardNotify (dispatcher thread).
  void OnConnectFail() override;
  void OnLoginRep(uint32_t result) override;
  void OnLogout(uint32_t reason) override;
  void OnGetDocRep() override;
  void OnCloseAllWB() override;
  void OnAddWB(uint32_t wbId, const char* name, uint32_t docType) override;
  void OnActiveWB(uint32_t wbId) override;
  void OnCloseWB(uint32_t wbId) override;
  void OnSetCurZoom(uint32_t wbId, int32_t zoom) override;
  void OnSetRotateAngle(uint32_t wbId, int32_t angle) override;
  void OnSetCurPage(uint32_t wbId, int32_t page) override;
  void OnAddWBObject(uint32_t wbId, int32_t page, const multiwhiteboard::WBGraphicsObj* obj) override;
  void OnModifyWBObject(uint32_t wbId, int32_t page, const multiwhiteboard::WBGraphicsObj* obj) override;
  void OnRemoveWBObject(uint32_t wbId, int32_t page, uint32_t objId) override;

 private:
  struct Shared {
    bool muted = false;  // main thread only
    Print out;
    Print err;
  };
  void Post(std::string line, bool error = false);

  std::shared_ptr<Shared> shared_;
};

}  // namespace host
