#pragma once
// The full-screen view of a contact call outside a room: who is called or
// calling, and cancel (outgoing) or refuse and answer (incoming). It reads
// the call's names and type from the contact-call view model, runs its
// commands, and starts the model's ring and time-out when it is made. A
// layer over the whole window's client area.
#include <QAbstractButton>
#include <QLabel>
#include <QPixmap>
#include <QWidget>
#include <memory>

#include "platform/reactive/disposable.h"
#include "screens/calls/contactcallviewmodel.h"

namespace calls::views {

// A button whose title sits under its square image.
class ContactCallCustumButton : public QAbstractButton {
 public:
  explicit ContactCallCustumButton(QWidget* parent = nullptr);
  void setImages(const QPixmap& normal, const QPixmap& highlighted);
  // The gap between the image and the title (a negative one counts as 0).
  int imageTitleSpace = 0;

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  QPixmap normal_;
  QPixmap highlighted_;
};

class ContactCallView : public QWidget {
 public:
  ContactCallView(QWidget* parent, std::shared_ptr<ContactCallViewModel> viewModel);
  ~ContactCallView() override;

  // Makes the view over the main window's client area, in front.
  static ContactCallView* showContactCallViewWithViewModel(const std::shared_ptr<ContactCallViewModel>& viewModel);

  const std::shared_ptr<ContactCallViewModel>& viewModel() const { return viewModel_; }
  QLabel* contactCallHeaderImagview() const { return picture_; }
  QLabel* contactCallObjLabel() const { return name_; }
  QLabel* manyPeoplesCalledNameLabel() const { return many_; }
  QLabel* contactCallTipLabel() const { return tip_; }
  ContactCallCustumButton* cancleButton() const { return cancel_; }
  ContactCallCustumButton* rejectButton() const { return reject_; }
  ContactCallCustumButton* acceptButton() const { return accept_; }

 protected:
  void resizeEvent(QResizeEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void setupSubviews();
  void bindViewModel();
  void layOut();
  void showName();

  std::shared_ptr<ContactCallViewModel> viewModel_;
  QLabel* picture_ = nullptr;
  QLabel* name_ = nullptr;
  QLabel* many_ = nullptr;
  QLabel* tip_ = nullptr;
  ContactCallCustumButton* cancel_ = nullptr;
  ContactCallCustumButton* reject_ = nullptr;
  ContactCallCustumButton* accept_ = nullptr;
  QString nameText_;
  QString manyText_;
  platform::reactive::Disposable names_;
};

}  // namespace calls::views
