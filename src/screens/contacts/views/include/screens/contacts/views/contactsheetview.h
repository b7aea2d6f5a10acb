#pragma once
// The action sheet of a contact or group row: a bottom layer over the key
// window's dimmed area with a white card (title, optional presence icon, a
// paged row of options) and a Cancel button. A choice tells the opener the
// option's flag (unless the opener went away) and closes the sheet; Cancel
// and a tap beside the options close it without telling. Main thread.
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "screens/contacts/contactsheetmodel.h"

class QLabel;
class QPushButton;
class QScrollArea;

namespace contacts::views {

class ContactSheetCell : public QWidget {
 public:
  explicit ContactSheetCell(QWidget* parent = nullptr);
  void setModel(const ContactSheetModel& model);
  const ContactSheetModel& model() const { return model_; }
  QLabel* imageView() const { return img_; }
  QLabel* titleLabel() const { return title_; }
  std::function<void()> clicked;

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;

 private:
  ContactSheetModel model_;
  QLabel* img_;
  QLabel* title_;
};

class ContactSheetView : public QWidget {
 public:
  using Choice = std::function<void(int64_t flag)>;
  // Opens a sheet on the key window (none for an empty option list). The
  // choice reaches didSelect only while the delegate object lives (none:
  // no delegate).
  static ContactSheetView* showWithTitle(const std::string& title, const QPixmap& icon,
                                         const std::vector<ContactSheetModel>& options, QObject* delegate,
                                         Choice didSelect);
  // The sheets open now (the contact call closes them before a meeting).
  static std::vector<ContactSheetView*> openSheets();

  explicit ContactSheetView(QWidget* host);
  ~ContactSheetView() override;

  void show();
  void dismiss();
  // What a tap on option i does.
  void chooseOption(size_t i);

  QWidget* sheetView() const { return sheet_; }
  QWidget* card() const { return card_; }
  QLabel* titleLabel() const { return titleLab_; }
  QLabel* iconView() const { return icon_; }
  QScrollArea* optionRow() const { return row_; }
  QPushButton* cancelButton() const { return cancel_; }
  const std::vector<ContactSheetCell*>& cells() const { return cells_; }
  bool isDismissing() const { return dismissing_; }

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Tells the options and where they are once the sheet is up.
  void tellOptions() const;
  void layoutSheet();
  void setPanelCentre(double centreY);

  QWidget* sheet_;
  QWidget* card_;
  QLabel* titleLab_;
  QLabel* icon_;
  QScrollArea* row_;
  QWidget* strip_;
  QPushButton* cancel_;
  std::vector<ContactSheetModel> options_;
  std::vector<ContactSheetCell*> cells_;
  QPointer<QObject> delegate_;
  bool hasDelegate_ = false;
  Choice choice_;
  double panelCentre_ = 0;
  bool dismissing_ = false;
};

}  // namespace contacts::views
