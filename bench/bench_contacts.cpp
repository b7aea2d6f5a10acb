// The contacts' model side with a company of 25,000 users in 2,000
// departments: a whole rebuild of the directory through the contacts view
// model (replies answered at once, the rebuild's thread run inline) beside
// a plain sort of the same names; choosing a department of 5,000 contacts
// beside a plain walk over as many flags; a search keystroke over all
// contacts beside a plain substring search of names folded once; and
// scrolling through 25,000 rows as a row reads its contact beside a plain
// walk over the records.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "screens/contacts/contactsearch.h"
#include "screens/contacts/contactsviewmodel.h"

namespace {

// These sizes depend on each other: the first kCbBigDeptUsers of the kCbUsers users go to one
// department and the rest are spread by a modulo of kCbDepts - 2, so kCbDepts has to stay above 2.
constexpr int kCbUsers = 25000;
constexpr int kCbDepts = 2000;
// The department the choice takes: 5,000 contacts of its own.
constexpr int64_t kCbBigDept = 2;
constexpr int kCbBigDeptUsers = 5000;

// The multiplier shares no factor with 100000, so the numbers are distinct for these users and
// come in scattered order, leaving the sorts real work. For example, i = 1 gives "Bob 7919" and i
// = 13 gives 102947 % 100000, so "Dora 2947".
std::string CbName(int i) {
  static const char* const kFirst[] = {"Anna", "Bob", "Carl", "Dora", "Erik", "Fay", "Gus", "Hana", "Ivo", "Joan"};
  return std::string(kFirst[i % 10]) + " " + std::to_string((i * 7919) % 100000);
}

struct CbCompany {
  CbCompany() {
    // A root with 1,999 departments, 40 under each of 50, the rest below.
    bridge::tagDeptNodeObj root;
    root.data.ID = 1;
    root.data.name = "Company";
    std::vector<bridge::tagDeptNodeObj> level;
    for (int64_t id = 2; id <= kCbDepts; ++id) {
      bridge::tagDeptNodeObj node;
      node.data.ID = id;
      node.data.name = "Dept " + std::to_string(id);
      // Ids 2 to 51 hang under the root; later ids wrap over those 50 as parents. Id 52 gives 2 +
      // 2, so its parent is 4, and id 100 goes under department 2.
      node.data.parent_id = id <= 51 ? 1 : 2 + (id % 50);
      level.push_back(node);
    }
    // The first pass has to finish before the second. It copies nodes into the root in id order,
    // so the child with ID p sits at index p - 2, and the second pass adds to those copies, not to
    // the nodes in level.
    for (auto& node : level)
      if (node.data.parent_id == 1) root.children.push_back(node);
    for (auto& node : level)
      if (node.data.parent_id != 1) root.children[static_cast<size_t>(node.data.parent_id - 2)].children.push_back(node);
    // Assigned only once the tree is complete, because later additions to the local root would not
    // reach this copy.
    depts.root = root;
    depts.rep.nCode = 1;
    for (int i = 0; i < kCbUsers; ++i) {
      bridge::tagOnlineUserInfoObj u;
      u.ID = 100 + i;
      u.name = "user" + std::to_string(i);
      u.nickname = CbName(i);
      // Past the big department's own users, the modulo yields ids 3 to 2000, never the root or
      // department 2. User 5000 gives 3 + 1004, so department 1007.
      u.deptId = i < kCbBigDeptUsers ? kCbBigDept : 3 + (i % (kCbDepts - 2));
      u.typeFlag = 16;
      users.push_back(u);
    }
  }

  // A seam whose replies come at once and whose threads are the caller's.
  contacts::ContactsSeam Seam() const {
    // The lambdas for departments and users capture this, so the company must outlive every model
    // that holds the seam; the static in Company() ensures that.
    contacts::ContactsSeam seam;
    seam.isEnableInterNet = [] { return true; };
    seam.queryDeptInfo = [this](contacts::ContactsSeam::Reply<bridge::tagDeptListObj> reply) { reply(&depts); };
    seam.queryCompanyUser = [this](int32_t page, int32_t size, contacts::ContactsSeam::Reply<bridge::tagPageUserListObj> reply) {
      bridge::tagPageUserListObj out;
      out.rep.nCode = 1;
      out.totalRowsAmount = kCbUsers;
      // Pages count from 1: page 2 of size 500 starts at user 500. A page past the end comes back
      // empty but still reports the full total.
      const size_t from = static_cast<size_t>(page - 1) * static_cast<size_t>(size);
      for (size_t i = from; i < users.size() && i < from + static_cast<size_t>(size); ++i) out.userList.push_back(users[i]);
      // The reply gets a pointer to a local, valid only until this lambda returns.
      reply(&out);
    };
    seam.queryGroupInfo = [](uint64_t, contacts::ContactsSeam::Reply<bridge::tagGroupListObj> reply) {
      bridge::tagGroupListObj out;
      out.rep.nCode = 1;
      bridge::tagGroupInfoObj collection;
      collection.ID = 7;
      collection.type = 0;
      out.groupList.push_back(collection);
      reply(&out);
    };
    // Whatever group is asked for, the user list is empty, so the load gets no group members.
    seam.queryGroupUser = [](int32_t, contacts::ContactsSeam::Reply<bridge::tagOnlineUserListObj> reply) {
      bridge::tagOnlineUserListObj out;
      out.rep.nCode = 1;
      reply(&out);
    };
    seam.setTimeOutBlock = [](std::function<void()>) {};
    seam.signedInUserId = [] { return int64_t{1}; };
    seam.queryUserStatusWithUserList = [](const std::vector<int64_t>&) {};
    // Running both kinds of work inline means a load has finished by the time loadData returns,
    // which LoadedModel and the rebuild's completion check depend on.
    seam.runInBackground = [](std::function<void()> work) { work(); };
    seam.postToMain = [](std::function<void()> work) { work(); };
    // The timer callback is dropped, as is the timeout block above, so neither can fire in the
    // middle of a measurement.
    seam.armLoadTimer = [](double, std::function<void()>) {};
    seam.cancelLoadTimer = [] {};
    seam.text = [](const std::string& key) { return key; };
    return seam;
  }

  bridge::tagDeptListObj depts;
  std::vector<bridge::tagOnlineUserInfoObj> users;
};

// Built on the first call and then shared. The benchmarks reach it before their timed loops, so
// building the company is not measured.
const CbCompany& Company() {
  static const CbCompany company;
  return company;
}

contacts::ContactsViewModel::Ptr LoadedModel() {
  auto vm = shell::ViewModel::Create<contacts::ContactsViewModel>(Company().Seam());
  vm->loadData();
  return vm;
}

// One model is reloaded throughout, so iterations after the first rebuild a directory that is
// already filled. The callback may capture the local flag by reference because it runs before
// loadData returns.
void BM_ContactsRebuild(benchmark::State& state) {
  const CbCompany& company = Company();
  auto vm = shell::ViewModel::Create<contacts::ContactsViewModel>(company.Seam());
  for (auto _ : state) {
    bool completed = false;
    vm->loadData([&completed](bool ok) { completed = ok; });
    if (!completed) state.SkipWithError("the load did not complete");
    benchmark::DoNotOptimize(vm->allUserViewModelList().size());
  }
  state.counters["users"] = static_cast<double>(vm->allUserViewModelList().size());
}
BENCHMARK(BM_ContactsRebuild)->Unit(benchmark::kMillisecond);

void BM_PlainSortOfTheNames(benchmark::State& state) {
  const CbCompany& company = Company();
  for (auto _ : state) {
    // Copied afresh each iteration, since sorting in place would hand the next iteration sorted
    // input. The copying is therefore part of the measured time.
    std::vector<std::string> names;
    names.reserve(company.users.size());
    for (const auto& u : company.users) names.push_back(u.nickname);
    std::sort(names.begin(), names.end());
    benchmark::DoNotOptimize(names.data());
  }
}
BENCHMARK(BM_PlainSortOfTheNames)->Unit(benchmark::kMillisecond);

// Looks only at the root's direct children, which is enough because department 2 has the root as
// its parent. Returns null if it is absent, which the caller must check.
contacts::DeptNodeViewModel::Ptr BigDept(const contacts::ContactsViewModel& vm) {
  for (const auto& child : vm.rootDeptViewModel()->children())
    if (child->deptInfo().ID == kCbBigDept) return child;
  return nullptr;
}

void BM_ChooseADepartmentOf5000(benchmark::State& state) {
  auto vm = LoadedModel();
  auto dept = BigDept(*vm);
  if (!dept) return state.SkipWithError("no department");
  bool flag = true;
  for (auto _ : state) {
    dept->changeSubDeptSelectStatus(flag);
    benchmark::DoNotOptimize(dept->isAllUserSelected());
    benchmark::DoNotOptimize(dept->deptAllUserList().size());
    // Flipping the choice makes each iteration change the selection; with a fixed value, later
    // iterations would set what is already set.
    flag = !flag;
  }
  state.counters["contacts"] = static_cast<double>(dept->deptAllUserList().size());
}
BENCHMARK(BM_ChooseADepartmentOf5000)->Unit(benchmark::kMicrosecond);

void BM_PlainWalkOver5000Flags(benchmark::State& state) {
  std::vector<char> flags(kCbBigDeptUsers + 2000, 0);
  bool flag = true;
  for (auto _ : state) {
    for (char& f : flags) f = flag;
    // all_of stops at the first zero, so the second walk covers the whole vector only in
    // iterations that set the flags.
    benchmark::DoNotOptimize(std::all_of(flags.begin(), flags.end(), [](char f) { return f != 0; }));
    flag = !flag;
  }
}
BENCHMARK(BM_PlainWalkOver5000Flags)->Unit(benchmark::kMicrosecond);

void BM_SearchKeystroke(benchmark::State& state) {
  auto vm = LoadedModel();
  // A reference into the model, so vm has to stay alive for the whole loop.
  const auto& all = vm->allUserViewModelList();
  // Among the generated names only "Joan" followed by a number starting with 1 contains this text,
  // such as user 179, "Joan 17501".
  for (auto _ : state) benchmark::DoNotOptimize(contacts::MatchContactsByNickname(all, "an 1").size());
}
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMicrosecond);

void BM_PlainSubstringSearch(benchmark::State& state) {
  std::vector<std::string> folded;
  for (const auto& u : Company().users) {
    std::string name = u.nickname;
    // Taking the character as unsigned char matters, because tolower is undefined for negative
    // values other than EOF. Folding happens before the timed loop, so only the find calls are
    // measured.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    folded.push_back(name);
  }
  for (auto _ : state) {
    size_t found = 0;
    for (const auto& name : folded) found += name.find("an 1") != std::string::npos;
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_PlainSubstringSearch)->Unit(benchmark::kMicrosecond);

void BM_ScrollThroughAllRows(benchmark::State& state) {
  auto vm = LoadedModel();
  const auto& all = vm->allUserViewModelList();
  for (auto _ : state) {
    size_t bound = 0;
    // Summing the sizes and flags gives every read a use, so the compiler cannot drop the walk.
    for (const auto& item : all) {
      // What a row reads when it is bound to its contact.
      bound += item->nickname().size() + contacts::PresenceImageForStatus(item->status()).size() +
               (item->isCollection() ? 1 : 0) + (item->isSelected() ? 1 : 0);
    }
    benchmark::DoNotOptimize(bound);
  }
  state.counters["rows"] = static_cast<double>(all.size());
}
BENCHMARK(BM_ScrollThroughAllRows)->Unit(benchmark::kMicrosecond);

void BM_PlainWalkOverTheRecords(benchmark::State& state) {
  const auto& users = Company().users;
  for (auto _ : state) {
    size_t bound = 0;
    // Reads the name's size and the status straight from the record, with no view model in
    // between.
    for (const auto& u : users) bound += u.nickname.size() + (u.status == 2 ? 12 : 13);
    benchmark::DoNotOptimize(bound);
  }
}
BENCHMARK(BM_PlainWalkOverTheRecords)->Unit(benchmark::kMicrosecond);

}  // namespace
