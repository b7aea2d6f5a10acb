#pragma once
// The grouped table the settings screens share: an optional header view,
// a 20-point gap over one section of 48-point rows, then the section's
// footer, on the page's background; it scrolls when taller than its view.
#include <QScrollArea>
#include <vector>

namespace settings::views {

class SettingsTable : public QScrollArea {
 public:
  explicit SettingsTable(QWidget* parent = nullptr);

  void setHeaderView(QWidget* header, int height);
  QWidget* headerView() const { return header_; }
  // The rows, top to bottom (the table takes them over).
  void setRows(std::vector<QWidget*> rows);
  const std::vector<QWidget*>& rows() const { return rows_; }
  void setFooterView(QWidget* footer, int height);
  QWidget* footerView() const { return footer_; }
  QWidget* content() const { return content_; }
  void relayout();

  static constexpr int kSectionHeaderHeight = 20;

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  QWidget* content_ = nullptr;
  QWidget* header_ = nullptr;
  int headerHeight_ = 0;
  std::vector<QWidget*> rows_;
  QWidget* footer_ = nullptr;
  int footerHeight_ = kSectionHeaderHeight;
};

}  // namespace settings::views
