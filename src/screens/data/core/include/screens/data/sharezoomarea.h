#pragma once
// The zoom and pan of a shared picture (a media share's video, a shared
// screen): a content as large as its viewport at scale 1, zoomed between 1
// and a maximum, and scrolled so that the viewport shows part of it. The
// content sits at the origin of the zoomed area, so its centre is at half
// the zoomed size; the offset is where the viewport's top left corner lies
// on it. No bouncing: the scale and offset always stay inside their limits.
namespace dataarea {

struct ZoomPoint {
  double x = 0;
  double y = 0;
  bool operator==(const ZoomPoint&) const = default;
};

struct ZoomSize {
  double width = 0;
  double height = 0;
  bool operator==(const ZoomSize&) const = default;
};

struct ZoomRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const ZoomRect&) const = default;
};

class ShareZoomArea {
 public:
  static constexpr double kMinimumScale = 1.0;

  explicit ShareZoomArea(double maximumScale);

  double minimumScale() const { return kMinimumScale; }
  double maximumScale() const { return maximum_; }
  double scale() const { return scale_; }
  ZoomPoint offset() const { return offset_; }
  ZoomSize viewport() const { return viewport_; }
  // The zoomed content's size.
  ZoomSize contentSize() const { return {viewport_.width * scale_, viewport_.height * scale_}; }
  // Where the content lies in the viewport.
  ZoomRect contentFrame() const;
  // The centre of the content in the zoomed area: half the content size
  // above scale 1, the viewport's centre at 1.
  ZoomPoint contentCentre() const;

  // Whether the user may zoom and pan (pinch and pan do nothing while not).
  bool interactive() const { return interactive_; }
  void setInteractive(bool interactive) { interactive_ = interactive; }

  // A new viewport size (the view was laid out): the offset is held to the
  // new limits; the scale stays.
  void setViewport(ZoomSize size);
  // Held to [1, maximum]; the viewport's centre stays on the same content
  // point. Not a number: nothing changes.
  void setScale(double scale);
  // Held to the scrollable range.
  void setOffset(ZoomPoint offset);
  // A user's pinch step: the scale times factor, with the content point
  // under the anchor (a viewport point) kept there. False (nothing changes)
  // while not interactive or for a factor that is not a positive number.
  bool pinch(double factor, ZoomPoint anchor);
  // A user's drag by delta viewport points (the content follows it).
  bool pan(ZoomPoint delta);
  // The greatest offset on each axis.
  ZoomPoint maximumOffset() const;

 private:
  void clampOffset();
  double maximum_;
  double scale_ = kMinimumScale;
  ZoomPoint offset_;
  ZoomSize viewport_;
  bool interactive_ = false;
};

}  // namespace dataarea
