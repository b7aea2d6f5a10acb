#pragma once
// The emoticon keyboard: the panel the chat screen shows in place of a
// keyboard (250 high in portrait, 158 side-on), paging horizontally through
// the package's list, a fixed grid of keys per page whose last key is a
// delete key. Pages turn with the mouse wheel or a horizontal drag (swipe);
// a click on a key (emoticon, blank or delete) hands that key to the owner.
//
// Use (the chat screen makes it once and keeps it):
//   auto keyboard = std::make_shared<EmoticonViewController>(
//       [box](const people::Emoticon& key) { people::views::InsertEmoticon(box, key); });
//   keyboard->setIsLandscape(width > height);   // before each layout
//   parent->layout()->addWidget(keyboard->view()); keyboard->view()->setFixedHeight(
//       EmoticonViewController::PanelHeight(landscape));
// The callback runs on the main thread for every click; it decides what the
// key does (InsertEmoticon in emoticontext.h does what the input box needs;
// a box with a mention wraps it so that the mention stays one unit).
// Every layout pass (each resize, each setIsLandscape) loads the package
// anew for the orientation and fits the grid to the view.
#include <functional>
#include <memory>

#include "platform/ui/viewcontroller.h"
#include "screens/people/emoticon.h"
#include "screens/people/emoticonkeyboard.h"

namespace people::views {

class EmoticonCollectionView;

class EmoticonViewController : public platform::ui::ViewController {
 public:
  using EmoticonCallBack = std::function<void(const people::Emoticon&)>;

  // The callback is required; a null one makes clicks do nothing.
  explicit EmoticonViewController(EmoticonCallBack callBack);
  ~EmoticonViewController() override;

  // The panel's height for the orientation.
  static double PanelHeight(bool isLandscape) { return people::EmoticonPanelHeight(isLandscape); }

  // Set by the owner: its view is wider than it is tall. Lays out again.
  void setIsLandscape(bool isLandscape);
  bool isLandscape() const { return isLandscape_; }
  // The device the window stands for (from KORVANA_DEVICE by default).
  void setDevice(bool isPhone, bool isNotchedPhone);

  // What the last layout pass built.
  const people::EmoticonPackage& package() const { return package_; }
  const people::EmoticonHorizontalFlowLayout& flowLayout() const { return flowLayout_; }
  // The grid view (made with the view).
  QWidget* emoticonView() const;

  int pageCount() const;
  int currentPage() const { return page_; }
  // Turns to a page (clamped to the pages there are).
  void scrollToPage(int page);
  // The key's frame in the panel's coordinates on the current page, or an
  // empty rectangle when the key is on another page or there is none.
  QRect keyRect(int item) const;

  // Lays the grid out for the view's present size (each resize does).
  void layoutPass();

 protected:
  QWidget* loadView() override;
  void viewDidLoad() override;

 private:
  friend class EmoticonCollectionView;
  void updateEmoticonViewLayout();
  void tapped(int item);

  EmoticonCallBack emoticonCallBack_;
  bool isLandscape_ = false;
  bool isPhone_ = true;
  bool isNotched_ = false;
  people::EmoticonPackage package_;
  people::EmoticonHorizontalFlowLayout flowLayout_;
  EmoticonCollectionView* emoticonView_ = nullptr;
  int page_ = 0;
  bool laying_ = false;
};

}  // namespace people::views
