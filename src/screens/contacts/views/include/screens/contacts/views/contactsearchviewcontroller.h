#pragma once
// The search over all contacts by nickname, presented over the contacts
// screen in its mode: the results are contact rows, the count or "no
// results" below them; in the selection modes the bar is moved over the
// results and the screen closes when the selection ends. Main thread.
#include <functional>
#include <string>

#include "screens/contacts/onlineuserviewmodel.h"
#include "screens/contacts/views/contactslistscreen.h"

namespace shell::views {
class PlainSearchBar;
}

namespace contacts::views {

class ContactsSearchViewController : public ContactsListScreen {
 public:
  ContactsSearchViewController();
  void setAllUserViewModelList(const OnlineUserList& list);
  // Where the reloaded contacts are read after a contacts load.
  void setAllUserListProvider(std::function<OnlineUserList()> provider) { provider_ = std::move(provider); }
  const OnlineUserList& resultList() const { return resultList_; }
  void searchBarTextDidChange(const std::string& text);
  void cancel();
  void didSelectRow(platform::ui::IndexPath index);
  shell::views::PlainSearchBar* searchBar() const { return searchBar_; }

 protected:
  void viewDidLoad() override;
  void bindViewModel() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  std::string shownName() const override { return "search"; }
  int topStripHeight() const override { return 20 + 44; }
  void layoutTopStrip(QWidget* view) override;

 private:
  OnlineUserList all_;
  std::function<OnlineUserList()> provider_;
  OnlineUserList resultList_;
  shell::views::PlainSearchBar* searchBar_ = nullptr;
  bool closing_ = false;
};

}  // namespace contacts::views
