/*
 * Each override turns its arguments into one line of text and appends it to a list the test also
 * holds, so a test can compare the whole order of calls at once. Adding a render also keeps the
 * raw view and target, which lets a test reach the target later. Nothing is rendered or received.
 */
#pragma once
// A video tile's media seam that writes every call down as text: shared by
// the tile view model's tests and the tile widget's tests.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "screens/room/singlevideoviewmodel.h"

namespace room_test {

// Writes every call down as text; renders are numbered from 41.
class RecordingTileMedia : public room::SingleVideoMedia {
 public:
  // The list is shared, so entries from other holders interleave with these in call order; it must
  // not be null, as each call dereferences it.
  explicit RecordingTileMedia(std::shared_ptr<std::vector<std::string>> calls) : calls_(std::move(calls)) {}
  uint64_t addRender(platform::video::NativeView* view, std::weak_ptr<bridge::VideoRenderTarget> target) override {
    // Kept weakly, so the recorder does not extend the target's life: lock() yields null once its
    // owners are gone.
    targets.push_back(target);
    views.push_back(view);
    // A refused render answers 0 and uses up no number: refuse the first, and the next one allowed
    // still gets 41.
    const uint64_t id = noRenders ? 0 : ++lastRender_;
    calls_->push_back(std::string("addRender(") + (view ? "view" : "none") + ")=" + std::to_string(id));
    return id;
  }
  int64_t removeRender(uint64_t renderId) override { return Call("removeRender(" + std::to_string(renderId) + ")"); }
  int64_t pauseRender(uint64_t renderId, bool pause) override {
    // to_string prints a bool as 1 or 0, so pausing render 41 records "pauseRender(41,1)".
    return Call("pauseRender(" + std::to_string(renderId) + "," + std::to_string(pause) + ")");
  }
  int64_t setDisplayMode(uint64_t renderId, int32_t mode) override {
    return Call("setDisplayMode(" + std::to_string(renderId) + "," + std::to_string(mode) + ")");
  }
  int64_t startRecvMedia(uint32_t userId, int32_t type, int32_t mediaId, uint64_t renderId) override {
    return Call("startRecvMedia(" + std::to_string(userId) + "," + std::to_string(type) + "," +
                std::to_string(mediaId) + "," + std::to_string(renderId) + ")");
  }
  int64_t stopRecvMedia(uint32_t userId, int32_t type, int32_t mediaId) override {
    return Call("stopRecvMedia(" + std::to_string(userId) + "," + std::to_string(type) + "," + std::to_string(mediaId) +
                ")");
  }
  int64_t pauseRecvMedia(uint32_t userId, int32_t type, int32_t mediaId, bool pause) override {
    return Call("pauseRecvMedia(" + std::to_string(userId) + "," + std::to_string(type) + "," +
                std::to_string(mediaId) + "," + std::to_string(pause) + ")");
  }

  std::vector<std::weak_ptr<bridge::VideoRenderTarget>> targets;
  std::vector<platform::video::NativeView*> views;
  bool noRenders = false;

 private:
  int64_t Call(std::string text) {
    calls_->push_back(std::move(text));
    return 0;
  }
  std::shared_ptr<std::vector<std::string>> calls_;
  uint64_t lastRender_ = 40;
};

}  // namespace room_test
