#pragma once
// The settings screens' rows: SettingsCell (title, right-aligned detail and
// the arrow; a tap or Return reports clicked()) and SettingSwitchCell (title
// and the app's switch, whose user changes reach the switch block).
#include <QAbstractButton>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "screens/settings/settingslist.h"
#include "shell/views/roomformswitch.h"

class QLabel;

namespace settings::views {

// The rows' height in the settings tables.
inline constexpr int kSettingsRowHeight = 48;

class SettingsCell : public QAbstractButton {
 public:
  explicit SettingsCell(QWidget* parent = nullptr);

  const std::optional<std::string>& textStr() const { return textStr_; }
  void setTextStr(std::optional<std::string> text);
  const std::optional<std::string>& detailTextStr() const { return detailTextStr_; }
  void setDetailTextStr(std::optional<std::string> text);
  SettingsItem settingItem() const { return settingItem_; }
  int settingItemNumber() const { return static_cast<int>(settingItem_); }
  void setSettingItem(SettingsItem item) { settingItem_ = item; }

  QLabel* titleLabel() const { return title_; }
  QLabel* detailLabel() const { return detail_; }
  QLabel* arrowView() const { return arrow_; }
  QSize sizeHint() const override { return {320, kSettingsRowHeight}; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void layoutLabels();

  std::optional<std::string> textStr_, detailTextStr_;
  SettingsItem settingItem_ = static_cast<SettingsItem>(0);
  QLabel* title_ = nullptr;
  QLabel* detail_ = nullptr;
  QLabel* arrow_ = nullptr;
};

class SettingSwitchCell : public QWidget {
 public:
  using SwitchBlock = std::function<void(SettingSwitchCell& cell, bool on)>;
  explicit SettingSwitchCell(QWidget* parent = nullptr);

  const std::optional<std::string>& textStr() const { return textStr_; }
  void setTextStr(std::optional<std::string> text);
  shell::views::RoomFormSwitch* cellRightSwitch() const { return switch_; }
  // A new block replaces the old one; none: a flip changes only the switch.
  void returnSwitchValueWithName(SwitchBlock block) { block_ = std::move(block); }
  // The switch from code: no block is called.
  void setOn(bool on) { switch_->setChecked(on); }
  QLabel* titleLabel() const { return title_; }
  QSize sizeHint() const override { return {320, kSettingsRowHeight}; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  void switchDidChange();
  void layoutViews();

  std::optional<std::string> textStr_;
  SwitchBlock block_;
  QLabel* title_ = nullptr;
  shell::views::RoomFormSwitch* switch_ = nullptr;
};

}  // namespace settings::views
