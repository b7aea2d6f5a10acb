#pragma once
// Pull-to-refresh for a scrolling list: a header that refreshes when the
// list is pulled down past its top, and a footer that loads more when it is
// pulled up past its bottom. The owner puts the header first and the footer
// last in the list's content; each watches the list's viewport (and what
// lies inside it) for the pull: a mouse drag, a touch pan (Qt's mouse
// events made from touches) or the wheel turned on past the edge. Each
// state has its own title, which the control shows in its label.
#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>
#include <array>
#include <functional>

class QAbstractScrollArea;
class QLabel;
class QTimer;

namespace platform::ui {

enum class RefreshState {
  Idle,         // resting, or pulled less than the trigger distance
  Pulling,      // pulled far enough: letting go refreshes
  Refreshing,   // the owner's work runs
  WillRefresh,  // about to refresh
  NoMoreData,   // footer only: nothing further to load
};

class RefreshControl : public QWidget {
 public:
  enum class Edge { Top, Bottom };
  // How far a pull must go before letting go refreshes, in logical pixels;
  // the header's height while it refreshes.
  static constexpr int kTriggerDistance = 54;
  // The footer's height.
  static constexpr int kFooterHeight = 44;
  // Pull distance of one wheel notch (120 units of angle).
  static constexpr int kWheelNotchDistance = 20;
  // How long an ended header stays open with its idle title before it
  // closes, so that a title such as "updated" can be read.
  static constexpr int kCollapseMs = 400;

  RefreshControl(Edge edge, QAbstractScrollArea* list, QWidget* parent = nullptr);
  ~RefreshControl() override;

  Edge edge() const { return edge_; }
  RefreshState state() const { return state_; }
  // Moves to a state and shows its title; Refreshing runs the handler.
  void setState(RefreshState state);

  void setTitle(const QString& title, RefreshState state);
  QString title(RefreshState state) const { return titles_[Index(state)]; }
  void setTitleColor(const QColor& color);
  void setTitleFont(const QFont& font);
  QLabel* stateLabel() const { return label_; }

  // Runs when a refresh begins (from a pull or beginRefreshing).
  void setRefreshingHandler(std::function<void()> handler) { handler_ = std::move(handler); }
  void beginRefreshing() { setState(RefreshState::Refreshing); }
  bool isRefreshing() const { return state_ == RefreshState::Refreshing; }
  void endRefreshing();
  // Footer: shows that nothing further exists; pulls are ignored until
  // resetNoMoreData.
  void endRefreshingWithNoMoreData() { setState(RefreshState::NoMoreData); }
  void resetNoMoreData();

  // The pull under way (0 when none), in logical pixels.
  int pullDistance() const { return pull_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  static size_t Index(RefreshState s) { return static_cast<size_t>(s); }
  bool AtEdge() const;
  bool Watches(QObject* object) const;
  void Pull(int distance);
  void Release();
  void UpdateHeight();

  Edge edge_;
  QAbstractScrollArea* list_;
  QLabel* label_ = nullptr;
  QTimer* wheelRest_ = nullptr;
  QTimer* collapse_ = nullptr;
  RefreshState state_ = RefreshState::Idle;
  std::array<QString, 5> titles_;
  std::function<void()> handler_;
  bool dragging_ = false;
  double dragStartY_ = 0;
  int pull_ = 0;
  int wheelPull_ = 0;
};

}  // namespace platform::ui
