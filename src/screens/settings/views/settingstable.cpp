/*
 * Stacks an optional header, a gap, rows of one fixed height and an optional footer in a scroll
 * area without visible bars. The setters adopt the widgets they are given, drop the ones they
 * replace and end in relayout, which alone sets positions.
 */
#include "screens/settings/views/settingstable.h"

#include <QResizeEvent>
#include <algorithm>

#include "screens/settings/views/settingscells.h"

namespace settings::views {

SettingsTable::SettingsTable(QWidget* parent) : QScrollArea(parent) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setWidgetResizable(false);
  viewport()->setAutoFillBackground(false);
  content_ = new QWidget;
  content_->setObjectName("SettingsTableContent");
  content_->setAutoFillBackground(false);
  setWidget(content_);
}

void SettingsTable::setHeaderView(QWidget* header, int height) {
  if (header_ && header_ != header) header_->deleteLater();
  header_ = header;
  headerHeight_ = header ? height : 0;
  if (header_) {
    header_->setParent(content_);
    header_->show();
  }
  relayout();
}

void SettingsTable::setRows(std::vector<QWidget*> rows) {
  // A row that is also in the new list is kept, so callers can reuse cells; the others are deleted
  // later, since a row may be replaced from its own click.
  for (QWidget* old : rows_)
    if (std::find(rows.begin(), rows.end(), old) == rows.end()) old->deleteLater();
  rows_ = std::move(rows);
  for (QWidget* r : rows_) {
    r->setParent(content_);
    // setParent hides a widget, so it has to be shown again.
    r->show();
  }
  relayout();
}

void SettingsTable::setFooterView(QWidget* footer, int height) {
  if (footer_ && footer_ != footer) footer_->deleteLater();
  footer_ = footer;
  // Unlike the header's, this height counts without a widget and leaves empty space.
  footerHeight_ = height;
  if (footer_) {
    footer_->setParent(content_);
    footer_->show();
  }
  relayout();
}

void SettingsTable::relayout() {
  const int w = viewport()->width();
  int y = 0;
  if (header_) {
    header_->setGeometry(0, 0, w, headerHeight_);
    y = headerHeight_;
  }
  y += kSectionHeaderHeight;
  for (QWidget* r : rows_) {
    r->setGeometry(0, y, w, kSettingsRowHeight);
    y += kSettingsRowHeight;
  }
  if (footer_) footer_->setGeometry(0, y, w, footerHeight_);
  y += footerHeight_;
  content_->resize(w, y);
}

void SettingsTable::resizeEvent(QResizeEvent* e) {
  QScrollArea::resizeEvent(e);
  relayout();
}

}  // namespace settings::views
