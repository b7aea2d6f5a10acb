/*
 * Stands in for what the contacts models reach through a ContactsSeam, stepped by hand from a
 * test. The test fills the public tables, gives the result of Seam() to the models, then calls
 * Run, TimeOut or the stored timer and reads what was recorded. Every request goes through Add,
 * which notes its text and settles at sending time whether it will succeed, fail or stay silent,
 * while the tables are read or changed only once the answer runs. The seam's functions reach the
 * server by its address, so it must outlive them and not be moved.
 */
#pragma once
// A fake web API, threads and clock for the contacts models: requests wait
// until the test runs them (in order, as the manager's replies come on later
// turns of the main loop); the server answers from its own tables, fails a
// request a set number of times, or stays silent so that the test can run
// the request's own time-out handler. Background work and posts to the main
// loop wait in queues the test drains.
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bridge/webcontacts.h"
#include "screens/contacts/contactsseam.h"

namespace contacts::testing_fakes {

// The login name is derived from the ID and differs from the nickname: User(2, "Bob") has the name
// "user2", which lets a test tell which of the two a model reads.
inline bridge::tagOnlineUserInfoObj User(int64_t id, const std::string& nickname, int64_t dept = 0) {
  bridge::tagOnlineUserInfoObj u;
  u.ID = id;
  u.name = "user" + std::to_string(id);
  u.nickname = nickname;
  u.deptId = dept;
  u.typeFlag = 16;
  return u;
}

// Nested calls build a whole tree from the leaves up. Each call sets the parent_id of its direct
// children only, since deeper levels were linked by their own calls.
inline bridge::tagDeptNodeObj Dept(int64_t id, const std::string& name, std::vector<bridge::tagDeptNodeObj> children = {}) {
  bridge::tagDeptNodeObj node;
  node.data.ID = id;
  node.data.name = name;
  for (auto& child : children) {
    child.data.parent_id = id;
    node.children.push_back(std::move(child));
  }
  return node;
}

struct FakeGroup {
  int32_t id = 0;
  std::string name;
  uint64_t type = 1;
  std::vector<int64_t> members;
};

class FakeContactsServer {
 public:
  // Shared by the queue, silentOnes and last, so a time-out handler can still be attached after
  // the request has been filed.
  struct Pending {
    std::string what;
    std::function<void()> answer;  // answers as the server's tables say
    std::function<void()> timeOut;
  };

  // The server's tables.
  std::vector<bridge::tagOnlineUserInfoObj> users;
  bridge::tagDeptNodeObj root = Dept(1, "Company");
  std::vector<FakeGroup> groups;
  int32_t nextGroupId = 100;
  // The reported total of users (-1: the real count).
  int64_t reportedTotal = -1;
  // Requests (by their text) to fail that many times more, with this message.
  std::map<std::string, int> failures;
  std::string failMessage = "server says no";
  // Requests (by their text) never answered.
  std::set<std::string> silent;
  bool online = true;

  // Every request sent, in order.
  std::vector<std::string> sent;
  std::deque<std::shared_ptr<Pending>> pending;
  std::vector<std::shared_ptr<Pending>> silentOnes;
  // The request sent most recently, whatever its fate; setTimeOutBlock has no request argument and
  // binds to this one.
  std::shared_ptr<Pending> last;

  std::deque<std::function<void()>> background;
  std::deque<std::function<void()>> main;
  // Run does not fire this; a test that wants the load timer to go off calls it directly. Null
  // when nothing is armed.
  std::function<void()> timer;
  int timersArmed = 0;
  std::vector<std::vector<int64_t>> presenceAsked;
  std::vector<std::string> toasts;
  std::vector<std::string> logs;
  int64_t signedInUser = 0;
  ContactsSeam::PresenceHandlers presence;

  // Each call wires a new seam to the same tables and queues, so models holding different seams
  // still share one server.
  ContactsSeam Seam() {
    ContactsSeam seam;
    // Read at each call, so a test can drop or restore the network halfway through.
    seam.isEnableInterNet = [this] { return online; };
    seam.queryDeptInfo = [this](ContactsSeam::Reply<bridge::tagDeptListObj> reply) {
      // Copies the tree as it stands when the answer runs, so a change made between sending and
      // Run is seen by the caller.
      Add<bridge::tagDeptListObj>("dept", reply, [this](bridge::tagDeptListObj& list) { list.root = root; });
    };
    seam.queryCompanyUser = [this](int32_t page, int32_t size, ContactsSeam::Reply<bridge::tagPageUserListObj> reply) {
      // The page and size are part of the text, so one page can be failed or silenced alone, for
      // instance "?currentPage=2&pageSize=50".
      Add<bridge::tagPageUserListObj>(
          "?currentPage=" + std::to_string(page) + "&pageSize=" + std::to_string(size), reply,
          [this, page, size](bridge::tagPageUserListObj& out) {
            out.currentPage = page;
            out.pageSize = size;
            out.totalRowsAmount = reportedTotal >= 0 ? reportedTotal : static_cast<int64_t>(users.size());
            // Pages count from 1: page 2 of size 50 starts at index 50 and stops before 100. A
            // page past the last user comes back empty but successful.
            const size_t from = static_cast<size_t>(page - 1) * static_cast<size_t>(size);
            for (size_t i = from; i < users.size() && i < from + static_cast<size_t>(size); ++i)
              out.userList.push_back(users[i]);
          });
    };
    seam.queryGroupInfo = [this](uint64_t kind, ContactsSeam::Reply<bridge::tagGroupListObj> reply) {
      static const char* kinds[] = {"", "?type=Collection", "?type=Group", "?type=External"};
      // The text is "groups" plus the filter, so kind 2 is "groups?type=Group"; kind 0 and kinds
      // above 3 add nothing.
      Add<bridge::tagGroupListObj>(std::string("groups") + (kind < 4 ? kinds[kind] : ""), reply,
                                   [this, kind](bridge::tagGroupListObj& out) {
                                     for (const auto& g : groups) {
                                       // Kind 0 lists all groups; otherwise the group's type is
                                       // one less than the kind, so kind 1 asks for type 0 and
                                       // kind 2 for type 1.
                                       if (kind != 0 && g.type != kind - 1) continue;
                                       bridge::tagGroupInfoObj info;
                                       info.ID = g.id;
                                       info.name = g.name;
                                       info.type = g.type;
                                       // Only the head count is sent here. The members themselves
                                       // come from queryGroupUser, so userList stays unfilled.
                                       info.count = static_cast<int64_t>(g.members.size());
                                       out.groupList.push_back(info);
                                     }
                                     out.totalCount = static_cast<int64_t>(out.groupList.size());
                                   });
    };
    seam.queryGroupUser = [this](int32_t id, ContactsSeam::Reply<bridge::tagOnlineUserListObj> reply) {
      Add<bridge::tagOnlineUserListObj>("/" + std::to_string(id) + "/users", reply,
                                        [this, id](bridge::tagOnlineUserListObj& out) {
                                          // An unknown group ID still gets a successful reply,
                                          // with an empty list.
                                          for (const auto& g : groups)
                                            if (g.id == id)
                                              for (int64_t member : g.members) out.userList.push_back(UserById(member));
                                        });
    };
    seam.createUserGroup = [this](const bridge::tagCreateGroupInfoObj& record,
                                  ContactsSeam::Reply<bridge::tagRespondInfoObj> reply) {
      std::string ids;
      for (int64_t id : record.userList) ids += (ids.empty() ? "" : ",") + std::to_string(id);
      // With the type "Group" and contacts 1 and 2 the text reads "create Team Group [1,2]"; a
      // test must use this exact form to fail or silence the request.
      Add<bridge::tagRespondInfoObj>("create " + record.groupName + " " + record.type + " [" + ids + "]", reply,
                                     [this, record](bridge::tagRespondInfoObj&) {
                                       FakeGroup g;
                                       // The ID is taken when the answer runs, so a refused or
                                       // silent request neither creates a group nor uses up a
                                       // number.
                                       g.id = nextGroupId++;
                                       g.name = record.groupName;
                                       g.type = record.type == "Collection" ? 0 : 1;
                                       g.members = record.userList;
                                       groups.push_back(g);
                                     });
    };
    seam.removeUserGroup = [this](int32_t id, ContactsSeam::Reply<bridge::tagRespondInfoObj> reply) {
      Add<bridge::tagRespondInfoObj>("delete " + std::to_string(id), reply, [this, id](bridge::tagRespondInfoObj&) {
        std::erase_if(groups, [id](const FakeGroup& g) { return g.id == id; });
      });
    };
    // Builds both the add and the remove function, which differ only in the verb of the text and
    // the change made to the group.
    auto change = [this](bool add) {
      return [this, add](int32_t id, const std::vector<int64_t>& ids,
                         ContactsSeam::Reply<bridge::tagRespondInfoObj> reply) {
        // Only the first contact counts, and at() throws on an empty list, so a caller sending no
        // contact shows up at once.
        const int64_t user = ids.at(0);
        Add<bridge::tagRespondInfoObj>(std::string(add ? "add " : "remove ") + std::to_string(id) + " " +
                                           std::to_string(user),
                                       reply, [this, id, user, add](bridge::tagRespondInfoObj&) {
                                         for (auto& g : groups)
                                           if (g.id == id) {
                                             if (add)
                                               g.members.push_back(user);
                                             else
                                               std::erase(g.members, user);
                                           }
                                       });
      };
    };
    seam.addGroupUser = change(true);
    seam.removeGroupUser = change(false);
    seam.setTimeOutBlock = [this](std::function<void()> block) {
      // Must follow the request it belongs to, before another is sent. With no request sent so
      // far, the block is dropped.
      if (last) last->timeOut = std::move(block);
    };
    seam.signedInUserId = [this] { return signedInUser; };
    seam.queryUserStatusWithUserList = [this](const std::vector<int64_t>& ids) { presenceAsked.push_back(ids); };
    // Holds one set of handlers: a later call replaces the earlier one, and the returned function
    // clears whichever set is current.
    seam.observePresence = [this](ContactsSeam::PresenceHandlers h) -> std::function<void()> {
      presence = std::move(h);
      return [this] { presence = {}; };
    };
    seam.runInBackground = [this](std::function<void()> work) { background.push_back(std::move(work)); };
    seam.postToMain = [this](std::function<void()> work) { main.push_back(std::move(work)); };
    seam.armLoadTimer = [this](double seconds, std::function<void()> action) {
      timerSeconds = seconds;
      timer = std::move(action);
      ++timersArmed;
    };
    seam.cancelLoadTimer = [this] { timer = nullptr; };
    // Wraps the key in brackets, so a toast from the text table, such as "<TimeOutHint>", can't be
    // mistaken for a server message.
    seam.text = [](const std::string& key) { return "<" + key + ">"; };
    seam.showToast = [this](const std::string& text) { toasts.push_back(text); };
    seam.log = [this](const std::string& line) { logs.push_back(line); };
    return seam;
  }

  double timerSeconds = 0;

  // Members without an entry in users still get a record, so a group can hold contacts the company
  // list lacks.
  bridge::tagOnlineUserInfoObj UserById(int64_t id) const {
    for (const auto& u : users)
      if (u.ID == id) return u;
    bridge::tagOnlineUserInfoObj outsider;
    outsider.ID = id;
    outsider.nickname = "outsider" + std::to_string(id);
    return outsider;
  }

  // Runs every waiting request, background work and main-loop post, in
  // order, until nothing waits; answers how many steps ran.
  int Run(int limit = 100000) {
    int steps = 0;
    while (steps < limit) {
      if (!pending.empty()) {
        auto p = pending.front();
        // Taken off before it runs, because the answer may send further requests; the local
        // pointer keeps this one alive.
        pending.pop_front();
        p->answer();
      } else if (!background.empty()) {
        auto w = std::move(background.front());
        background.pop_front();
        w();
      } else if (!main.empty()) {
        auto w = std::move(main.front());
        main.pop_front();
        w();
      } else {
        break;
      }
      ++steps;
    }
    return steps;
  }

  // Runs the time-out handler bound to the first silent request of that text.
  bool TimeOut(const std::string& what) {
    for (auto& p : silentOnes)
      if (p->what == what && p->timeOut) {
        auto block = p->timeOut;
        // Cleared first so that one request can't time out twice. The handler may send another
        // silent request and grow silentOnes, so p isn't touched and the loop isn't resumed after
        // the call.
        p->timeOut = nullptr;
        block();
        return true;
      }
    return false;
  }

  int Count(const std::string& what) const {
    int n = 0;
    for (const auto& s : sent) n += s == what;
    return n;
  }

 private:
  // The plain respond record is its own result part, while the other replies carry theirs in rep.
  // Overload resolution prefers this non-template version for that one type.
  static bridge::tagRespondInfoObj& RepOf(bridge::tagRespondInfoObj& r) { return r; }
  template <typename T>
  static bridge::tagRespondInfoObj& RepOf(T& t) {
    return t.rep;
  }

  // The checks run in order: no network wins over silence, and silence over failures, so a silent
  // request uses up no failure.
  template <typename T>
  void Add(const std::string& what, ContactsSeam::Reply<T> reply, std::function<void(T&)> fill) {
    // Noted before any check, so requests made offline, refused or left unanswered are counted
    // too.
    sent.push_back(what);
    auto p = std::make_shared<Pending>();
    p->what = what;
    last = p;
    if (!online) {
      // Without a network the manager answers at once with no reply.
      p->answer = [reply] { reply(nullptr); };
      pending.push_back(p);
      return;
    }
    if (silent.count(what)) {
      silentOnes.push_back(p);
      return;
    }
    if (auto it = failures.find(what); it != failures.end() && it->second > 0) {
      // Counted down when sent, not when answered: with a count of 2, the first two requests of
      // that text are refused and the third succeeds.
      --it->second;
      // The message is copied now, so changing failMessage later does not alter replies already
      // queued.
      p->answer = [reply, message = failMessage] {
        T t;
        RepOf(t).nCode = 0;
        RepOf(t).strMessage = message;
        reply(&t);
      };
    } else {
      p->answer = [reply, fill] {
        T t;
        fill(t);
        // Code 1 means success and 0 a refusal. The reply gets a pointer to a local record, valid
        // only during the call.
        RepOf(t).nCode = 1;
        reply(&t);
      };
    }
    pending.push_back(p);
  }
};

}  // namespace contacts::testing_fakes
